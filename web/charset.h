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
//
// The meta declaration (DeclaredCharset) decides whenever there is one. A
// page without one is read by its byte-order mark (UTF-8, UTF-16LE/BE), else
// by the charset of its Content-Type header, else as UTF-8 when the body is
// well-formed UTF-8 with at least one multi-byte sequence, else as GBK.
// Names are matched as browsers match them (letter case ignored, the Web's
// aliases); every gb2312/gbk name means GBK, and UTF-16 without a mark is
// little-endian. The whole body is converted, not only the page text;
// characters GBK lacks become "?", malformed input becomes "?", a
// byte-order mark is dropped, and the result ends at its first zero byte.
std::string DecodePageText(std::string_view body, std::string_view pageText,
                           std::string_view headerBlock);

// The same page in UTF-8, when the set it is read in (by the same decision as
// DecodePageText) is a Unicode one: UTF-8, UTF-16 or GB18030. Characters GBK
// lacks are kept; a byte-order mark is dropped and the text ends at its first
// zero byte. Empty for a page in any other set, or one that cannot be
// converted.
std::string DecodePageUtf8(std::string_view body, std::string_view pageText,
                           std::string_view headerBlock);

// The name declared by the first "<meta ... charset=NAME" in the first 1024
// bytes of `pageText`, as written; empty when there is none.
std::string DeclaredCharset(std::string_view pageText);

// Which decision DecodePageText takes for these inputs, in words (UTF-8):
// "gbk（网页声明）", "UTF-8（字节顺序标记）", "utf-8（Content-Type 头）",
// "UTF-8（未声明，按内容判断）", "GBK（未声明）" ...; a declared set nobody
// knows ends in "不认识，按 GBK 读）".
std::string CharsetDecision(std::string_view body, std::string_view pageText,
                            std::string_view headerBlock);

}  // namespace marrowleaf

#endif  // MARROWLEAF_WEB_CHARSET_H_
