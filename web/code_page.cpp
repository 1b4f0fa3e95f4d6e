#include "web/code_page.h"

#include <unicode/ucnv.h>
#include <unicode/unorm2.h>

#include <vector>

namespace marrowleaf {

namespace {

// ICU's "GBK" converter is code page 936's own table (windows-936-2000):
// every GBK double-byte code round-trips, 0x80 is the euro sign, and "?" is
// the substitute for a character the code page lacks.
std::u16string ToUtf16(const char* charset, std::string_view bytes) {
  if (bytes.empty()) return {};
  UErrorCode error = U_ZERO_ERROR;
  icu::LocalUConverterPointer converter(ucnv_open(charset, &error));
  if (U_FAILURE(error)) return {};
  std::u16string out(bytes.size() * 2 + 2, u'\0');
  error = U_ZERO_ERROR;
  int32_t n = ucnv_toUChars(converter.getAlias(), out.data(),
                            static_cast<int32_t>(out.size()), bytes.data(),
                            static_cast<int32_t>(bytes.size()), &error);
  if (U_FAILURE(error)) return {};
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string FromUtf16(const char* charset, std::u16string_view text) {
  if (text.empty()) return {};
  UErrorCode error = U_ZERO_ERROR;
  icu::LocalUConverterPointer converter(ucnv_open(charset, &error));
  if (U_FAILURE(error)) return {};
  std::string out(text.size() * 4 + 4, '\0');
  error = U_ZERO_ERROR;
  int32_t n = ucnv_fromUChars(converter.getAlias(), out.data(),
                              static_cast<int32_t>(out.size()), text.data(),
                              static_cast<int32_t>(text.size()), &error);
  if (U_FAILURE(error)) return {};
  out.resize(static_cast<size_t>(n));
  return out;
}

// Base character plus combining mark becomes the precomposed character where
// one exists, as the platform's composite check does before encoding.
std::u16string Precompose(std::u16string_view text) {
  UErrorCode error = U_ZERO_ERROR;
  const UNormalizer2* nfc = unorm2_getNFCInstance(&error);
  if (U_FAILURE(error)) return std::u16string(text);
  std::u16string out(text.size() + 16, u'\0');
  error = U_ZERO_ERROR;
  int32_t n = unorm2_normalize(nfc, text.data(), static_cast<int32_t>(text.size()),
                               out.data(), static_cast<int32_t>(out.size()), &error);
  if (error == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<size_t>(n), u'\0');
    error = U_ZERO_ERROR;
    n = unorm2_normalize(nfc, text.data(), static_cast<int32_t>(text.size()),
                         out.data(), n, &error);
  }
  if (U_FAILURE(error)) return std::u16string(text);
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace

std::u16string GbkToUtf16(std::string_view gbk) { return ToUtf16("GBK", gbk); }

std::string Utf16ToGbk(std::u16string_view utf16) { return FromUtf16("GBK", utf16); }

std::string GbkToUtf8(std::string_view gbk) { return FromUtf16("UTF-8", GbkToUtf16(gbk)); }

std::string Utf8ToGbk(std::string_view utf8) { return Utf16ToGbk(ToUtf16("UTF-8", utf8)); }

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
  return Utf16ToGbk(Precompose(units));
}

}  // namespace marrowleaf
