#include "text/gbk.h"

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <cstdint>
#include <cstring>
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


// What ICU's GBK converter writes for a character up to U+FFFF, when that is
// a double-byte code of GBK that ICU reads back as the same character: a
// lead byte 0x81-0xFE and a trail byte. 0 for any other character (one GBK
// lacks, maps one way only, or writes in one byte such as the euro sign),
// which is left to ICU.
using GbkCodes = std::vector<uint16_t>;

// Every GBK code read by ICU: the character each code stands for alone, 0
// where it stands for none (or for several units).
std::vector<char16_t> ReadEveryGbkCode(UConverter* gbk, const std::vector<uint16_t>& codes) {
  std::string bytes;
  for (uint16_t code : codes) {
    bytes += static_cast<char>(code >> 8);
    bytes += static_cast<char>(code & 0xFF);
  }
  std::vector<UChar> units(bytes.size() + 16);
  std::vector<int32_t> offsets(units.size(), -1);
  UChar* target = units.data();
  const char* source = bytes.data();
  UErrorCode error = U_ZERO_ERROR;
  ucnv_toUnicode(gbk, &target, units.data() + units.size(), &source, bytes.data() + bytes.size(),
                 offsets.data(), true, &error);
  std::vector<char16_t> read(codes.size(), 0);
  if (U_FAILURE(error)) return read;
  std::vector<int> units_of(codes.size(), 0);
  for (UChar* u = units.data(); u < target; ++u) {
    const int32_t offset = offsets[static_cast<size_t>(u - units.data())];
    const size_t code = static_cast<size_t>(offset) / 2;
    if (offset < 0 || code >= codes.size()) return std::vector<char16_t>(codes.size(), 0);
    if (++units_of[code] == 1) read[code] = *u;
  }
  for (size_t i = 0; i < codes.size(); ++i) {
    const char16_t c = read[i];
    if (units_of[i] != 1 || c < 0x80 || c == 0xFFFD || (c >= 0xD800 && c <= 0xDFFF)) read[i] = 0;
  }
  return read;
}

// Keeps in `table` only the characters ICU writes as the code they hold.
void KeepWhatIcuWrites(UConverter* gbk, GbkCodes* table) {
  std::u16string chars;
  for (char32_t c = 0x80; c <= 0xFFFF; ++c) {
    if ((*table)[c] != 0) chars.push_back(static_cast<char16_t>(c));
  }
  std::string out(chars.size() * 4 + 16, '\0');
  std::vector<int32_t> offsets(out.size(), -1);
  char* target = out.data();
  const UChar* source = chars.data();
  UErrorCode error = U_ZERO_ERROR;
  ucnv_fromUnicode(gbk, &target, out.data() + out.size(), &source, chars.data() + chars.size(),
                   offsets.data(), true, &error);
  std::vector<uint32_t> written(chars.size(), 0);  // the bytes, one after another
  std::vector<int> count(chars.size(), 0);
  for (char* b = out.data(); b < target && U_SUCCESS(error); ++b) {
    const int32_t offset = offsets[static_cast<size_t>(b - out.data())];
    const size_t i = static_cast<size_t>(offset);
    if (offset < 0 || i >= chars.size()) {
      error = U_INTERNAL_PROGRAM_ERROR;  // nothing kept: ICU writes every character
      break;
    }
    written[i] = written[i] << 8 | static_cast<unsigned char>(*b);
    ++count[i];
  }
  for (size_t i = 0; i < chars.size(); ++i) {
    uint16_t& code = (*table)[chars[i]];
    if (U_FAILURE(error) || count[i] != 2 || written[i] != code) code = 0;
  }
}

GbkCodes BuildGbkCodes() {
  GbkCodes table(0x10000, 0);
  UErrorCode error = U_ZERO_ERROR;
  icu::LocalUConverterPointer gbk(ucnv_open("GBK", &error));
  if (U_FAILURE(error)) return table;
  std::vector<uint16_t> codes;
  for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
    for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
      if (trail != 0x7F) codes.push_back(static_cast<uint16_t>(lead << 8 | trail));
    }
  }
  std::vector<char16_t> read = ReadEveryGbkCode(gbk.getAlias(), codes);
  std::vector<bool> taken(0x10000, false);
  for (size_t i = 0; i < codes.size(); ++i) {
    if (read[i] == 0) continue;
    // A character two codes stand for is left to ICU.
    table[read[i]] = taken[read[i]] ? 0 : codes[i];
    taken[read[i]] = true;
  }
  ucnv_reset(gbk.getAlias());
  KeepWhatIcuWrites(gbk.getAlias(), &table);
  return table;
}

const GbkCodes& GbkTable() {
  static const GbkCodes table = BuildGbkCodes();
  return table;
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

namespace {

// Writes the run of three-byte characters at `*p` (Chinese text) that the
// table holds, moving `*p` and `*out` past it.
void AppendThreeByteRun(const uint16_t* table, const unsigned char** p, const unsigned char* end,
                        char** out) {
  const unsigned char* in = *p;
  char* to = *out;
  while (end - in >= 3 && (in[0] & 0xF0) == 0xE0 && (in[1] & 0xC0) == 0x80 &&
         (in[2] & 0xC0) == 0x80) {
    const unsigned code_point = (in[0] & 0x0Fu) << 12 | (in[1] & 0x3Fu) << 6 | (in[2] & 0x3Fu);
    // An overlong form is below 0x800; a surrogate has no code.
    const uint16_t code = code_point < 0x800 ? 0 : table[code_point];
    if (code == 0) break;
    to[0] = static_cast<char>(code >> 8);
    to[1] = static_cast<char>(code & 0xFF);
    to += 2;
    in += 3;
  }
  *p = in;
  *out = to;
}

}  // namespace

size_t PlainUtf8ToGbk(std::string_view utf8, char* gbk, size_t* written) {
  const uint16_t* table = GbkTable().data();
  char* out = gbk;
  const auto* begin = reinterpret_cast<const unsigned char*>(utf8.data());
  const unsigned char* p = begin;
  const unsigned char* end = begin + utf8.size();
  while (p < end) {
    if (*p < 0x80) {
      uint64_t eight;
      if (end - p >= 8 && (std::memcpy(&eight, p, 8), (eight & 0x8080808080808080u) == 0)) {
        std::memcpy(out, p, 8);
        p += 8;
        out += 8;
      } else {
        *out++ = static_cast<char>(*p++);
      }
      continue;
    }
    const unsigned char* run = p;
    AppendThreeByteRun(table, &p, end, &out);
    if (p != run) continue;
    // Two bytes (Latin, Greek, Cyrillic, signs): the table has no code for
    // an overlong form, which is below 0x80.
    if (end - p < 2 || (p[0] & 0xE0) != 0xC0 || (p[1] & 0xC0) != 0x80) break;
    const uint16_t code = table[(p[0] & 0x1Fu) << 6 | (p[1] & 0x3Fu)];
    if (code == 0) break;
    out[0] = static_cast<char>(code >> 8);
    out[1] = static_cast<char>(code & 0xFF);
    out += 2;
    p += 2;
  }
  *written = static_cast<size_t>(out - gbk);
  return static_cast<size_t>(p - begin);
}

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
