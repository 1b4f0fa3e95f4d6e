// Conversions between the program's GBK texts (code page 936) and Unicode,
// and the ICU converters they run on. None of the conversions fails:
// malformed input becomes substitute characters and a character GBK lacks
// becomes "?". Zero bytes and units are kept.
#ifndef MARROWLEAF_TEXT_GBK_H_
#define MARROWLEAF_TEXT_GBK_H_

#include <cstddef>
#include <string>
#include <string_view>

struct UConverter;  // ICU's converter, opaque here

namespace marrowleaf {

std::u16string GbkToUtf16(std::string_view gbk);
std::string Utf16ToGbk(std::u16string_view utf16);
std::string GbkToUtf8(std::string_view gbk);
std::string Utf8ToGbk(std::string_view utf8);

// Writes to `gbk` (room for utf8.size() bytes) the longest start of `utf8`
// that is plain text: ASCII and well-formed characters that GBK holds both
// ways, each written as ICU's GBK converter writes it; *written is how many
// bytes it wrote, never more than it read. Returns how many bytes of `utf8`
// it read; it stops before the first byte that starts anything else (a
// malformed or cut sequence, a character GBK lacks or maps one way only, one
// past U+FFFF), which is left to ICU. As GBK's converter keeps no state
// between characters, ICU going on from there writes what it would have
// written for the whole text.
size_t PlainUtf8ToGbk(std::string_view utf8, char* gbk, size_t* written);

// True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or
// values past U+10FFFF). The empty text is well-formed.
bool IsWellFormedUtf8(std::string_view bytes);

// This thread's ICU converter for the character set `name` ("GBK" is code
// page 936's own table), reset; opened on first use and kept until the
// thread ends. Null when ICU cannot open it. For the .cpp files that call
// ICU themselves; keep the set of names small and fixed.
UConverter* ThreadConverter(std::string_view name);

}  // namespace marrowleaf

#endif  // MARROWLEAF_TEXT_GBK_H_
