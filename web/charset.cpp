#include "web/charset.h"

#include <unicode/ucnv.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "regex/regex_engine.h"
#include "text/byte_text.h"
#include "text/gbk.h"
#include "web/http_headers.h"

namespace marrowleaf {

namespace {

constexpr size_t kProbeBytes = 1024;
constexpr char kDeclarationPattern[] = "<meta.+?charset=[^\\w]?([-\\w]+)";

// How a body in a named character set becomes GBK text.
enum class Decoding {
  kUnknown,  // a name nobody knows: leave the text alone
  kGbk,      // already GBK: no conversion
  kUtf16,    // byte-order mark decides, little-endian without one
  kIcu,      // through the ICU converter named alongside
};

struct Label {
  const char* label;  // lower case
  Decoding decoding;
  const char* converter;
};

// The character-set labels of the Web (letter case ignored) and the ICU
// converter for each; the Web's "latin1"/"us-ascii" mean windows-1252, its
// "euc-kr" windows-949 and its "shift_jis" windows-31j. Every gb2312 label is
// GBK: pages that say gb2312 hold GBK characters. The ISO-2022 and HZ sets,
// which browsers refuse for script-safety reasons, are decoded here since the
// result is plain text. Code page 936's own names count as GBK too.
constexpr Label kLabels[] = {
    {"unicode-1-1-utf-8", Decoding::kIcu, "UTF-8"},
    {"unicode11utf8", Decoding::kIcu, "UTF-8"},
    {"unicode20utf8", Decoding::kIcu, "UTF-8"},
    {"utf-8", Decoding::kIcu, "UTF-8"},
    {"utf8", Decoding::kIcu, "UTF-8"},
    {"x-unicode20utf8", Decoding::kIcu, "UTF-8"},

    {"chinese", Decoding::kGbk, nullptr},
    {"csgb2312", Decoding::kGbk, nullptr},
    {"csiso58gb231280", Decoding::kGbk, nullptr},
    {"gb2312", Decoding::kGbk, nullptr},
    {"gb_2312", Decoding::kGbk, nullptr},
    {"gb_2312-80", Decoding::kGbk, nullptr},
    {"gbk", Decoding::kGbk, nullptr},
    {"iso-ir-58", Decoding::kGbk, nullptr},
    {"x-gbk", Decoding::kGbk, nullptr},
    {"cp936", Decoding::kGbk, nullptr},
    {"ms936", Decoding::kGbk, nullptr},
    {"windows-936", Decoding::kGbk, nullptr},
    {"gb18030", Decoding::kIcu, "gb18030"},
    {"hz-gb-2312", Decoding::kIcu, "HZ"},
    {"iso-2022-cn", Decoding::kIcu, "ISO-2022-CN"},
    {"iso-2022-cn-ext", Decoding::kIcu, "ISO-2022-CN-EXT"},

    {"big5", Decoding::kIcu, "windows-950"},
    {"cn-big5", Decoding::kIcu, "windows-950"},
    {"csbig5", Decoding::kIcu, "windows-950"},
    {"x-x-big5", Decoding::kIcu, "windows-950"},
    {"big5-hkscs", Decoding::kIcu, "ibm-1375_P100-2008"},

    {"cseucpkdfmtjapanese", Decoding::kIcu, "EUC-JP"},
    {"euc-jp", Decoding::kIcu, "EUC-JP"},
    {"x-euc-jp", Decoding::kIcu, "EUC-JP"},
    {"csiso2022jp", Decoding::kIcu, "ISO-2022-JP"},
    {"iso-2022-jp", Decoding::kIcu, "ISO-2022-JP"},
    {"csshiftjis", Decoding::kIcu, "windows-31j"},
    {"ms932", Decoding::kIcu, "windows-31j"},
    {"ms_kanji", Decoding::kIcu, "windows-31j"},
    {"shift-jis", Decoding::kIcu, "windows-31j"},
    {"shift_jis", Decoding::kIcu, "windows-31j"},
    {"sjis", Decoding::kIcu, "windows-31j"},
    {"windows-31j", Decoding::kIcu, "windows-31j"},
    {"x-sjis", Decoding::kIcu, "windows-31j"},

    {"cseuckr", Decoding::kIcu, "windows-949"},
    {"csksc56011987", Decoding::kIcu, "windows-949"},
    {"euc-kr", Decoding::kIcu, "windows-949"},
    {"iso-ir-149", Decoding::kIcu, "windows-949"},
    {"korean", Decoding::kIcu, "windows-949"},
    {"ks_c_5601-1987", Decoding::kIcu, "windows-949"},
    {"ks_c_5601-1989", Decoding::kIcu, "windows-949"},
    {"ksc5601", Decoding::kIcu, "windows-949"},
    {"ksc_5601", Decoding::kIcu, "windows-949"},
    {"windows-949", Decoding::kIcu, "windows-949"},
    {"csiso2022kr", Decoding::kIcu, "ISO-2022-KR"},
    {"iso-2022-kr", Decoding::kIcu, "ISO-2022-KR"},

    {"csunicode", Decoding::kUtf16, "UTF-16LE"},
    {"iso-10646-ucs-2", Decoding::kUtf16, "UTF-16LE"},
    {"ucs-2", Decoding::kUtf16, "UTF-16LE"},
    {"unicode", Decoding::kUtf16, "UTF-16LE"},
    {"unicodefeff", Decoding::kUtf16, "UTF-16LE"},
    {"utf-16", Decoding::kUtf16, "UTF-16LE"},
    {"utf-16le", Decoding::kUtf16, "UTF-16LE"},
    {"unicodefffe", Decoding::kUtf16, "UTF-16BE"},
    {"utf-16be", Decoding::kUtf16, "UTF-16BE"},

    {"ansi_x3.4-1968", Decoding::kIcu, "windows-1252"},
    {"ascii", Decoding::kIcu, "windows-1252"},
    {"cp1252", Decoding::kIcu, "windows-1252"},
    {"cp819", Decoding::kIcu, "windows-1252"},
    {"csisolatin1", Decoding::kIcu, "windows-1252"},
    {"ibm819", Decoding::kIcu, "windows-1252"},
    {"iso-8859-1", Decoding::kIcu, "windows-1252"},
    {"iso-ir-100", Decoding::kIcu, "windows-1252"},
    {"iso8859-1", Decoding::kIcu, "windows-1252"},
    {"iso88591", Decoding::kIcu, "windows-1252"},
    {"iso_8859-1", Decoding::kIcu, "windows-1252"},
    {"l1", Decoding::kIcu, "windows-1252"},
    {"latin1", Decoding::kIcu, "windows-1252"},
    {"us-ascii", Decoding::kIcu, "windows-1252"},
    {"windows-1252", Decoding::kIcu, "windows-1252"},
    {"x-cp1252", Decoding::kIcu, "windows-1252"},

    {"866", Decoding::kIcu, "IBM866"},
    {"cp866", Decoding::kIcu, "IBM866"},
    {"csibm866", Decoding::kIcu, "IBM866"},
    {"ibm866", Decoding::kIcu, "IBM866"},
    {"csisolatin2", Decoding::kIcu, "ISO-8859-2"},
    {"iso-8859-2", Decoding::kIcu, "ISO-8859-2"},
    {"iso-ir-101", Decoding::kIcu, "ISO-8859-2"},
    {"iso8859-2", Decoding::kIcu, "ISO-8859-2"},
    {"iso88592", Decoding::kIcu, "ISO-8859-2"},
    {"iso_8859-2", Decoding::kIcu, "ISO-8859-2"},
    {"l2", Decoding::kIcu, "ISO-8859-2"},
    {"latin2", Decoding::kIcu, "ISO-8859-2"},
    {"csisolatin3", Decoding::kIcu, "ISO-8859-3"},
    {"iso-8859-3", Decoding::kIcu, "ISO-8859-3"},
    {"iso-ir-109", Decoding::kIcu, "ISO-8859-3"},
    {"iso8859-3", Decoding::kIcu, "ISO-8859-3"},
    {"iso88593", Decoding::kIcu, "ISO-8859-3"},
    {"iso_8859-3", Decoding::kIcu, "ISO-8859-3"},
    {"l3", Decoding::kIcu, "ISO-8859-3"},
    {"latin3", Decoding::kIcu, "ISO-8859-3"},
    {"csisolatin4", Decoding::kIcu, "ISO-8859-4"},
    {"iso-8859-4", Decoding::kIcu, "ISO-8859-4"},
    {"iso-ir-110", Decoding::kIcu, "ISO-8859-4"},
    {"iso8859-4", Decoding::kIcu, "ISO-8859-4"},
    {"iso88594", Decoding::kIcu, "ISO-8859-4"},
    {"iso_8859-4", Decoding::kIcu, "ISO-8859-4"},
    {"l4", Decoding::kIcu, "ISO-8859-4"},
    {"latin4", Decoding::kIcu, "ISO-8859-4"},
    {"csisolatincyrillic", Decoding::kIcu, "ISO-8859-5"},
    {"cyrillic", Decoding::kIcu, "ISO-8859-5"},
    {"iso-8859-5", Decoding::kIcu, "ISO-8859-5"},
    {"iso-ir-144", Decoding::kIcu, "ISO-8859-5"},
    {"iso8859-5", Decoding::kIcu, "ISO-8859-5"},
    {"iso88595", Decoding::kIcu, "ISO-8859-5"},
    {"iso_8859-5", Decoding::kIcu, "ISO-8859-5"},
    {"arabic", Decoding::kIcu, "ISO-8859-6"},
    {"asmo-708", Decoding::kIcu, "ISO-8859-6"},
    {"csiso88596e", Decoding::kIcu, "ISO-8859-6"},
    {"csiso88596i", Decoding::kIcu, "ISO-8859-6"},
    {"csisolatinarabic", Decoding::kIcu, "ISO-8859-6"},
    {"ecma-114", Decoding::kIcu, "ISO-8859-6"},
    {"iso-8859-6", Decoding::kIcu, "ISO-8859-6"},
    {"iso-8859-6-e", Decoding::kIcu, "ISO-8859-6"},
    {"iso-8859-6-i", Decoding::kIcu, "ISO-8859-6"},
    {"iso-ir-127", Decoding::kIcu, "ISO-8859-6"},
    {"iso8859-6", Decoding::kIcu, "ISO-8859-6"},
    {"iso88596", Decoding::kIcu, "ISO-8859-6"},
    {"iso_8859-6", Decoding::kIcu, "ISO-8859-6"},
    {"csisolatingreek", Decoding::kIcu, "ISO-8859-7"},
    {"ecma-118", Decoding::kIcu, "ISO-8859-7"},
    {"elot_928", Decoding::kIcu, "ISO-8859-7"},
    {"greek", Decoding::kIcu, "ISO-8859-7"},
    {"greek8", Decoding::kIcu, "ISO-8859-7"},
    {"iso-8859-7", Decoding::kIcu, "ISO-8859-7"},
    {"iso-ir-126", Decoding::kIcu, "ISO-8859-7"},
    {"iso8859-7", Decoding::kIcu, "ISO-8859-7"},
    {"iso88597", Decoding::kIcu, "ISO-8859-7"},
    {"iso_8859-7", Decoding::kIcu, "ISO-8859-7"},
    {"sun_eu_greek", Decoding::kIcu, "ISO-8859-7"},
    {"csiso88598e", Decoding::kIcu, "ISO-8859-8"},
    {"csisolatinhebrew", Decoding::kIcu, "ISO-8859-8"},
    {"hebrew", Decoding::kIcu, "ISO-8859-8"},
    {"iso-8859-8", Decoding::kIcu, "ISO-8859-8"},
    {"iso-8859-8-e", Decoding::kIcu, "ISO-8859-8"},
    {"iso-ir-138", Decoding::kIcu, "ISO-8859-8"},
    {"iso8859-8", Decoding::kIcu, "ISO-8859-8"},
    {"iso88598", Decoding::kIcu, "ISO-8859-8"},
    {"iso_8859-8", Decoding::kIcu, "ISO-8859-8"},
    {"visual", Decoding::kIcu, "ISO-8859-8"},
    {"csiso88598i", Decoding::kIcu, "ISO-8859-8"},
    {"iso-8859-8-i", Decoding::kIcu, "ISO-8859-8"},
    {"logical", Decoding::kIcu, "ISO-8859-8"},
    {"csisolatin6", Decoding::kIcu, "ISO-8859-10"},
    {"iso-8859-10", Decoding::kIcu, "ISO-8859-10"},
    {"iso-ir-157", Decoding::kIcu, "ISO-8859-10"},
    {"iso8859-10", Decoding::kIcu, "ISO-8859-10"},
    {"iso885910", Decoding::kIcu, "ISO-8859-10"},
    {"l6", Decoding::kIcu, "ISO-8859-10"},
    {"latin6", Decoding::kIcu, "ISO-8859-10"},
    {"iso-8859-13", Decoding::kIcu, "ISO-8859-13"},
    {"iso8859-13", Decoding::kIcu, "ISO-8859-13"},
    {"iso885913", Decoding::kIcu, "ISO-8859-13"},
    {"iso-8859-14", Decoding::kIcu, "ISO-8859-14"},
    {"iso8859-14", Decoding::kIcu, "ISO-8859-14"},
    {"iso885914", Decoding::kIcu, "ISO-8859-14"},
    {"csisolatin9", Decoding::kIcu, "ISO-8859-15"},
    {"iso-8859-15", Decoding::kIcu, "ISO-8859-15"},
    {"iso8859-15", Decoding::kIcu, "ISO-8859-15"},
    {"iso885915", Decoding::kIcu, "ISO-8859-15"},
    {"iso_8859-15", Decoding::kIcu, "ISO-8859-15"},
    {"l9", Decoding::kIcu, "ISO-8859-15"},
    {"cskoi8r", Decoding::kIcu, "KOI8-R"},
    {"koi", Decoding::kIcu, "KOI8-R"},
    {"koi8", Decoding::kIcu, "KOI8-R"},
    {"koi8-r", Decoding::kIcu, "KOI8-R"},
    {"koi8_r", Decoding::kIcu, "KOI8-R"},
    {"koi8-ru", Decoding::kIcu, "KOI8-U"},
    {"koi8-u", Decoding::kIcu, "KOI8-U"},
    {"csmacintosh", Decoding::kIcu, "macintosh"},
    {"mac", Decoding::kIcu, "macintosh"},
    {"macintosh", Decoding::kIcu, "macintosh"},
    {"x-mac-roman", Decoding::kIcu, "macintosh"},
    {"x-mac-cyrillic", Decoding::kIcu, "x-mac-cyrillic"},
    {"x-mac-ukrainian", Decoding::kIcu, "x-mac-cyrillic"},
    {"dos-874", Decoding::kIcu, "windows-874"},
    {"iso-8859-11", Decoding::kIcu, "windows-874"},
    {"iso8859-11", Decoding::kIcu, "windows-874"},
    {"iso885911", Decoding::kIcu, "windows-874"},
    {"tis-620", Decoding::kIcu, "windows-874"},
    {"windows-874", Decoding::kIcu, "windows-874"},
    {"cp1250", Decoding::kIcu, "windows-1250"},
    {"windows-1250", Decoding::kIcu, "windows-1250"},
    {"x-cp1250", Decoding::kIcu, "windows-1250"},
    {"cp1251", Decoding::kIcu, "windows-1251"},
    {"windows-1251", Decoding::kIcu, "windows-1251"},
    {"x-cp1251", Decoding::kIcu, "windows-1251"},
    {"cp1253", Decoding::kIcu, "windows-1253"},
    {"windows-1253", Decoding::kIcu, "windows-1253"},
    {"x-cp1253", Decoding::kIcu, "windows-1253"},
    {"cp1254", Decoding::kIcu, "windows-1254"},
    {"csisolatin5", Decoding::kIcu, "windows-1254"},
    {"iso-8859-9", Decoding::kIcu, "windows-1254"},
    {"iso-ir-148", Decoding::kIcu, "windows-1254"},
    {"iso8859-9", Decoding::kIcu, "windows-1254"},
    {"iso88599", Decoding::kIcu, "windows-1254"},
    {"iso_8859-9", Decoding::kIcu, "windows-1254"},
    {"l5", Decoding::kIcu, "windows-1254"},
    {"latin5", Decoding::kIcu, "windows-1254"},
    {"windows-1254", Decoding::kIcu, "windows-1254"},
    {"x-cp1254", Decoding::kIcu, "windows-1254"},
    {"cp1255", Decoding::kIcu, "windows-1255"},
    {"windows-1255", Decoding::kIcu, "windows-1255"},
    {"x-cp1255", Decoding::kIcu, "windows-1255"},
    {"cp1256", Decoding::kIcu, "windows-1256"},
    {"windows-1256", Decoding::kIcu, "windows-1256"},
    {"x-cp1256", Decoding::kIcu, "windows-1256"},
    {"cp1257", Decoding::kIcu, "windows-1257"},
    {"windows-1257", Decoding::kIcu, "windows-1257"},
    {"x-cp1257", Decoding::kIcu, "windows-1257"},
    {"cp1258", Decoding::kIcu, "windows-1258"},
    {"windows-1258", Decoding::kIcu, "windows-1258"},
    {"x-cp1258", Decoding::kIcu, "windows-1258"},
};

const Label* FindLabel(std::string_view name) {
  // Surrounding white space is ignored, as the Web does.
  const std::string_view kSpace = " \t\n\f\r";
  size_t first = name.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return nullptr;
  name = name.substr(first, name.find_last_not_of(kSpace) - first + 1);
  std::string lower = AsciiLower(name);
  for (const Label& label : kLabels) {
    if (lower == label.label) return &label;
  }
  return nullptr;
}

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeBom = "\xFF\xFE";
constexpr std::string_view kUtf16BeBom = "\xFE\xFF";

// Bytes at the start of `bytes` that decode to a byte-order mark (U+FEFF),
// 0 when the text does not start with one. Leaves `from` reset.
size_t ByteOrderMarkLength(UConverter* from, std::string_view bytes) {
  constexpr size_t kProbe = 8;  // more than any mark plus one character
  const bool whole = bytes.size() <= kProbe;
  const char* source = bytes.data();
  const char* source_end = bytes.data() + std::min(bytes.size(), kProbe);
  UChar units[kProbe];
  int32_t offsets[kProbe];
  UChar* target = units;
  UErrorCode error = U_ZERO_ERROR;
  ucnv_toUnicode(from, &target, units + kProbe, &source, source_end, offsets, whole,
                 &error);
  ucnv_reset(from);
  if (target == units || units[0] != u'\uFEFF') return 0;
  if (target - units >= 2 && offsets[1] >= 0) return static_cast<size_t>(offsets[1]);
  return static_cast<size_t>(source - bytes.data());
}

// True when `bytes` decodes to at least one UTF-16 unit. Leaves `from` reset.
bool DecodesToAnyUnit(UConverter* from, std::string_view bytes) {
  if (bytes.empty()) return false;
  ucnv_reset(from);
  UErrorCode error = U_ZERO_ERROR;
  int32_t n = ucnv_toUChars(from, nullptr, 0, bytes.data(),
                            static_cast<int32_t>(bytes.size()), &error);
  ucnv_reset(from);
  return n > 0;
}

// Appends `bytes` decoded by `from` and written by `to` (both reset first,
// "?" for characters the target lacks) to `text`; false when ICU fails. One
// pass, converter to converter, through a small pivot buffer.
bool AppendConverted(UConverter* from, UConverter* to, std::string_view bytes,
                     std::string* text) {
  const char* source = bytes.data();
  const char* source_end = bytes.data() + bytes.size();
  constexpr size_t kPivotUnits = 1024;
  UChar pivot[kPivotUnits];
  UChar* pivot_source = pivot;
  UChar* pivot_target = pivot;
  // GBK takes at most two bytes for a character; most sets take as many or
  // more, so the input's size is the usual need and the buffer grows if not.
  size_t used = text->size();
  text->resize(used + bytes.size() + 16);
  bool reset = true;
  for (;;) {
    char* target = text->data() + used;
    UErrorCode error = U_ZERO_ERROR;
    ucnv_convertEx(to, from, &target, text->data() + text->size(), &source, source_end,
                   pivot, &pivot_source, &pivot_target, pivot + kPivotUnits, reset,
                   true, &error);
    reset = false;
    used = static_cast<size_t>(target - text->data());
    if (error == U_BUFFER_OVERFLOW_ERROR) {
      text->resize(text->size() * 2);
      continue;
    }
    text->resize(used);
    return U_SUCCESS(error);
  }
}

// UTF-8 to GBK: the plain stretches by the table of what ICU's GBK converter
// writes for each character, what lies between them by ICU itself, a byte
// and the continuation bytes after it at a time. ICU reads a malformed
// sequence as its longest start that could still have been well-formed, so
// no sequence it reads goes on past a byte that is not a continuation byte:
// the same bytes as ICU over the whole text. `text` keeps room for what is
// still to be read (the table never writes more than it reads), so that
// each stretch costs what it reads, however many there are.
bool AppendUtf8AsGbk(UConverter* from, UConverter* to, std::string_view bytes,
                     std::string* text) {
  size_t used = text->size();
  text->resize(used + bytes.size());
  std::string piece;
  for (size_t at = 0; at < bytes.size();) {
    size_t written = 0;
    at += PlainUtf8ToGbk(bytes.substr(at), text->data() + used, &written);
    used += written;
    if (at == bytes.size()) break;
    size_t next = at + 1;
    while (next < bytes.size() && (static_cast<unsigned char>(bytes[next]) & 0xC0) == 0x80) {
      ++next;
    }
    piece.clear();
    if (!AppendConverted(from, to, bytes.substr(at, next - at), &piece)) return false;
    at = next;
    const size_t room = used + piece.size() + (bytes.size() - at);
    if (room > text->size()) text->resize(std::max(room, text->size() * 2));
    std::memcpy(text->data() + used, piece.data(), piece.size());
    used += piece.size();
  }
  text->resize(used);
  return true;
}

// `bytes` decoded with the ICU converter `converter` and written in the set
// `target` ("GBK" or "UTF-8") up to the first zero byte ("?" for characters
// the target lacks, a leading byte-order mark dropped); false when the
// converter cannot be opened or the conversion fails.
bool Convert(std::string_view bytes, const char* converter, const char* target_set,
             std::string* out) {
  if (bytes.size() > INT32_MAX / 2 - 2) return false;
  if (bytes.empty()) {
    out->clear();
    return true;
  }
  UConverter* from = ThreadConverter(converter);
  UConverter* to = ThreadConverter(target_set);
  if (!from || !to) return false;
  const std::string_view body = bytes.substr(ByteOrderMarkLength(from, bytes));
  std::string text;
  const bool utf8_to_gbk = std::string_view(converter) == "UTF-8" &&
                           std::string_view(target_set) == "GBK";
  if (!(utf8_to_gbk ? AppendUtf8AsGbk(from, to, body, &text)
                    : AppendConverted(from, to, body, &text))) {
    return false;
  }
  // Characters GBK leaves out without a trace (such as further marks) can
  // make nothing of a text that had some: that counts as a failed
  // conversion, and the page stays as it came.
  if (text.empty() && DecodesToAnyUnit(from, body)) return false;
  text.resize(std::min(text.size(), text.find('\0')));
  *out = std::move(text);
  return true;
}

bool ConvertToGbk(std::string_view bytes, const char* converter, std::string* out) {
  return Convert(bytes, converter, "GBK", out);
}

// The ICU converter a body in the labelled set is read with; null when the
// text is left alone (GBK already, or unknown).
const char* LabelConverter(const Label& label, std::string_view body) {
  switch (label.decoding) {
    case Decoding::kUnknown:
    case Decoding::kGbk:
      return nullptr;
    case Decoding::kUtf16:
      if (body.starts_with(kUtf16LeBom)) return "UTF-16LE";
      if (body.starts_with(kUtf16BeBom)) return "UTF-16BE";
      return label.converter;
    case Decoding::kIcu:
      return label.converter;
  }
  return nullptr;
}

// The charset parameter of a Content-Type value, quotes removed.
std::string ContentTypeCharset(std::string_view contentType) {
  std::string lower = AsciiLower(contentType);
  size_t at = 0;
  while ((at = lower.find("charset", at)) != std::string::npos) {
    // Only a parameter name: after ";" (and spaces), followed by "=".
    size_t before = lower.find_last_not_of(" \t", at == 0 ? 0 : at - 1);
    bool parameter = at > 0 && before != std::string::npos && lower[before] == ';';
    size_t eq = lower.find_first_not_of(" \t", at + 7);
    at += 7;
    if (!parameter || eq == std::string::npos || lower[eq] != '=') continue;
    size_t start = lower.find_first_not_of(" \t", eq + 1);
    if (start == std::string::npos) return "";
    std::string_view value = std::string_view(contentType).substr(start);
    if (value.front() == '"' || value.front() == '\'') {
      char quote = value.front();
      value.remove_prefix(1);
      return std::string(value.substr(0, value.find(quote)));
    }
    return std::string(value.substr(0, value.find_first_of("; \t")));
  }
  return "";
}

// True when `bytes` is well-formed UTF-8 holding at least one multi-byte
// sequence.
bool IsMultiByteUtf8(std::string_view bytes) {
  bool multi_byte = std::any_of(bytes.begin(), bytes.end(), [](char c) {
    return static_cast<unsigned char>(c) >= 0x80;
  });
  return multi_byte && IsWellFormedUtf8(bytes);
}

// Chinese characters and the punctuation that goes with them: CJK
// ideographs (with their extensions and compatibility forms), CJK symbols
// and punctuation, CJK compatibility forms, full-width forms.
bool IsChineseCodePoint(char32_t c) {
  return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x3FFFF) ||
         (c >= 0x3000 && c <= 0x303F) || (c >= 0xFE30 && c <= 0xFE4F) ||
         (c >= 0xFF00 && c <= 0xFFEF);
}

// A body labelled GBK that is really UTF-8 Chinese text: well-formed UTF-8
// with at least 10 characters outside ASCII, at least 90 % of them Chinese
// (IsChineseCodePoint). GBK text that happens to be well-formed UTF-8 reads
// as Latin, Greek or Cyrillic letters and fails the share.
bool IsUtf8ChineseText(std::string_view body) {
  constexpr int kMinCharacters = 10;
  if (!IsWellFormedUtf8(body)) return false;
  int non_ascii = 0;
  int chinese = 0;
  for (size_t i = 0; i < body.size();) {
    auto lead = static_cast<unsigned char>(body[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    char32_t c = lead & (length == 4 ? 0x07 : length == 3 ? 0x0F : 0x1F);
    for (size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(body[i + k]) & 0x3F);
    ++non_ascii;
    if (IsChineseCodePoint(c)) ++chinese;
    i += length;
  }
  return non_ascii >= kMinCharacters && chinese * 10 >= non_ascii * 9;
}

// The converter for a page labelled `label` (in its meta declaration or its
// header): a GBK label on a body of UTF-8 Chinese text reads as UTF-8, as
// browsers read such pages by their servers' word.
const char* LabelledConverter(const Label& label, std::string_view body) {
  if (label.decoding == Decoding::kGbk && IsUtf8ChineseText(body)) return "UTF-8";
  return LabelConverter(label, body);
}

// A page that declares nothing: byte-order mark, then the Content-Type
// header, then well-formed UTF-8; otherwise it is GBK already.
const char* UndeclaredConverter(std::string_view body, std::string_view headerBlock) {
  if (body.starts_with(kUtf8Bom)) return "UTF-8";
  if (body.starts_with(kUtf16LeBom)) return "UTF-16LE";
  if (body.starts_with(kUtf16BeBom)) return "UTF-16BE";
  const Label* label =
      FindLabel(ContentTypeCharset(HeaderValue(headerBlock, "Content-Type")));
  if (label) return LabelledConverter(*label, body);
  if (IsMultiByteUtf8(body)) return "UTF-8";
  return nullptr;
}

// The ICU converter the page is read with, or null when its text is used as
// it came.
const char* PageConverter(std::string_view body, std::string_view pageText,
                          std::string_view headerBlock) {
  std::string declared = DeclaredCharset(pageText);
  if (declared.empty()) return UndeclaredConverter(body, headerBlock);
  if (declared == "gbk" || declared == "gb2312") return IsUtf8ChineseText(body) ? "UTF-8" : nullptr;
  const Label* label = FindLabel(declared);
  return label ? LabelledConverter(*label, body) : nullptr;
}

}  // namespace

std::string DeclaredCharset(std::string_view pageText) {
  // Compiled once for the whole program: matching only reads the compiled
  // expression, so every thread shares it.
  static const std::unique_ptr<CompiledRegex> declaration = [] {
    RegexOptions options;
    options.ignoreCase = true;
    options.multiline = true;
    options.global = false;
    return CompiledRegex::Compile(kDeclarationPattern, options);
  }();
  if (!declaration) return "";
  // A declaration starts at "<meta"; as "." stops at the end of a line, one
  // that starts there ends on its line or, when the one character before the
  // name is that line's end, on the next. So the expression reads, for each
  // "<meta" in turn, only those two lines (their text converted for it), not
  // the whole probe: the first declaration it finds is the probe's first.
  const std::string_view probe = pageText.substr(0, kProbeBytes);
  for (size_t at = 0; (at = FindBytes(probe, "<meta", at, true)) != std::string_view::npos;
       ++at) {
    size_t end = probe.find('\n', at);
    if (end != std::string_view::npos) end = probe.find('\n', end + 1);
    std::vector<RegexMatch> matches =
        declaration->FindAll(probe.substr(at, end == std::string_view::npos ? end : end - at));
    if (matches.empty() || matches.front().groups.empty()) continue;
    const RegexGroup& name = matches.front().groups.front();
    return name.matched ? name.text : "";
  }
  return "";
}

std::string DecodePageText(std::string_view body, std::string_view pageText,
                           std::string_view headerBlock) {
  const char* converter = PageConverter(body, pageText, headerBlock);
  std::string out;
  if (converter && ConvertToGbk(body, converter, &out)) return out;
  return std::string(pageText);
}

std::string DecodePageUtf8(std::string_view body, std::string_view pageText,
                           std::string_view headerBlock) {
  const char* converter = PageConverter(body, pageText, headerBlock);
  if (converter == nullptr) return std::string();
  std::string_view name = converter;
  if (name != "UTF-8" && name != "UTF-16LE" && name != "UTF-16BE" && name != "gb18030") {
    return std::string();
  }
  std::string out;
  if (!Convert(body, converter, "UTF-8", &out)) return std::string();
  return out;
}

std::string CharsetDecision(std::string_view body, std::string_view pageText,
                            std::string_view headerBlock) {
  std::string declared = DeclaredCharset(pageText);
  const char* converter = PageConverter(body, pageText, headerBlock);
  const bool utf8_as_gbk = converter != nullptr && std::string_view(converter) == "UTF-8" &&
                           !body.starts_with(kUtf8Bom);
  if (!declared.empty()) {
    if (declared == "gbk" || declared == "gb2312" ||
        (utf8_as_gbk && FindLabel(declared) && FindLabel(declared)->decoding == Decoding::kGbk)) {
      return utf8_as_gbk ? "UTF-8（网页声明 " + declared + "，内容是 UTF-8 中文）"
                         : declared + "（网页声明）";
    }
    const Label* label = FindLabel(declared);
    if (!label || label->decoding == Decoding::kUnknown) {
      return declared + "（网页声明，不认识，按 GBK 读）";
    }
    return declared + "（网页声明）";
  }
  if (body.starts_with(kUtf8Bom)) return "UTF-8（字节顺序标记）";
  if (body.starts_with(kUtf16LeBom)) return "UTF-16LE（字节顺序标记）";
  if (body.starts_with(kUtf16BeBom)) return "UTF-16BE（字节顺序标记）";
  std::string header = ContentTypeCharset(HeaderValue(headerBlock, "Content-Type"));
  if (const Label* label = FindLabel(header)) {
    if (utf8_as_gbk && label->decoding == Decoding::kGbk) {
      return "UTF-8（Content-Type 头为 " + header + "，内容是 UTF-8 中文）";
    }
    return header + "（Content-Type 头）";
  }
  if (IsMultiByteUtf8(body)) return "UTF-8（未声明，按内容判断）";
  return "GBK（未声明）";
}

}  // namespace marrowleaf
