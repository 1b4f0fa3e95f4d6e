// Conversions between the program's GBK texts (code page 936) and Unicode.
// None of them fails: malformed input becomes substitute characters and a
// character GBK lacks becomes "?".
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

// The conversions the front ends and the expression engine need at their
// edges. Unlike the two above, these keep zero bytes/units.
std::u16string GbkToUtf16(std::string_view gbk);
std::string Utf16ToGbk(std::u16string_view utf16);
std::string GbkToUtf8(std::string_view gbk);
std::string Utf8ToGbk(std::string_view utf8);

// True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or
// values past U+10FFFF). The empty text is well-formed.
bool IsWellFormedUtf8(std::string_view bytes);

}  // namespace marrowleaf

#endif  // MARROWLEAF_WEB_CODE_PAGE_H_
