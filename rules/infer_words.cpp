/*
 * Turns GBK text into one code per character and reads chapter titles from it. Characters is the
 * base step: Similarity compares two code lists by their longest common run, and ChapterNumber
 * scans the codes for a 第…章 style name, a leading number, or an English chapter word, using
 * ChineseNumber for written numerals. The tables of numerals and chapter words are built on first
 * use and kept for later calls. EscapeLiteral walks the same GBK character boundaries to escape
 * text for an expression.
 */
#include "rules/infer_words.h"

#include <algorithm>
#include <map>
#include <string>

#include "text/byte_text.h"
#include "text/gbk.h"
#include "text/html_text.h"

namespace marrowleaf::infer {

namespace {

// Chinese numerals (一 .. 九, 十, 百, 千, 万, 两, 零, 〇) as a number; -1 when the
// text holds none.
long ChineseNumber(const std::vector<unsigned>& chars, size_t from, size_t* end) {
  // The tables map each numeral's code to its value and each unit's code to its multiplier; they
  // are filled once, on the first call, by converting the UTF-8 literals to GBK.
  static std::map<unsigned, int> digits, units;
  static bool ready = false;
  if (!ready) {
    const char* digit_words[] = {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
    for (int d = 0; d < 10; ++d) digits[Characters(Utf8ToGbk(digit_words[d]))[0]] = d;
    digits[Characters(Utf8ToGbk("〇"))[0]] = 0;
    digits[Characters(Utf8ToGbk("两"))[0]] = 2;
    units[Characters(Utf8ToGbk("十"))[0]] = 10;
    units[Characters(Utf8ToGbk("百"))[0]] = 100;
    units[Characters(Utf8ToGbk("千"))[0]] = 1000;
    units[Characters(Utf8ToGbk("万"))[0]] = 10000;
    ready = true;
  }
  // section sums the units below 万, total holds the whole 万 groups, and digit is the pending digit
  // run or -1. Tracing 三百零五: 三 sets digit 3, 百 adds 300, 零 sets digit 0, 五 makes it 5, giving 305;
  // 一万二千 gives 10000 plus 2000.
  long total = 0, section = 0, digit = -1;
  size_t i = from;
  bool any = false;
  for (; i < chars.size(); ++i) {
    auto d = digits.find(chars[i]);
    if (d != digits.end()) {
      digit = digit >= 0 ? digit * 10 + d->second : d->second;  // 一二三 as 123
      any = true;
      continue;
    }
    auto u = units.find(chars[i]);
    if (u == units.end()) break;
    any = true;
    if (u->second == 10000) {
      total += (section + std::max(0L, digit)) * 10000;
      section = 0;
    } else {
      // A unit with no digit before it counts once, so 十二 is 10 + 2 = 12.
      section += (digit < 0 ? 1 : digit) * u->second;
    }
    digit = -1;
  }
  *end = i;
  // *end stops at the first character that is neither a numeral nor a unit; when nothing was read
  // it equals from and the result is -1.
  if (!any) return -1;
  return total + section + std::max(0L, digit);
}

// Codes of the chapter marker and of the unit words that may follow a chapter number, in the form
// Characters returns them.
struct ChapterWords {
  unsigned di = 0;  // 第
  std::vector<unsigned> units;  // 章 节 回 卷 集 话 篇
};

const ChapterWords& Words() {
  // Built once, on first use, by a static initializer.
  static const ChapterWords words = [] {
    ChapterWords w;
    w.di = Characters(Utf8ToGbk("第"))[0];
    for (const char* unit : {"章", "节", "回", "卷", "集", "话", "篇", "幕"}) {
      w.units.push_back(Characters(Utf8ToGbk(unit))[0]);
    }
    return w;
  }();
  return words;
}

}  // namespace

bool IsBlankText(std::string_view text) {
  return NonBlankCharacters(text) == 0;
}

std::vector<unsigned> Characters(std::string_view text) {
  std::vector<unsigned> chars;
  chars.reserve(text.size());
  // GbkCharLength decides whether a byte starts a one- or two-byte character; a two-byte one
  // becomes a single code with the lead byte high, so bytes 0x81 0x40 give 0x8140.
  for (size_t i = 0; i < text.size();) {
    size_t length = GbkCharLength(text, i);
    unsigned code = static_cast<unsigned char>(text[i]);
    if (length == 2) code = code << 8 | static_cast<unsigned char>(text[i + 1]);
    chars.push_back(code);
    i += length;
  }
  return chars;
}

size_t LongestCommonSubstring(const std::vector<unsigned>& a, const std::vector<unsigned>& b) {
  if (a.empty() || b.empty()) return 0;
  // Two rows of the table suffice: current[j] is the length of the common run ending at a[i-1] and
  // b[j-1], and column 0 stays 0. For abcd against xbcy the run bc gives 2.
  std::vector<size_t> previous(b.size() + 1, 0), current(b.size() + 1, 0);
  size_t best = 0;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      current[j] = a[i - 1] == b[j - 1] ? previous[j - 1] + 1 : 0;
      best = std::max(best, current[j]);
    }
    // After the swap the old row is reused, and every cell from 1 up is overwritten in the next
    // pass.
    std::swap(previous, current);
  }
  return best;
}

double Similarity(std::string_view a, std::string_view b) {
  std::vector<unsigned> ca = Characters(a), cb = Characters(b);
  size_t longer = std::max(ca.size(), cb.size());
  // Texts over 400 characters are not compared, which bounds the quadratic table at 160,000 steps.
  // For 第12章 against 第13章 the common run 第1 is 2 of 4 characters, giving 0.5.
  if (longer == 0 || ca.size() > 400 || cb.size() > 400) return 0;
  return static_cast<double>(LongestCommonSubstring(ca, cb)) / static_cast<double>(longer);
}

long ChapterNumber(std::string_view text, bool* chapterish) {
  *chapterish = false;
  std::vector<unsigned> chars = Characters(text);
  const ChapterWords& words = Words();
  // First form: 第, blanks as the code counts them, a number in ASCII digits or numerals, blanks,
  // then a chapter unit; a 第 that fails any step is skipped and the scan moves on to the next one.
  for (size_t i = 0; i < chars.size(); ++i) {
    if (chars[i] != words.di) continue;
    size_t j = i + 1;
    while (j < chars.size() && (chars[j] == ' ' || chars[j] == 0xA1A1)) ++j;
    long number = -1;
    size_t end = j;
    if (j < chars.size() && chars[j] < 0x80 && IsAsciiDigit(static_cast<char>(chars[j]))) {
      number = 0;
      while (end < chars.size() && chars[end] < 0x80 && IsAsciiDigit(static_cast<char>(chars[end]))) {
        // At 100000000 the next step gives 1000000009, which still fits a 32-bit long before min
        // brings it back, so long digit runs cannot overflow.
        number = std::min(number * 10 + static_cast<long>(chars[end] - '0'), 100000000L);
        ++end;
      }
    } else {
      number = ChineseNumber(chars, j, &end);
    }
    if (number < 0) continue;
    while (end < chars.size() && (chars[end] == ' ' || chars[end] == 0xA1A1)) ++end;
    if (end < chars.size() &&
        std::find(words.units.begin(), words.units.end(), chars[end]) != words.units.end()) {
      *chapterish = true;
      return number;
    }
  }
  // "12、", "12." or "12 " at the start; "Chapter 12".
  size_t i = 0;
  while (i < chars.size() && (chars[i] == ' ' || chars[i] == 0xA1A1)) ++i;
  if (i < chars.size() && chars[i] < 0x80 && IsAsciiDigit(static_cast<char>(chars[i]))) {
    long number = 0;
    while (i < chars.size() && chars[i] < 0x80 && IsAsciiDigit(static_cast<char>(chars[i]))) {
      number = std::min(number * 10 + static_cast<long>(chars[i] - '0'), 100000000L);
      ++i;
    }
    size_t end = i;
    while (end < chars.size() && (chars[end] == ' ' || chars[end] == 0xA1A1)) ++end;
    if (end == chars.size()) return number;  // a number alone: no chapter word, still a number
    // A separator right after the digits, an ASCII space included, marks a chapter name: 12. Foo
    // gives 12 with *chapterish set, while 12abc falls through to the English words.
    if (i < chars.size() && (chars[i] == 0xA1A2 || chars[i] == '.' || chars[i] == ' ' ||
                             chars[i] == 0xA3AE || chars[i] == ':' || chars[i] == 0xA3BA)) {
      *chapterish = true;
      return number;
    }
  }
  // Lowercasing lets Chapter 7 and CHAPTER 7 match alike; only the first place of each word is
  // tried.
  std::string lower = AsciiLower(text);
  for (std::string_view word : {"chapter", "episode"}) {
    size_t at = lower.find(word);
    if (at == std::string::npos) continue;
    size_t j = at + word.size();
    while (j < lower.size() && IsAsciiBlank(lower[j])) ++j;
    if (j < lower.size() && IsAsciiDigit(lower[j])) {
      *chapterish = true;
      long number = 0;
      while (j < lower.size() && IsAsciiDigit(lower[j])) {
        number = std::min(number * 10 + (lower[j] - '0'), 100000000L);
        ++j;
      }
      return number;
    }
  }
  return -1;
}

}  // namespace marrowleaf::infer

namespace marrowleaf::infer {

std::string EscapeLiteral(std::string_view text) {
  std::string out;
  // The loop steps by GBK character so that a trail byte of a two-byte character, which may equal
  // a byte such as a backslash, is never escaped; only one-byte characters are checked. For a.b
  // the result is a\.b.
  for (size_t i = 0; i < text.size();) {
    size_t length = GbkCharLength(text, i);
    if (length == 1 && (text[i] == '\r' || text[i] == '\n' || text[i] == '\t')) {
      out += text[i] == '\r' ? "\\r" : text[i] == '\n' ? "\\n" : "\\t";
    } else {
      if (length == 1 && std::string_view("\\^$.|?*+()[]{}").find(text[i]) != std::string_view::npos) {
        out += '\\';
      }
      out.append(text.substr(i, length));
    }
    i += length;
  }
  return out;
}

}  // namespace marrowleaf::infer
