#include "text/gbk.h"

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <utility>
#include <vector>

namespace marrowleaf {

namespace {

// ICU's "GBK" converter is code page 936's own table (windows-936-2000):
// every GBK double-byte code round-trips, 0x80 is the euro sign, and "?" is
// the substitute for a character the code page lacks.
std::u16string ToUtf16(std::string_view charset, std::string_view bytes) {
  if (bytes.empty()) return {};
  UConverter* converter = ThreadConverter(charset);
  if (converter == nullptr) return {};
  std::u16string out(bytes.size() * 2 + 2, u'\0');
  UErrorCode error = U_ZERO_ERROR;
  int32_t n = ucnv_toUChars(converter, out.data(), static_cast<int32_t>(out.size()),
                            bytes.data(), static_cast<int32_t>(bytes.size()), &error);
  if (U_FAILURE(error)) return {};
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string FromUtf16(std::string_view charset, std::u16string_view text) {
  if (text.empty()) return {};
  UConverter* converter = ThreadConverter(charset);
  if (converter == nullptr) return {};
  std::string out(text.size() * 4 + 4, '\0');
  UErrorCode error = U_ZERO_ERROR;
  int32_t n = ucnv_fromUChars(converter, out.data(), static_cast<int32_t>(out.size()),
                              text.data(), static_cast<int32_t>(text.size()), &error);
  if (U_FAILURE(error)) return {};
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace

UConverter* ThreadConverter(std::string_view name) {
  thread_local std::vector<std::pair<std::string, icu::LocalUConverterPointer>> open;
  for (auto& [open_name, converter] : open) {
    if (open_name == name) {
      ucnv_reset(converter.getAlias());
      return converter.getAlias();
    }
  }
  UErrorCode error = U_ZERO_ERROR;
  icu::LocalUConverterPointer converter(ucnv_open(std::string(name).c_str(), &error));
  if (U_FAILURE(error) || !converter.isValid()) return nullptr;
  UConverter* alias = converter.getAlias();
  open.emplace_back(std::string(name), std::move(converter));
  return alias;
}

std::u16string GbkToUtf16(std::string_view gbk) { return ToUtf16("GBK", gbk); }

std::string Utf16ToGbk(std::u16string_view utf16) { return FromUtf16("GBK", utf16); }

std::string GbkToUtf8(std::string_view gbk) { return FromUtf16("UTF-8", GbkToUtf16(gbk)); }

std::string Utf8ToGbk(std::string_view utf8) { return Utf16ToGbk(ToUtf16("UTF-8", utf8)); }

bool IsWellFormedUtf8(std::string_view bytes) {
  if (bytes.empty()) return true;
  // A size query: ICU checks every sequence and reports the first bad one.
  UErrorCode error = U_ZERO_ERROR;
  int32_t length = 0;
  u_strFromUTF8(nullptr, 0, &length, bytes.data(), static_cast<int32_t>(bytes.size()),
                &error);
  return error == U_BUFFER_OVERFLOW_ERROR || U_SUCCESS(error);
}

}  // namespace marrowleaf
