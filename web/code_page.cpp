#include "web/code_page.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/utf16.h>

#include "text/gbk.h"

namespace marrowleaf {

namespace {

void AppendCodePoint(std::u16string* out, UChar32 c) {
  if (U_IS_BMP(c)) {
    out->push_back(static_cast<char16_t>(c));
  } else {
    out->push_back(static_cast<char16_t>(U16_LEAD(c)));
    out->push_back(static_cast<char16_t>(U16_TRAIL(c)));
  }
}

// True when the code page has a character of its own for `c` ("?" is
// what it gives for one it lacks).
bool InCodePage(UChar32 c) {
  std::u16string units;
  AppendCodePoint(&units, c);
  return c == u'?' || Utf16ToGbk(units) != "?";
}

// A base character followed by combining marks becomes the precomposed
// character where one exists and the code page holds it; otherwise the
// characters stay as they are. Full normalization is not used: it would also
// replace characters the code page has (its CJK compatibility ideographs)
// by other ones.
std::u16string ComposeMarks(std::u16string_view text) {
  UErrorCode error = U_ZERO_ERROR;
  const UNormalizer2* nfc = unorm2_getNFCInstance(&error);
  if (U_FAILURE(error)) return std::u16string(text);
  std::u16string out;
  out.reserve(text.size());
  const int32_t length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 base;
    U16_NEXT(text.data(), i, length, base);
    while (i < length) {
      int32_t next_index = i;
      UChar32 mark;
      U16_NEXT(text.data(), next_index, length, mark);
      if ((U_GET_GC_MASK(mark) & U_GC_M_MASK) == 0) break;
      UChar32 composite = unorm2_composePair(nfc, base, mark);
      if (composite < 0 || !InCodePage(composite)) break;
      base = composite;
      i = next_index;
    }
    AppendCodePoint(&out, base);
  }
  return out;
}

}  // namespace

std::string TextToWide(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  if (text.empty()) return {};
  std::u16string units = GbkToUtf16(text);
  std::string bytes;
  bytes.reserve(units.size() * 2 + 2);
  for (char16_t unit : units) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  bytes.append(2, '\0');
  return bytes;
}

std::string WideToText(std::string_view bytes) {
  std::u16string units;
  units.reserve(bytes.size() / 2);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    char16_t unit = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                          static_cast<unsigned char>(bytes[i + 1]) << 8);
    if (unit == 0) break;
    units.push_back(unit);
  }
  return Utf16ToGbk(ComposeMarks(units));
}

}  // namespace marrowleaf
