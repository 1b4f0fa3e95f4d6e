// Conversions between GBK, UTF-16 and UTF-8. Input: bytes taken as GBK,
// UTF-16LE and UTF-8 in turn.
#include <algorithm>
#include <cstring>
#include <string>

#include "fuzz/fuzz_input.h"
#include "text/gbk.h"
#include "web/code_page.h"

using namespace marrowleaf;

namespace {

// Accepts a lead byte only in 00–7F, C2–DF, E0–EF or F0–F4, then requires each following byte of
// the sequence to match 10xxxxxx.
bool IsValidUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t length = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3
                             : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    // A sequence cut off by the end of the text fails; for example, a lone E4 as the last byte.
    if (length == 0 || i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // The bytes before the first zero byte, or all of them if there is none.
  std::string_view text = bytes.substr(0, bytes.find('\0'));

  // The wide form must be whole UTF-16 units with a zero terminator, or empty when the text before
  // the first zero is empty.
  std::string wide = TextToWide(bytes);
  FUZZ_CHECK(wide.size() % 2 == 0);
  if (!text.empty()) {
    FUZZ_CHECK(wide.size() >= 2 && wide.ends_with(std::string_view("\0\0", 2)));
  } else {
    FUZZ_CHECK(wide.empty());
  }
  std::string back = WideToText(wide);
  FUZZ_CHECK(back.find('\0') == std::string::npos);
  FUZZ_CHECK(back == Utf16ToGbk(GbkToUtf16(text)));
  // Raw bytes of any length, odd ones included, only have to run without a crash.
  WideToText(bytes);

  std::u16string utf16 = GbkToUtf16(bytes);
  FUZZ_CHECK(utf16.size() <= bytes.size());
  // Once through UTF-16 the text is plain GBK and goes round unchanged.
  std::string gbk = Utf16ToGbk(utf16);
  FUZZ_CHECK(Utf16ToGbk(GbkToUtf16(gbk)) == gbk);

  std::string utf8 = GbkToUtf8(bytes);
  FUZZ_CHECK(IsValidUtf8(utf8));
  FUZZ_CHECK(Utf8ToGbk(utf8) == gbk);

  std::string from_utf8 = Utf8ToGbk(bytes);
  FUZZ_CHECK(Utf8ToGbk(GbkToUtf8(from_utf8)) == from_utf8);
  if (std::all_of(bytes.begin(), bytes.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    FUZZ_CHECK(from_utf8 == bytes);  // ASCII is the same in both
    FUZZ_CHECK(GbkToUtf8(bytes) == bytes);
  }
  // Reads the input as size/2 whole UTF-16 units; for size 5, two units take 4 bytes and the last
  // byte is dropped.
  std::u16string units(size / 2, u'\0');
  std::memcpy(units.data(), data, units.size() * 2);
  std::string from_units = Utf16ToGbk(units);
  FUZZ_CHECK(Utf16ToGbk(GbkToUtf16(from_units)) == from_units);
  return 0;
}
