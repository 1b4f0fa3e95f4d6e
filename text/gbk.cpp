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


// What ICU's GBK converter writes for each character up to U+FFFF: the GBK
// code (a lead byte 0x81-0xFE and a trail byte), one byte (below 0x100), or
// one of the two marks below. Built once, by one conversion of every such
// character in a row, with the converter's offsets telling whose bytes are
// whose.
constexpr uint16_t kWritesNothing = 0xFFFF;
constexpr uint16_t kAskIcu = 0xFFFE;  // anything the two forms cannot hold

std::vector<uint16_t> BuildGbkTable() {
  std::vector<uint16_t> table(0x10000, kAskIcu);
  std::u16string all;
  for (char32_t c = 1; c <= 0xFFFF; ++c) {
    if (c < 0xD800 || c > 0xDFFF) all.push_back(static_cast<char16_t>(c));
  }
  UErrorCode error = U_ZERO_ERROR;
  icu::LocalUConverterPointer gbk(ucnv_open("GBK", &error));
  if (U_FAILURE(error)) return table;
  std::string out(all.size() * 4, '\0');
  std::vector<int32_t> offsets(out.size(), -1);
  char* target = out.data();
  const UChar* source = all.data();
  ucnv_fromUnicode(gbk.getAlias(), &target, out.data() + out.size(), &source,
                   all.data() + all.size(), offsets.data(), true, &error);
  if (U_FAILURE(error)) return table;
  const size_t written = static_cast<size_t>(target - out.data());
  std::vector<std::string> bytes(all.size());
  for (size_t i = 0; i < written; ++i) {
    if (offsets[i] < 0) return table;
    bytes[static_cast<size_t>(offsets[i])].push_back(out[i]);
  }
  for (size_t i = 0; i < all.size(); ++i) {
    const std::string& b = bytes[i];
    uint16_t& code = table[all[i]];
    if (b.empty()) {
      code = kWritesNothing;
    } else if (b.size() == 1) {
      code = static_cast<unsigned char>(b[0]);
    } else if (b.size() == 2 && static_cast<unsigned char>(b[0]) >= 0x81 &&
               static_cast<unsigned char>(b[0]) <= 0xFE) {
      code = static_cast<uint16_t>(static_cast<unsigned char>(b[0]) << 8 |
                                   static_cast<unsigned char>(b[1]));
    }
  }
  return table;
}

const std::vector<uint16_t>& GbkTable() {
  static const std::vector<uint16_t> table = BuildGbkTable();
  return table;
}

// The character that the UTF-8 sequence at `p` (before `end`) encodes and
// its length, when it is a well-formed one of two or three bytes; length 0
// otherwise.
struct Utf8Char {
  char32_t code = 0;
  int length = 0;
};

Utf8Char PlainUtf8Char(const unsigned char* p, const unsigned char* end) {
  auto trail = [](unsigned char b) { return (b & 0xC0) == 0x80; };
  const unsigned char lead = p[0];
  if (lead >= 0xC2 && lead <= 0xDF && end - p >= 2 && trail(p[1])) {
    return {static_cast<char32_t>((lead & 0x1F) << 6 | (p[1] & 0x3F)), 2};
  }
  if (lead < 0xE0 || lead > 0xEF || end - p < 3 || !trail(p[1]) || !trail(p[2])) return {};
  if (lead == 0xE0 && p[1] < 0xA0) return {};   // overlong
  if (lead == 0xED && p[1] >= 0xA0) return {};  // a surrogate
  return {static_cast<char32_t>((lead & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F)), 3};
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

size_t AppendPlainUtf8AsGbk(std::string_view utf8, std::string* gbk) {
  const std::vector<uint16_t>& table = GbkTable();
  const size_t old_size = gbk->size();
  // A plain character never takes more bytes in GBK than in UTF-8.
  gbk->resize(old_size + utf8.size());
  char* out = gbk->data() + old_size;
  const auto* begin = reinterpret_cast<const unsigned char*>(utf8.data());
  const unsigned char* p = begin;
  const unsigned char* end = begin + utf8.size();
  while (p < end) {
    uint64_t eight;
    if (end - p >= 8 && (std::memcpy(&eight, p, 8), (eight & 0x8080808080808080u) == 0)) {
      std::memcpy(out, p, 8);
      p += 8;
      out += 8;
      continue;
    }
    if (*p < 0x80) {
      *out++ = static_cast<char>(*p++);
      continue;
    }
    Utf8Char c = PlainUtf8Char(p, end);
    if (c.length == 0 || table[c.code] == kAskIcu) break;
    const uint16_t code = table[c.code];
    if (code <= 0xFF) {
      *out++ = static_cast<char>(code);
    } else if (code != kWritesNothing) {
      *out++ = static_cast<char>(code >> 8);
      *out++ = static_cast<char>(code & 0xFF);
    }
    p += c.length;
  }
  gbk->resize(static_cast<size_t>(out - gbk->data()));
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
