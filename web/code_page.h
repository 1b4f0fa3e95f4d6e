// GBK texts (code page 936) to and from zero-terminated UTF-16LE byte
// buffers, built on text/gbk.h. Neither conversion fails:
// malformed input becomes substitute characters and a character GBK lacks
// becomes "?".
#ifndef MARROWLEAF_WEB_CODE_PAGE_H_
#define MARROWLEAF_WEB_CODE_PAGE_H_

#include <string>
#include <string_view>

namespace marrowleaf {

// UTF-16LE bytes of `text` followed by one zero unit (two zero bytes); the
// empty buffer for the empty text. `text` ends at its first zero byte.
std::string TextToWide(std::string_view text);

// GBK text of the UTF-16LE units in `bytes` (an odd last byte is ignored),
// ending at the first zero unit. Exactly the given units are converted.
std::string WideToText(std::string_view bytes);

}  // namespace marrowleaf

#endif  // MARROWLEAF_WEB_CODE_PAGE_H_
