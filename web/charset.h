// Decoding a fetched page from the character set it declares into GBK.
#ifndef MARROWLEAF_WEB_CHARSET_H_
#define MARROWLEAF_WEB_CHARSET_H_

#include <string>
#include <string_view>

namespace marrowleaf {

// The page text that WebRequest returns. `body` is the response body as
// received, `pageText` the body up to its first zero byte, `headerBlock` the
// raw header block of the final response (for the Content-Type charset of a
// page that declares none). Returns `pageText` unchanged when the page is
// GBK already, names a set nobody knows, or cannot be converted.
std::string DecodePageText(std::string_view body, std::string_view pageText,
                           std::string_view headerBlock);

// The name declared by the first "<meta ... charset=NAME" in the first 1024
// bytes of `pageText`, as written; empty when there is none.
std::string DeclaredCharset(std::string_view pageText);

}  // namespace marrowleaf

#endif  // MARROWLEAF_WEB_CHARSET_H_
