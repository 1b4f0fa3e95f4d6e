#include "rules/rule_infer.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "download/chapter_link.h"
#include "regex/regex_engine.h"
#include "rules/html_tokens.h"
#include "text/byte_text.h"
#include "text/extract_between.h"
#include "text/gbk.h"
#include "web/url.h"

namespace marrowleaf {

namespace {

constexpr size_t kNpos = std::string_view::npos;

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlnum(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (Lower(text[i]) != prefix[i]) return false;
  }
  return true;
}

bool ContainsNoCase(std::string_view text, std::string_view word) {
  for (size_t i = 0; i + word.size() <= text.size(); ++i) {
    if (StartsWithNoCase(text.substr(i), word)) return true;
  }
  return false;
}

bool IsBlankText(std::string_view text) {
  return NonBlankCharacters(text) == 0;
}

// GBK text as character codes (a double-byte character is one code).
std::vector<unsigned> Characters(std::string_view text) {
  std::vector<unsigned> chars;
  chars.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t length = GbkCharLength(text, i);
    unsigned code = static_cast<unsigned char>(text[i]);
    if (length == 2) code = code << 8 | static_cast<unsigned char>(text[i + 1]);
    chars.push_back(code);
    i += length;
  }
  return chars;
}

// Length of the longest common substring (in characters).
size_t LongestCommonSubstring(const std::vector<unsigned>& a, const std::vector<unsigned>& b) {
  if (a.empty() || b.empty()) return 0;
  std::vector<size_t> previous(b.size() + 1, 0), current(b.size() + 1, 0);
  size_t best = 0;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      current[j] = a[i - 1] == b[j - 1] ? previous[j - 1] + 1 : 0;
      best = std::max(best, current[j]);
    }
    std::swap(previous, current);
  }
  return best;
}

// LCS over the longer length: 1 for the same text.
double Similarity(std::string_view a, std::string_view b) {
  std::vector<unsigned> ca = Characters(a), cb = Characters(b);
  size_t longer = std::max(ca.size(), cb.size());
  if (longer == 0 || ca.size() > 400 || cb.size() > 400) return 0;
  return static_cast<double>(LongestCommonSubstring(ca, cb)) / static_cast<double>(longer);
}

// Chinese numerals (一 .. 九, 十, 百, 千, 万, 两, 零, 〇) as a number; -1 when the
// text holds none.
long ChineseNumber(const std::vector<unsigned>& chars, size_t from, size_t* end) {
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
      section += (digit < 0 ? 1 : digit) * u->second;
    }
    digit = -1;
  }
  *end = i;
  if (!any) return -1;
  return total + section + std::max(0L, digit);
}

struct ChapterWords {
  unsigned di = 0;  // 第
  std::vector<unsigned> units;  // 章 节 回 卷 集 话 篇
};

const ChapterWords& Words() {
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

// The chapter number a link text or title shows ("第12章", "第十二回",
// "12、", "Chapter 12"), or -1. *chapterish says whether it looks like a
// chapter's name.
long ChapterNumber(std::string_view text, bool* chapterish) {
  *chapterish = false;
  std::vector<unsigned> chars = Characters(text);
  const ChapterWords& words = Words();
  for (size_t i = 0; i < chars.size(); ++i) {
    if (chars[i] != words.di) continue;
    size_t j = i + 1;
    while (j < chars.size() && (chars[j] == ' ' || chars[j] == 0xA1A1)) ++j;
    long number = -1;
    size_t end = j;
    if (j < chars.size() && chars[j] < 0x80 && IsDigit(static_cast<char>(chars[j]))) {
      number = 0;
      while (end < chars.size() && chars[end] < 0x80 && IsDigit(static_cast<char>(chars[end]))) {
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
  if (i < chars.size() && chars[i] < 0x80 && IsDigit(static_cast<char>(chars[i]))) {
    long number = 0;
    while (i < chars.size() && chars[i] < 0x80 && IsDigit(static_cast<char>(chars[i]))) {
      number = std::min(number * 10 + static_cast<long>(chars[i] - '0'), 100000000L);
      ++i;
    }
    if (i < chars.size() && (chars[i] == 0xA1A2 || chars[i] == '.' || chars[i] == ' ' ||
                             chars[i] == 0xA3AE || chars[i] == ':' || chars[i] == 0xA3BA)) {
      *chapterish = true;
      return number;
    }
  }
  std::string lower;
  for (char c : text) lower.push_back(Lower(c));
  for (std::string_view word : {"chapter", "episode"}) {
    size_t at = lower.find(word);
    if (at == std::string::npos) continue;
    size_t j = at + word.size();
    while (j < lower.size() && IsBlank(lower[j])) ++j;
    if (j < lower.size() && IsDigit(lower[j])) {
      *chapterish = true;
      long number = 0;
      while (j < lower.size() && IsDigit(lower[j])) {
        number = std::min(number * 10 + (lower[j] - '0'), 100000000L);
        ++j;
      }
      return number;
    }
  }
  return -1;
}

// ---------------------------------------------------------------------------
// Markers.

const std::string& RuleTailWord() {
  static const std::string word = Utf8ToGbk("|规则尾");
  return word;
}
const std::string& PlaceholderWord() {
  static const std::string word = Utf8ToGbk("#引号");
  return word;
}

// Can `literal` stand in a rule file as a marker that means itself?
bool UsableMarker(std::string_view literal) {
  if (literal.empty() || literal.size() > 200) return false;
  if (literal.find_first_of(std::string_view("\r\n\0", 3)) != kNpos) return false;
  if (literal.find(RuleTailWord()) != kNpos) return false;
  if (literal.find(PlaceholderWord()) != kNpos) return false;
  // Blanks at either end are easy to lose when a rule is copied by hand.
  return !IsBlank(literal.front()) && !IsBlank(literal.back());
}

bool HoldsDigit(std::string_view literal) {
  for (size_t i = 0; i < literal.size(); ++i) {
    if (!IsDigit(literal[i])) continue;
    // h1-h6 tag names are no counters.
    bool heading = i >= 2 && Lower(literal[i - 1]) == 'h' &&
                   (literal[i - 2] == '<' || literal[i - 2] == '/');
    if (!heading) return true;
  }
  return false;
}

// Lower is better.
double MarkerCost(std::string_view literal, int tokens, bool truncated) {
  double cost = static_cast<double>(literal.size());
  if (HoldsDigit(literal)) cost += 40;
  if (std::any_of(literal.begin(), literal.end(),
                  [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    cost += 60;
  }
  if (literal.find('\t') != kNpos || literal.find("  ") != kNpos) cost += 20;
  if (ContainsNoCase(literal, "id=")) cost -= 25;
  else if (ContainsNoCase(literal, "class=")) cost -= 15;
  if (literal.find("<!--") != kNpos) cost -= 10;
  if (tokens == 1 && literal.front() == '<' && literal.find(' ') == kNpos &&
      literal.find('=') == kNpos && literal.size() > 1 && literal[1] != '/' &&
      literal[1] != '!' && !truncated) {
    cost += 15;  // a lone bare start tag such as <p>
  }
  if (literal.front() != '<') cost += 10;
  if (truncated) cost += 2;
  cost += 15.0 * std::max(0, tokens - 1);
  return cost;
}

struct Marker {
  std::string literal;
  size_t begin = 0;  // where this occurrence starts on the page it was taken from
  double cost = 0;
};

bool ByCost(const Marker& a, const Marker& b) {
  if (a.cost != b.cost) return a.cost < b.cost;
  return a.literal < b.literal;
}

bool IsTagLike(const HtmlToken& token) {
  return token.kind == HtmlTokenKind::kStartTag || token.kind == HtmlTokenKind::kEndTag ||
         token.kind == HtmlTokenKind::kComment || token.kind == HtmlTokenKind::kDeclaration;
}

// Literals ending exactly at the token boundary `end` (the end of token
// `last`): 1-4 whole tokens starting at a tag, and the last start tag from
// each attribute on.
void HeadsEndingAt(const HtmlDocument& doc, int last, double extra, std::vector<Marker>& out,
                   bool text_start = false) {
  if (last < 0) return;
  const size_t end = doc.tokens[static_cast<size_t>(last)].end;
  for (int count = 1; count <= 4 && last - count + 1 >= 0; ++count) {
    const HtmlToken& first = doc.tokens[static_cast<size_t>(last - count + 1)];
    if (text_start && count > 1 && first.kind == HtmlTokenKind::kText &&
        !IsBlankText(doc.Bytes(first))) {
      // The last few characters of a text (a link's "next chapter") and the
      // tags after it.
      std::string_view text = doc.Bytes(first);
      size_t cut = 0;
      for (size_t i = 0; i < text.size(); i += GbkCharLength(text, i)) {
        if (IsBlank(text[i])) cut = i + 1;
      }
      std::vector<size_t> starts;
      for (size_t i = cut; i < text.size(); i += GbkCharLength(text, i)) starts.push_back(i);
      size_t from = starts.size() > 8 ? starts[starts.size() - 8] : (starts.empty() ? text.size() : starts.front());
      std::string_view literal = doc.Span(first.begin + from, end);
      if (from < text.size() && UsableMarker(literal)) {
        out.push_back({std::string(literal), first.begin + from,
                       MarkerCost(literal, count, false) + extra + 20});
      }
      break;
    }
    if (first.kind == HtmlTokenKind::kText && count > 1 && IsBlankText(doc.Bytes(first))) continue;
    if (!IsTagLike(first)) continue;
    std::string_view literal = doc.Span(first.begin, end);
    if (!UsableMarker(literal)) break;
    out.push_back({std::string(literal), first.begin, MarkerCost(literal, count, false) + extra});
  }
  const HtmlToken& tag = doc.tokens[static_cast<size_t>(last)];
  if (tag.kind == HtmlTokenKind::kStartTag) {
    for (const HtmlAttribute& attribute : tag.attributes) {
      std::string_view literal = doc.Span(attribute.begin, end);
      if (!UsableMarker(literal)) continue;
      out.push_back({std::string(literal), attribute.begin,
                     MarkerCost(literal, 1, true) + extra});
    }
  }
}

// Literals starting exactly at the start of token `first`: 1-3 whole tokens,
// and prefixes of the tag ("<script", "<div class=\"x\"").
void TailsStartingAt(const HtmlDocument& doc, int first, double extra, std::vector<Marker>& out) {
  if (first < 0 || first >= static_cast<int>(doc.tokens.size())) return;
  const HtmlToken& tag = doc.tokens[static_cast<size_t>(first)];
  if (!IsTagLike(tag)) return;
  const size_t begin = tag.begin;
  for (int count = 1; count <= 3 && first + count - 1 < static_cast<int>(doc.tokens.size());
       ++count) {
    const HtmlToken& last = doc.tokens[static_cast<size_t>(first + count - 1)];
    if (!IsTagLike(last)) continue;
    std::string_view literal = doc.Span(begin, last.end);
    if (!UsableMarker(literal)) break;
    out.push_back({std::string(literal), begin, MarkerCost(literal, count, false) + extra});
  }
  if (tag.kind == HtmlTokenKind::kStartTag) {
    std::string_view bare = doc.Span(begin, begin + 1 + tag.name.size());
    if (UsableMarker(bare)) out.push_back({std::string(bare), begin, MarkerCost(bare, 1, true) + extra});
    for (const HtmlAttribute& attribute : tag.attributes) {
      std::string_view literal = doc.Span(begin, attribute.end);
      if (!UsableMarker(literal) || attribute.end >= tag.end - 1) continue;
      out.push_back({std::string(literal), begin, MarkerCost(literal, 1, true) + extra});
    }
  }
}

// Index of the token that starts at `offset` (or the first after it).
int TokenAt(const HtmlDocument& doc, size_t offset) {
  auto it = std::lower_bound(doc.tokens.begin(), doc.tokens.end(), offset,
                             [](const HtmlToken& t, size_t o) { return t.begin < o; });
  return static_cast<int>(it - doc.tokens.begin());
}

// ---------------------------------------------------------------------------
// Catalog.

struct Link {
  int token = 0;          // the <a> start tag
  int element = -1;       // the <a> element
  size_t attr_begin = 0;  // href="..." as written
  size_t attr_end = 0;
  size_t value_begin = 0, value_end = 0;
  char quote = 0;
  std::string address;    // resolved
  std::string text;       // visible text (GBK)
  std::string key;        // URL shape
};

std::string UrlKey(std::string_view address) {
  size_t scheme_end = address.find("://");
  if (scheme_end == kNpos) return std::string(address);
  size_t host_end = address.find_first_of("/?#", scheme_end + 3);
  if (host_end == kNpos) host_end = address.size();
  std::string key(address.substr(scheme_end + 3, host_end - scheme_end - 3));
  size_t path_end = address.find_first_of("?#", host_end);
  if (path_end == kNpos) path_end = address.size();
  std::string_view path = address.substr(host_end, path_end - host_end);
  size_t slash = path.rfind('/');
  std::string_view dir = slash == kNpos ? std::string_view() : path.substr(0, slash + 1);
  std::string_view last = slash == kNpos ? path : path.substr(slash + 1);
  key += '|';
  for (size_t i = 0; i < dir.size(); ++i) {
    if (IsDigit(dir[i])) {
      key += '#';
      while (i + 1 < dir.size() && IsDigit(dir[i + 1])) ++i;
    } else {
      key += dir[i];
    }
  }
  key += '|';
  size_t dot = last.rfind('.');
  key += dot == kNpos ? std::string("-") : std::string(last.substr(dot));
  key += last.empty() ? "|empty" : "|named";
  if (path_end < address.size() && address[path_end] == '?') {
    std::string_view query = address.substr(path_end + 1);
    std::vector<std::string> names;
    for (size_t i = 0; i <= query.size();) {
      size_t amp = query.find('&', i);
      if (amp == kNpos) amp = query.size();
      std::string_view pair = query.substr(i, amp - i);
      names.emplace_back(pair.substr(0, pair.find('=')));
      i = amp + 1;
    }
    std::sort(names.begin(), names.end());
    key += "|?";
    for (const std::string& name : names) key += name + "&";
  }
  return key;
}

std::string Signature(const HtmlDocument& doc, int element) {
  std::string signature;
  int e = doc.elements[static_cast<size_t>(element)].parent;
  for (int level = 0; level < 3 && e >= 0; ++level) {
    const HtmlElement& el = doc.elements[static_cast<size_t>(e)];
    signature += el.name;
    std::string_view cls =
        doc.AttributeValue(doc.tokens[static_cast<size_t>(el.start_token)], "class");
    if (!cls.empty()) signature += "." + std::string(cls);
    signature += '/';
    e = el.parent;
  }
  return signature;
}

std::vector<Link> CollectLinks(const HtmlDocument& doc, std::string_view catalog_address) {
  std::vector<Link> links;
  for (size_t t = 0; t < doc.tokens.size(); ++t) {
    const HtmlToken& token = doc.tokens[t];
    if (token.kind != HtmlTokenKind::kStartTag || token.name != "a") continue;
    const HtmlAttribute* href = HtmlDocument::FindAttribute(token, "href");
    if (!href || href->value_end <= href->value_begin) continue;
    std::string_view value = doc.Span(href->value_begin, href->value_end);
    size_t lead = 0;
    while (lead < value.size() && IsBlank(value[lead])) ++lead;
    value.remove_prefix(lead);
    if (value.empty() || value.front() == '#' || StartsWithNoCase(value, "javascript:") ||
        StartsWithNoCase(value, "mailto:")) {
      continue;
    }
    Link link;
    link.token = static_cast<int>(t);
    link.element = token.element;
    link.attr_begin = href->begin;
    link.attr_end = href->end;
    link.value_begin = href->value_begin;
    link.value_end = href->value_end;
    link.quote = href->quote;
    link.address = ChapterAddress(catalog_address, doc.Span(href->begin, href->end));
    if (link.address.empty()) continue;
    const HtmlElement& a = doc.elements[static_cast<size_t>(link.element)];
    if (doc.InnerEnd(link.element) - doc.InnerBegin(link.element) <= 4096) {
      link.text = VisibleText(doc, a.start_token + 1, a.last_token);
    }
    link.key = UrlKey(link.address);
    links.push_back(std::move(link));
  }
  return links;
}

struct ListCandidate {
  std::string key;
  int container = -1;
  std::vector<size_t> links;  // indexes into the page's links, in order
  double score = 0;
  double chapterish = 0;
  double increasing = 0;
  size_t distinct = 0;
};

// Does every address hold a number of three or more digits that the
// catalog's path holds too (the book's number)?
bool SharesBookNumber(const std::vector<Link>& links, const std::vector<size_t>& list,
                      std::string_view catalog_address) {
  std::string host, path;
  if (!AddressHostAndPath(catalog_address, &host, &path)) return false;
  std::vector<std::string> numbers;
  for (size_t i = 0; i < path.size();) {
    if (!IsDigit(path[i])) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < path.size() && IsDigit(path[j])) ++j;
    if (j - i >= 3) numbers.push_back(path.substr(i, j - i));
    i = j;
  }
  for (const std::string& number : numbers) {
    if (std::all_of(list.begin(), list.end(), [&](size_t k) {
          return links[k].address.find(number) != std::string::npos;
        })) {
      return true;
    }
  }
  return false;
}

void ScoreCandidate(const HtmlDocument& doc, const std::vector<Link>& links,
                    std::string_view catalog_address, ListCandidate& c) {
  std::set<std::string_view> distinct;
  int chapterish = 0, empty = 0, pairs = 0, rising = 0;
  long previous = -1;
  for (size_t k : c.links) {
    distinct.insert(links[k].address);
    bool looks = false;
    long number = ChapterNumber(links[k].text, &looks);
    if (looks) ++chapterish;
    if (links[k].text.empty()) ++empty;
    if (number >= 0) {
      if (previous >= 0) {
        ++pairs;
        if (number > previous) ++rising;
      }
      previous = number;
    }
  }
  size_t in_container = 0;
  size_t begin = c.container >= 0 ? doc.elements[static_cast<size_t>(c.container)].start_token : 0;
  size_t end = c.container >= 0 ? doc.elements[static_cast<size_t>(c.container)].last_token
                                : doc.tokens.size();
  for (const Link& link : links) {
    if (static_cast<size_t>(link.token) > begin && static_cast<size_t>(link.token) <= end) {
      ++in_container;
    }
  }
  // Rising numbers in the addresses (the last run of digits) count too.
  int address_pairs = 0, address_rising = 0;
  long previous_id = -1;
  for (size_t k : c.links) {
    std::string_view address = links[k].address;
    size_t last_digit = address.find_last_of("0123456789");
    if (last_digit == kNpos) continue;
    size_t first_digit = last_digit;
    while (first_digit > 0 && IsDigit(address[first_digit - 1]) && last_digit - first_digit < 15) {
      --first_digit;
    }
    long id = std::stol(std::string(address.substr(first_digit, last_digit - first_digit + 1)));
    if (previous_id >= 0) {
      ++address_pairs;
      if (id > previous_id) ++address_rising;
    }
    previous_id = id;
  }
  const double n = static_cast<double>(c.links.size());
  c.distinct = distinct.size();
  c.chapterish = chapterish / n;
  c.increasing = std::max(pairs > 0 ? static_cast<double>(rising) / pairs : 0,
                          address_pairs > 0 ? static_cast<double>(address_rising) / address_pairs : 0);
  double tightness = in_container > 0 ? n / static_cast<double>(in_container) : 1;
  c.score = std::sqrt(static_cast<double>(distinct.size())) * (0.15 + c.chapterish) *
            (0.3 + 0.7 * std::min(1.0, tightness)) * (1 - empty / n);
  if (SharesBookNumber(links, c.links, catalog_address)) c.score *= 1.5;
}

// Drops a leading run of links that come again later (a "latest chapters"
// block), and a trailing run that came before.
void DropRepeatedRuns(const std::vector<Link>& links, std::vector<size_t>& list) {
  std::unordered_map<std::string_view, int> count;
  for (size_t k : list) ++count[links[k].address];
  size_t front = 0;
  while (front < list.size() && count[links[list[front]].address] > 1) {
    --count[links[list[front]].address];
    ++front;
  }
  size_t back = list.size();
  while (back > front && count[links[list[back - 1]].address] > 1) {
    --count[links[list[back - 1]].address];
    --back;
  }
  list = std::vector<size_t>(list.begin() + static_cast<long>(front),
                             list.begin() + static_cast<long>(back));
}

std::string EscapeLiteral(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    size_t length = GbkCharLength(text, i);
    if (length == 1 && std::string_view("\\^$.|?*+()[]{}").find(text[i]) != kNpos) out += '\\';
    out.append(text.substr(i, length));
    i += length;
  }
  return out;
}

// The link expression for the list's href attributes.
std::string LinkPattern(std::string_view page, const std::vector<Link>& links,
                        const std::vector<size_t>& list) {
  std::vector<std::string_view> leads, values;
  bool same_quote = true;
  char quote = links[list.front()].quote;
  for (size_t k : list) {
    const Link& link = links[k];
    leads.push_back(page.substr(link.attr_begin, link.value_begin - link.attr_begin));
    values.push_back(page.substr(link.value_begin, link.value_end - link.value_begin));
    if (link.quote != quote) same_quote = false;
  }
  bool same_lead = std::all_of(leads.begin(), leads.end(),
                               [&](std::string_view l) { return l == leads.front(); });
  // Common prefix, at whole characters, cut back after its last punctuation.
  std::string_view first = values.front();
  size_t prefix = 0, cut = 0;
  for (size_t i = 0; i < first.size();) {
    size_t length = GbkCharLength(first, i);
    bool all = std::all_of(values.begin(), values.end(), [&](std::string_view v) {
      return v.size() >= i + length && v.compare(i, length, first.substr(i, length)) == 0;
    });
    if (!all) break;
    i += length;
    prefix = i;
    if (length == 1 && !IsAlnum(first[i - 1])) cut = i;
  }
  prefix = cut;
  size_t shortest = first.size();
  for (std::string_view v : values) shortest = std::min(shortest, v.size());
  // Common suffix, cut forward to a punctuation byte that cannot be a trail byte.
  size_t suffix = 0;
  while (suffix < shortest - std::min(shortest, prefix)) {
    char c = first[first.size() - 1 - suffix];
    bool all = std::all_of(values.begin(), values.end(),
                           [&](std::string_view v) { return v[v.size() - 1 - suffix] == c; });
    if (!all) break;
    ++suffix;
  }
  size_t keep = 0;
  for (size_t s = suffix; s > 0; --s) {
    char c = first[first.size() - s];
    if (static_cast<unsigned char>(c) < 0x40 && !IsAlnum(c)) {
      keep = s;
      break;
    }
  }
  suffix = keep;
  bool digits = true, word = true, dash = true, any_empty = false;
  for (std::string_view v : values) {
    std::string_view middle = v.substr(prefix, v.size() - prefix - suffix);
    if (middle.empty()) any_empty = true;
    for (char c : middle) {
      if (!IsDigit(c)) digits = false;
      if (!IsAlnum(c) && c != '_') word = false;
      if (!IsAlnum(c) && c != '_' && c != '-') dash = false;
    }
  }
  std::string middle;
  if (digits) middle = "\\d";
  else if (word) middle = "\\w";
  else if (dash) middle = "[\\w-]";
  else if (same_quote && quote != 0) middle = std::string("[^") + quote + "<>\\s]";
  else middle = "[^\"'<>\\s]";
  middle += any_empty ? "*" : "+";
  std::string pattern;
  if (same_lead) {
    pattern = EscapeLiteral(leads.front());
  } else {
    pattern = "href\\s*=\\s*";
    if (same_quote && quote != 0) pattern += quote;
    else pattern += "[\"']?";
  }
  pattern += EscapeLiteral(first.substr(0, prefix)) + middle +
             EscapeLiteral(first.substr(first.size() - suffix));
  if (same_lead && quote != 0 && same_quote) pattern += quote;
  else if (!same_lead && same_quote && quote != 0) pattern += quote;
  return pattern;
}

struct RegionCheck {
  std::vector<size_t> match_begins;  // every match of the expression on the page
  size_t list_first = 0, list_last_end = 0, list_size = 0;

  size_t CountIn(size_t begin, size_t end) const {
    auto a = std::lower_bound(match_begins.begin(), match_begins.end(), begin);
    auto b = std::lower_bound(match_begins.begin(), match_begins.end(), end);
    return static_cast<size_t>(b - a);
  }
  // Does the region [begin, end) hold exactly the list's matches?
  bool Exact(size_t begin, size_t end) const {
    return begin <= list_first && end >= list_last_end && CountIn(begin, end) == list_size;
  }
};

// Shortest literals in [gap_begin, gap_end) that start at a token and whose
// first occurrence on the page is there (the head of last resort).
void GapHeads(const HtmlDocument& doc, size_t gap_begin, size_t gap_end, std::vector<Marker>& out) {
  if (gap_end <= gap_begin) return;
  int first = TokenAt(doc, gap_begin);
  int found = 0;
  for (int t = first; t < static_cast<int>(doc.tokens.size()) && found < 6; ++t) {
    const HtmlToken& token = doc.tokens[static_cast<size_t>(t)];
    if (token.begin >= gap_end) break;
    if (token.kind == HtmlTokenKind::kRawText) continue;
    size_t start = token.begin;
    if (token.kind == HtmlTokenKind::kText) {
      while (start < token.end && IsBlank(doc.page[start])) ++start;
    }
    size_t room = std::min<size_t>(gap_end - start, 60);
    if (start >= gap_end || room < 2) continue;
    auto first_here = [&](size_t length) {
      return doc.page.find(doc.page.substr(start, length)) == start;
    };
    if (!first_here(room)) continue;
    size_t low = 1, high = room;  // first_here(high) holds
    while (low < high) {
      size_t mid = (low + high) / 2;
      if (first_here(mid)) high = mid;
      else low = mid + 1;
    }
    // Whole characters only.
    size_t length = 0;
    while (length < high) length += GbkCharLength(doc.page, start + length);
    std::string_view literal = doc.page.substr(start, length);
    if (!UsableMarker(literal)) continue;
    out.push_back({std::string(literal), start, MarkerCost(literal, 1, true) + 30});
    ++found;
  }
}

struct RegionChoice {
  bool ok = false;
  std::string head, tail;
};

RegionChoice ChooseRegion(const HtmlDocument& doc, const std::vector<Link>& links,
                          const ListCandidate& list, const RegionCheck& check,
                          std::string_view pattern, const std::vector<std::string>& expected) {
  std::string_view page = doc.page;
  const Link& first_link = links[list.links.front()];
  const Link& last_link = links[list.links.back()];
  std::vector<Marker> heads, tails;
  // The container's start tag and its ancestors'.
  int level = 0;
  for (int e = list.container; e >= 0; e = doc.elements[static_cast<size_t>(e)].parent, ++level) {
    const HtmlElement& el = doc.elements[static_cast<size_t>(e)];
    std::vector<Marker> found;
    HeadsEndingAt(doc, el.start_token, 8.0 * level, found);
    for (Marker& m : found) {
      // Only the tag itself (and its attribute-prefix forms) from here.
      if (m.begin >= doc.tokens[static_cast<size_t>(el.start_token)].begin) heads.push_back(m);
    }
    const HtmlToken& tag = doc.tokens[static_cast<size_t>(el.start_token)];
    for (const HtmlAttribute& attribute : tag.attributes) {
      std::string_view literal = page.substr(tag.begin, attribute.end - tag.begin);
      if (UsableMarker(literal) && attribute.end < tag.end - 1) {
        heads.push_back({std::string(literal), tag.begin, MarkerCost(literal, 1, true) + 8.0 * level});
      }
    }
    if (level > 6) break;
  }
  // Tokens just before the first link.
  for (int t = first_link.token - 1; t >= 0 && t >= first_link.token - 3; --t) {
    HeadsEndingAt(doc, t, 10, heads);
  }
  {
    std::vector<Marker> found;
    HeadsEndingAt(doc, first_link.token - 1, 10, found);
    for (Marker& m : found) heads.push_back(m);
  }
  // Last resort: the gap before the first link, after any earlier match.
  {
    auto it = std::lower_bound(check.match_begins.begin(), check.match_begins.end(),
                               first_link.attr_begin);
    size_t gap_begin = it == check.match_begins.begin() ? 0 : *(it - 1) + 1;
    gap_begin = std::max(gap_begin, first_link.attr_begin > 2048 ? first_link.attr_begin - 2048 : 0);
    GapHeads(doc, gap_begin, doc.tokens[static_cast<size_t>(first_link.token)].begin, heads);
  }
  std::sort(heads.begin(), heads.end(), ByCost);

  // Tails: from the last link up to 40 tokens after the container's end.
  int end_token = list.container >= 0
                      ? doc.elements[static_cast<size_t>(list.container)].last_token + 1
                      : static_cast<int>(doc.tokens.size()) - 1;
  int container_end_tag =
      list.container >= 0 ? doc.elements[static_cast<size_t>(list.container)].end_token : -1;
  int limit = std::min(static_cast<int>(doc.tokens.size()) - 1, end_token + 40);
  for (int t = last_link.token + 1; t <= limit; ++t) {
    const HtmlToken& token = doc.tokens[static_cast<size_t>(t)];
    if (!IsTagLike(token)) continue;
    double extra = 2.0 * (t - last_link.token) / 4.0;
    if (t == container_end_tag) extra -= 20;
    else if (t > end_token && token.kind == HtmlTokenKind::kStartTag) extra -= 10;
    TailsStartingAt(doc, t, extra, tails);
  }
  std::sort(tails.begin(), tails.end(), ByCost);
  if (heads.size() > 40) heads.resize(40);
  if (tails.size() > 60) tails.resize(60);

  int verified = 0;
  std::set<std::string> tried_heads;
  for (const Marker& head : heads) {
    if (!tried_heads.insert(head.literal).second) continue;
    size_t at = page.find(head.literal);
    if (at == kNpos) continue;
    size_t region_begin = at + head.literal.size();
    if (region_begin > first_link.attr_begin) continue;
    if (check.CountIn(region_begin, first_link.attr_begin) != 0) continue;
    for (const Marker& tail : tails) {
      size_t end = page.find(tail.literal, region_begin);
      if (end == kNpos || !check.Exact(region_begin, end)) continue;
      // The worker's own catalog step must give the same addresses.
      if (++verified > 12) return {};
      ChapterLinksResult found = ChapterLinks(page, head.literal, tail.literal, pattern);
      if (found.failure != ChapterLinksResult::Failure::kNone ||
          found.links.size() != expected.size()) {
        continue;
      }
      return {true, head.literal, tail.literal};
    }
  }
  return {};
}

bool LooksLikeMarkup(std::string_view page) {
  size_t probe = std::min<size_t>(page.size(), 4096);
  std::string_view head = page.substr(0, probe);
  return head.find('<') != kNpos;
}

}  // namespace

CatalogInference InferCatalog(std::string_view page, std::string_view catalogAddress,
                              std::string_view titleHint) {
  CatalogInference result;
  auto fail = [&](std::string why) {
    result.ok = false;
    result.failure = std::move(why);
    return result;
  };
  if (page.empty()) return fail("the catalog page is empty");
  if (page.size() > kMaxInferPageBytes) return fail("the catalog page is too large to read");
  if (!LooksLikeMarkup(page)) return fail("the catalog page is not HTML");
  HtmlDocument doc = ParseHtml(page);
  std::vector<Link> links = CollectLinks(doc, catalogAddress);
  if (links.empty()) return fail("no links on the page");
  if (doc.page.find("<base ") != kNpos || doc.page.find("<BASE ") != kNpos) {
    result.notes.push_back("the page has a <base href>; links are resolved against the catalog "
                           "address");
  }

  // Candidates: links of one URL shape under one DOM signature, widened to
  // every link of that shape in their common container.
  std::map<std::string, std::vector<size_t>> by_key;
  for (size_t k = 0; k < links.size(); ++k) by_key[links[k].key].push_back(k);
  std::vector<ListCandidate> candidates;
  std::set<std::pair<std::string, int>> seen;
  for (const auto& [key, members] : by_key) {
    if (members.size() < 2) continue;
    std::map<std::string, std::vector<size_t>> by_signature;
    for (size_t k : members) by_signature[Signature(doc, links[k].element)].push_back(k);
    for (const auto& [signature, group] : by_signature) {
      if (group.size() < 2) continue;
      int container = links[group.front()].element;
      for (size_t k : group) container = doc.CommonAncestor(container, links[k].element);
      if (!seen.insert({key, container}).second) continue;
      ListCandidate c;
      c.key = key;
      c.container = container;
      for (size_t k : members) {
        if (container < 0 || doc.Contains(container, links[k].element)) c.links.push_back(k);
      }
      DropRepeatedRuns(links, c.links);
      if (c.links.size() < 2) continue;
      ScoreCandidate(doc, links, catalogAddress, c);
      if (!titleHint.empty()) {
        for (size_t i = 0; i < c.links.size(); ++i) {
          if (Similarity(links[c.links[i]].text, titleHint) >= 0.6) {
            c.links.erase(c.links.begin(), c.links.begin() + static_cast<long>(i));
            c.score *= 5;
            c.chapterish = 1;  // the user named a chapter of this list
            break;
          }
        }
      }
      candidates.push_back(std::move(c));
    }
  }
  if (candidates.empty()) return fail("no list of links found on the page");
  std::sort(candidates.begin(), candidates.end(),
            [](const ListCandidate& a, const ListCandidate& b) { return a.score > b.score; });
  const ListCandidate& best = candidates.front();
  // The runner-up: the best list that is not mostly the same links.
  double second = 0;
  std::unordered_set<std::string_view> best_addresses;
  for (size_t k : best.links) best_addresses.insert(links[k].address);
  for (size_t i = 1; i < candidates.size(); ++i) {
    size_t shared = 0;
    for (size_t k : candidates[i].links) shared += best_addresses.count(links[k].address);
    if (shared * 2 >= candidates[i].links.size()) continue;
    second = candidates[i].score;
    break;
  }
  result.margin = second > 0 ? best.score / second : 10;
  if (result.margin < 1.25) {
    return fail("several link lists of similar size; give the first chapter's title with "
                "--title");
  }
  if (best.distinct < 2) return fail("the chapter list has fewer than two chapters");

  // The link expression, checked over the whole page.
  std::string pattern = LinkPattern(page, links, best.links);
  std::string error;
  std::unique_ptr<CompiledRegex> regex =
      CompiledRegex::Compile(pattern, {.ignoreCase = false, .multiline = false, .global = true},
                             &error);
  if (!regex) return fail("the link expression did not compile: " + GbkToUtf8(error));
  RegionCheck check;
  std::vector<RegexMatch> matches = regex->FindAll(page);
  check.match_begins.reserve(matches.size());
  for (const RegexMatch& m : matches) check.match_begins.push_back(m.byteOffset);
  std::vector<std::string> expected;
  for (size_t k : best.links) {
    const Link& link = links[k];
    if (!std::binary_search(check.match_begins.begin(), check.match_begins.end(),
                            link.attr_begin)) {
      return fail("the link expression misses links of the list");
    }
    expected.push_back(link.address);
  }
  matches.clear();
  check.list_first = links[best.links.front()].attr_begin;
  check.list_last_end = links[best.links.back()].attr_end;
  check.list_size = best.links.size();

  RegionChoice region = ChooseRegion(doc, links, best, check, pattern, expected);
  if (!region.ok) return fail("no head and tail cut exactly the chapter list");
  // The worker's own step gives the list's links: the same attribute bytes
  // (hence the same address), or else the same address.
  ChapterLinksResult found = ChapterLinks(page, region.head, region.tail, pattern);
  if (found.links.size() != expected.size()) return fail("the region holds other links");
  for (size_t i = 0; i < found.links.size(); ++i) {
    const Link& link = links[best.links[i]];
    if (found.links[i] != page.substr(link.attr_begin, link.attr_end - link.attr_begin) &&
        ChapterAddress(catalogAddress, found.links[i]) != expected[i]) {
      return fail("the link expression gives other addresses than the list");
    }
  }
  result.ok = true;
  result.head = region.head;
  result.tail = region.tail;
  result.pattern = pattern;
  result.addresses = std::move(expected);
  for (size_t k : best.links) result.link_texts.push_back(links[k].text);
  const double n = static_cast<double>(best.links.size());
  result.confidence = 0.35 * std::min(1.0, best.chapterish / 0.6) +
                      0.25 * std::min(1.0, (result.margin - 1) / 2) +
                      0.2 * std::min(1.0, n / 20) + 0.2 * best.increasing;
  return result;
}

// ---------------------------------------------------------------------------
// Chapters.

namespace {

struct PageAnalysis {
  bool ok = false;
  std::string failure;
  HtmlDocument doc;
  int box = -1;
  size_t text_begin = 0, text_end = 0;
  int prose = 0;
  double coverage = 0;
  int title_element = -1;
  size_t title_begin = 0, title_end = 0;
  double title_score = 0;
  bool title_from_page_title = false;  // no title element: the <title>'s first part
  std::string title_separator, title_tag;
};

// 0-based position of `needle` in `text` on a character boundary, or npos.
size_t FindText(std::string_view text, std::string_view needle) {
  for (size_t i = 0; i + needle.size() <= text.size(); i += GbkCharLength(text, i)) {
    if (text.compare(i, needle.size(), needle) == 0) return i;
  }
  return kNpos;
}

// Elements whose text is no prose and no title.
std::vector<char> ExcludedElements(const HtmlDocument& doc) {
  std::vector<char> excluded(doc.elements.size(), 0);
  for (size_t e = 0; e < doc.elements.size(); ++e) {
    const HtmlElement& el = doc.elements[e];
    bool self = el.name == "a" || el.name == "select" || el.name == "option" ||
                el.name == "textarea" || el.name == "button" || el.name == "head" ||
                el.name == "title" || el.name == "script" || el.name == "style" ||
                el.name == "noscript";
    excluded[e] = self || (el.parent >= 0 && excluded[static_cast<size_t>(el.parent)]);
  }
  return excluded;
}

void FindChapterText(PageAnalysis& a) {
  const HtmlDocument& doc = a.doc;
  std::vector<char> excluded = ExcludedElements(doc);
  std::vector<int> weight(doc.tokens.size(), 0);
  std::unordered_map<int, long> by_owner;
  for (size_t t = 0; t < doc.tokens.size(); ++t) {
    const HtmlToken& token = doc.tokens[t];
    if (token.kind != HtmlTokenKind::kText) continue;
    if (token.element >= 0 && excluded[static_cast<size_t>(token.element)]) continue;
    weight[t] = NonBlankCharacters(doc.Bytes(token));
    if (weight[t] > 0) by_owner[doc.Owner(token.element)] += weight[t];
  }
  long best = 0;
  for (const auto& [owner, w] : by_owner) {
    if (owner >= 0 && (w > best || (w == best && owner < a.box))) {
      best = w;
      a.box = owner;
    }
  }
  if (a.box < 0 || best == 0) {
    a.failure = "no text on the chapter page";
    return;
  }
  const HtmlElement& box = doc.elements[static_cast<size_t>(a.box)];
  // Segments of the box's own text between barriers.
  struct Segment {
    int first = -1, last = -1;
    long weight = 0;
    int breaks = 0;  // <br> and <p> tags: paragraphs of prose
  };
  std::vector<Segment> segments;
  Segment current;
  auto close_segment = [&]() {
    if (current.first >= 0) segments.push_back(current);
    current = Segment();
  };
  int last_inside = box.end_token >= 0 ? box.end_token - 1 : box.last_token;
  for (int t = box.start_token + 1; t <= last_inside; ++t) {
    const HtmlToken& token = doc.tokens[static_cast<size_t>(t)];
    bool barrier = true;
    if (token.kind == HtmlTokenKind::kText) {
      barrier = (token.element >= 0 && excluded[static_cast<size_t>(token.element)]) ||
                doc.Owner(token.element) != a.box;
    } else if (token.kind == HtmlTokenKind::kStartTag || token.kind == HtmlTokenKind::kEndTag) {
      if (IsInlineTagName(token.name) && token.name != "a") {
        int e = token.element;
        int parent = e >= 0 ? (token.kind == HtmlTokenKind::kStartTag
                                   ? doc.elements[static_cast<size_t>(e)].parent
                                   : doc.elements[static_cast<size_t>(e)].parent)
                            : -1;
        barrier = e >= 0 && doc.Owner(parent) != a.box;
        if (e >= 0 && excluded[static_cast<size_t>(e)]) barrier = true;
      }
    }
    if (barrier) {
      close_segment();
      continue;
    }
    if (current.first < 0) current.first = t;
    current.last = t;
    current.weight += weight[static_cast<size_t>(t)];
    if (token.name == "br" || token.name == "p") ++current.breaks;
  }
  close_segment();
  if (segments.empty()) {
    a.failure = "no text on the chapter page";
    return;
  }
  size_t heaviest = 0;
  for (size_t s = 1; s < segments.size(); ++s) {
    if (segments[s].weight > segments[heaviest].weight) heaviest = s;
  }
  size_t from = heaviest, to = heaviest;
  long joined = segments[heaviest].weight;
  // A neighbour joins when it weighs enough, or when it is a paragraph of
  // prose itself (a short first paragraph before an advertisement).
  auto worth = [&](const Segment& segment, long need) {
    if (segment.weight >= need) return segment.weight;
    if (segment.weight >= 20 && segment.breaks > 0) return need;
    return -1L;
  };
  for (;;) {
    long need = std::max<long>(50, static_cast<long>(0.15 * static_cast<double>(joined)));
    long left = from > 0 ? worth(segments[from - 1], need) : -1;
    long right = to + 1 < segments.size() ? worth(segments[to + 1], need) : -1;
    if (left >= need && left >= right) {
      --from;
      joined += segments[from].weight;
    } else if (right >= need) {
      ++to;
      joined += segments[to].weight;
    } else if (left >= need) {
      --from;
      joined += segments[from].weight;
    } else {
      break;
    }
  }
  a.text_begin = doc.tokens[static_cast<size_t>(segments[from].first)].begin;
  a.text_end = doc.tokens[static_cast<size_t>(segments[to].last)].end;
  a.prose = static_cast<int>(joined);
  a.coverage = static_cast<double>(joined) / static_cast<double>(best);
  a.ok = true;
}

std::string PageTitle(const HtmlDocument& doc) {
  for (size_t t = 0; t + 1 < doc.tokens.size(); ++t) {
    const HtmlToken& token = doc.tokens[t];
    if (token.kind == HtmlTokenKind::kStartTag && token.name == "title") {
      const HtmlToken& next = doc.tokens[t + 1];
      if (next.kind == HtmlTokenKind::kRawText) return VisibleText(doc.Bytes(next));
      return "";
    }
  }
  return "";
}

void FindTitle(PageAnalysis& a, std::string_view hint) {
  const HtmlDocument& doc = a.doc;
  std::vector<char> excluded = ExcludedElements(doc);
  std::string page_title = PageTitle(doc);
  std::vector<unsigned> page_title_chars = Characters(page_title);
  std::vector<unsigned> hint_chars = Characters(hint);
  double best = -1e9;
  for (size_t e = 0; e < doc.elements.size(); ++e) {
    const HtmlElement& el = doc.elements[e];
    if (excluded[e] || el.end_token < 0) continue;
    size_t outer_end = doc.OuterEnd(static_cast<int>(e));
    if (outer_end > a.text_begin) continue;
    size_t inner_begin = doc.InnerBegin(static_cast<int>(e));
    size_t inner_end = doc.InnerEnd(static_cast<int>(e));
    if (inner_end <= inner_begin || inner_end - inner_begin > 1500) continue;
    if (IsInlineTagName(el.name) && el.name != "p" && el.name != "span" && el.name != "b" &&
        el.name != "strong" && el.name != "font") {
      continue;
    }
    std::string text = VisibleText(doc.Span(inner_begin, inner_end));
    std::vector<unsigned> chars = Characters(text);
    if (chars.size() < 2 || chars.size() > 100) continue;
    // Link text share.
    size_t link_chars = 0;
    for (int t = el.start_token + 1; t < el.end_token; ++t) {
      const HtmlToken& token = doc.tokens[static_cast<size_t>(t)];
      if (token.kind == HtmlTokenKind::kText && token.element >= 0 &&
          excluded[static_cast<size_t>(token.element)]) {
        link_chars += static_cast<size_t>(NonBlankCharacters(doc.Bytes(token)));
      }
    }
    if (link_chars * 2 >= chars.size()) continue;
    double score = 0;
    if (!hint_chars.empty()) {
      score += 6.0 * static_cast<double>(LongestCommonSubstring(chars, hint_chars)) /
               static_cast<double>(std::max(chars.size(), hint_chars.size()));
    }
    bool chapterish = false;
    ChapterNumber(text, &chapterish);
    if (chapterish) score += 3;
    size_t shared = LongestCommonSubstring(chars, page_title_chars);
    if (shared >= 4) score += 3.0 * static_cast<double>(shared) / static_cast<double>(chars.size());
    if (el.name == "h1") score += 2.5;
    else if (el.name == "h2" || el.name == "h3") score += 2;
    else if (el.name.size() == 2 && el.name[0] == 'h' && el.name[1] >= '4' && el.name[1] <= '6') score += 1;
    const HtmlToken& tag = doc.tokens[static_cast<size_t>(el.start_token)];
    std::string names = std::string(doc.AttributeValue(tag, "class")) + " " +
                        std::string(doc.AttributeValue(tag, "id"));
    for (std::string_view word : {"title", "name", "chapter", "bookname"}) {
      if (ContainsNoCase(names, word)) {
        score += 1.5;
        break;
      }
    }
    score -= std::min(2.0, static_cast<double>(a.text_begin - outer_end) / 5000.0);
    score += 0.01 * el.depth;
    if (score > best) {
      best = score;
      a.title_element = static_cast<int>(e);
      a.title_begin = inner_begin;
      a.title_end = inner_end;
    }
  }
  a.title_score = best;
}

// Separators between a chapter's title and the book's or site's name in a
// page's <title>.
constexpr std::string_view kTitleSeparators[] = {"_", " - ", "|", " -", "-"};

// No title element: the page's <title> up to its first separator.
bool PageTitleRegion(PageAnalysis& a) {
  const HtmlDocument& doc = a.doc;
  for (size_t t = 0; t + 1 < doc.tokens.size(); ++t) {
    const HtmlToken& token = doc.tokens[t];
    if (token.kind != HtmlTokenKind::kStartTag || token.name != "title") continue;
    const HtmlToken& raw = doc.tokens[t + 1];
    if (raw.kind != HtmlTokenKind::kRawText) return false;
    std::string_view text = doc.Bytes(raw);
    for (std::string_view separator : kTitleSeparators) {
      size_t at = FindText(text, separator);
      if (at == kNpos || at == 0) continue;
      a.title_begin = raw.begin;
      a.title_end = raw.begin + at;
      a.title_from_page_title = true;
      a.title_separator = std::string(separator);
      a.title_tag = std::string(doc.Bytes(token));
      return NonBlankCharacters(text.substr(0, at)) >= 2;
    }
    return false;
  }
  return false;
}

PageAnalysis Analyse(std::string_view page, std::string_view hint) {
  PageAnalysis a;
  if (page.empty()) {
    a.failure = "the chapter page is empty";
    return a;
  }
  if (page.size() > kMaxInferPageBytes) {
    a.failure = "the chapter page is too large to read";
    return a;
  }
  a.doc = ParseHtml(page);
  FindChapterText(a);
  if (!a.ok) return a;
  FindTitle(a, hint);
  if (a.title_element < 0 && !PageTitleRegion(a)) {
    a.ok = false;
    a.failure = "no title before the chapter's text";
  }
  return a;
}

// Boundaries a head may end at for a region starting at `begin`: level 0
// the start itself; level 1 also across blanks; level 2 also across tags
// that hold no text. Each comes with the token that ends there.
std::vector<std::pair<int, double>> HeadBoundaries(const HtmlDocument& doc, size_t begin,
                                                   int level) {
  std::vector<std::pair<int, double>> out;
  int t = TokenAt(doc, begin) - 1;  // the token ending at `begin`
  if (t < 0 || doc.tokens[static_cast<size_t>(t)].end != begin) return out;
  out.push_back({t, 0});
  if (level == 0) return out;
  double penalty = 0;
  for (int k = t; k > 0 && t - k < 12; --k) {
    const HtmlToken& token = doc.tokens[static_cast<size_t>(k)];
    bool blank = token.kind == HtmlTokenKind::kText && IsBlankText(doc.Bytes(token));
    bool tag = token.kind == HtmlTokenKind::kStartTag || token.kind == HtmlTokenKind::kEndTag ||
               token.kind == HtmlTokenKind::kComment;
    if (!(blank || (level >= 2 && tag))) break;
    penalty += blank ? 1 : 5;
    out.push_back({k - 1, penalty});
  }
  return out;
}

std::vector<std::pair<int, double>> TailBoundaries(const HtmlDocument& doc, size_t end,
                                                   int level) {
  std::vector<std::pair<int, double>> out;
  int t = TokenAt(doc, end);
  if (t >= static_cast<int>(doc.tokens.size()) || doc.tokens[static_cast<size_t>(t)].begin != end) {
    return out;
  }
  out.push_back({t, 0});
  if (level == 0) return out;
  double penalty = 0;
  for (int k = t; k + 1 < static_cast<int>(doc.tokens.size()) && k - t < 12; ++k) {
    const HtmlToken& token = doc.tokens[static_cast<size_t>(k)];
    bool blank = token.kind == HtmlTokenKind::kText && IsBlankText(doc.Bytes(token));
    bool tag = token.kind == HtmlTokenKind::kStartTag || token.kind == HtmlTokenKind::kEndTag ||
               token.kind == HtmlTokenKind::kComment;
    if (!(blank || (level >= 2 && tag))) break;
    penalty += blank ? 1 : 5;
    out.push_back({k + 1, penalty});
  }
  return out;
}

struct MarkerPair {
  bool ok = false;
  std::string head, tail;
  int level = 0;
};

// Head and tail that cut [begin, end) of the first page (exactly at level
// 0), and the same visible text as `expected` on every other page.
MarkerPair ChooseMarkers(const PageAnalysis& primary, size_t begin, size_t end,
                         const std::vector<std::pair<std::string_view, std::string>>& others,
                         int max_level) {
  const HtmlDocument& doc = primary.doc;
  std::string_view page = doc.page;
  std::string want = VisibleText(page.substr(begin, end - begin));
  for (int level = 0; level <= max_level; ++level) {
    std::vector<Marker> heads, tails;
    for (auto [token, penalty] : HeadBoundaries(doc, begin, level)) {
      HeadsEndingAt(doc, token, penalty, heads, level == 2);
    }
    for (auto [token, penalty] : TailBoundaries(doc, end, level)) {
      TailsStartingAt(doc, token, penalty, tails);
    }
    std::sort(heads.begin(), heads.end(), ByCost);
    std::sort(tails.begin(), tails.end(), ByCost);
    // Keep heads whose first occurrence is this one.
    std::vector<Marker> good_heads;
    for (const Marker& h : heads) {
      if (page.find(h.literal) == h.begin) good_heads.push_back(h);
      if (good_heads.size() >= 12) break;
    }
    struct Pair {
      double cost;
      size_t h, t;
    };
    std::vector<Pair> pairs;
    for (size_t h = 0; h < good_heads.size(); ++h) {
      size_t from = good_heads[h].begin + good_heads[h].literal.size();
      for (size_t t = 0; t < tails.size() && t < 30; ++t) {
        if (page.find(tails[t].literal, from) != tails[t].begin) continue;
        pairs.push_back({good_heads[h].cost + tails[t].cost, h, t});
      }
    }
    std::sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return a.cost < b.cost; });
    for (const Pair& p : pairs) {
      const std::string& head = good_heads[p.h].literal;
      const std::string& tail = tails[p.t].literal;
      std::string cut = ExtractBetween(page, head, tail);
      if (VisibleText(cut) != want || want.empty()) continue;
      bool everywhere = true;
      for (const auto& [other_page, other_want] : others) {
        std::string other_cut = ExtractBetween(other_page, head, tail);
        if (other_want.empty() || VisibleText(other_cut) != other_want) {
          everywhere = false;
          break;
        }
      }
      if (everywhere) return {true, head, tail, level};
    }
  }
  return {};
}

}  // namespace

ChapterInference InferChapter(const std::vector<ChapterSample>& samples) {
  ChapterInference result;
  if (samples.empty()) {
    result.failure = "no chapter page";
    return result;
  }
  std::vector<PageAnalysis> pages;
  for (const ChapterSample& sample : samples) {
    pages.push_back(Analyse(sample.page, sample.hint));
    if (!pages.back().ok) {
      result.failure = pages.back().failure;
      return result;
    }
  }
  MarkerPair text, title;
  if (std::all_of(pages.begin(), pages.end(),
                  [](const PageAnalysis& p) { return p.title_from_page_title; })) {
    // "<title>" and the separator, when they cut each page's own title.
    const PageAnalysis& first = pages.front();
    bool everywhere = UsableMarker(first.title_tag) && UsableMarker(first.title_separator);
    for (const PageAnalysis& p : pages) {
      everywhere = everywhere &&
                   ExtractBetween(p.doc.page, first.title_tag, first.title_separator) ==
                       p.doc.Span(p.title_begin, p.title_end);
    }
    if (everywhere) {
      title = {true, first.title_tag, first.title_separator, 1};
      result.notes.push_back("the title is taken from the page's <title>");
    }
  }
  for (size_t primary = 0; primary < pages.size() && !(text.ok && title.ok); ++primary) {
    std::vector<std::pair<std::string_view, std::string>> other_texts, other_titles;
    for (size_t i = 0; i < pages.size(); ++i) {
      if (i == primary) continue;
      const PageAnalysis& p = pages[i];
      other_texts.push_back({p.doc.page, VisibleText(p.doc.Span(p.text_begin, p.text_end))});
      other_titles.push_back({p.doc.page, VisibleText(p.doc.Span(p.title_begin, p.title_end))});
    }
    const PageAnalysis& a = pages[primary];
    if (!text.ok) text = ChooseMarkers(a, a.text_begin, a.text_end, other_texts, 2);
    if (!title.ok) title = ChooseMarkers(a, a.title_begin, a.title_end, other_titles, 2);
  }
  // The text's run may differ from page to page (an advertisement in
  // another place): the whole text box, on every page.
  for (size_t primary = 0; primary < pages.size() && !text.ok; ++primary) {
    std::vector<std::pair<std::string_view, std::string>> others;
    for (size_t i = 0; i < pages.size(); ++i) {
      if (i == primary) continue;
      const PageAnalysis& p = pages[i];
      others.push_back(
          {p.doc.page, VisibleText(p.doc.Span(p.doc.InnerBegin(p.box), p.doc.InnerEnd(p.box)))});
    }
    const PageAnalysis& a = pages[primary];
    text = ChooseMarkers(a, a.doc.InnerBegin(a.box), a.doc.InnerEnd(a.box), others, 2);
  }
  if (!text.ok) {
    result.failure = "no markers cut the chapter's text on both chapter pages";
    return result;
  }
  if (!title.ok) {
    result.failure = "no markers cut the chapter's title on both chapter pages";
    return result;
  }
  if (text.level == 2) result.notes.push_back("the text markers also cut some tags");
  if (title.level == 2) result.notes.push_back("the title markers also cut some tags");
  result.ok = true;
  result.title_head = title.head;
  result.title_tail = title.tail;
  result.content_head = text.head;
  result.content_tail = text.tail;
  const PageAnalysis& first = pages.front();
  result.confidence = 0.5 * std::min(1.0, first.prose / 1500.0) + 0.3 * first.coverage +
                      0.2 * std::min(1.0, std::max(0.0, first.title_score) / 8.0);
  return result;
}

namespace {

// Remembers the pages fetched, so the check after inference fetches none
// again.
class CachingFetcher : public PageFetcher {
 public:
  explicit CachingFetcher(PageFetcher& inner) : inner_(inner) {}
  FetchedPage Fetch(const std::string& url) override {
    auto it = pages_.find(url);
    if (it != pages_.end()) return it->second;
    FetchedPage page = inner_.Fetch(url);
    if (page.Fetched()) pages_[url] = page;
    return page;
  }

 private:
  PageFetcher& inner_;
  std::map<std::string, FetchedPage> pages_;
};

std::string FetchFailure(const std::string& what, const PageFailure& failure) {
  return what + " could not be fetched (" + GbkToUtf8(FailureText(failure)) + ")";
}

}  // namespace

InferResult InferRule(const std::string& catalogAddress, PageFetcher& fetcher,
                      const InferOptions& options) {
  InferResult result;
  auto fail = [&](std::string why) {
    result.ok = false;
    result.failure = std::move(why);
    return result;
  };
  std::string address = TrimAddress(catalogAddress);
  std::string host, path;
  if (!AddressHostAndPath(address, &host, &path)) {
    return fail("the catalog address is not an http(s) address");
  }
  CachingFetcher cache(fetcher);
  PageFailure failure;
  FetchedPage catalog = FetchPage(cache, address, options.fetch, nullptr, &failure);
  if (failure.failed()) return fail(FetchFailure("the catalog page", failure));
  CatalogInference list = InferCatalog(catalog.text, address, options.title_hint);
  result.catalog_confidence = list.confidence;
  result.notes = list.notes;
  if (!list.ok) return fail(list.failure);

  // The first chapter and one from the middle.
  const size_t count = list.addresses.size();
  std::vector<size_t> picks = {0};
  if (count >= 2) picks.push_back(count >= 3 ? count / 2 : 1);
  std::vector<FetchedPage> pages;
  std::vector<ChapterSample> samples;
  for (size_t pick : picks) {
    FetchedPage page = FetchPage(cache, list.addresses[pick], options.fetch, nullptr, &failure);
    if (failure.failed()) {
      return fail(FetchFailure("chapter " + std::to_string(pick + 1), failure));
    }
    pages.push_back(std::move(page));
  }
  for (size_t i = 0; i < pages.size(); ++i) {
    std::string hint = list.link_texts[picks[i]];
    if (i == 0 && !options.title_hint.empty()) hint = options.title_hint;
    samples.push_back({pages[i].text, hint});
  }
  ChapterInference chapter = InferChapter(samples);
  result.chapter_confidence = chapter.confidence;
  for (const std::string& note : chapter.notes) result.notes.push_back(note);
  if (!chapter.ok) return fail(chapter.failure);

  NovelRule& rule = result.rule;
  rule.CatalogAddress = address;
  rule.CatalogHead = list.head;
  rule.CatalogTail = list.tail;
  rule.LinkPattern = list.pattern;
  rule.TitleHead = chapter.title_head;
  rule.TitleTail = chapter.title_tail;
  rule.ContentHead = chapter.content_head;
  rule.ContentTail = chapter.content_tail;

  // The tester has the last word.
  CheckOptions check_options;
  check_options.chapter = static_cast<int>(picks.back()) + 1;
  check_options.fetch = options.fetch;
  result.report = CheckRule(rule, cache, check_options);
  const RuleReport& report = result.report;
  if (static_cast<size_t>(report.matches) != count) {
    return fail("the check found " + std::to_string(report.matches) + " links, not " +
                std::to_string(count));
  }
  for (const ChapterCheck& checked : report.chapters) {
    std::string where = "chapter " + std::to_string(checked.number);
    if (!checked.fetch.fetched) return fail(where + " could not be fetched");
    std::vector<unsigned> title = Characters(TrimSpacesAndBytes(checked.title, "\t\r\n"));
    if (title.empty() || title.size() > 100) {
      return fail("the title markers do not cut a title on " + where);
    }
    if (checked.text_holds_title_tag) {
      return fail("the text markers cut more than the text on " + where);
    }
    if (checked.text_characters < 200 && checked.number == 1) {
      return fail("the text of chapter 1 is shorter than 200 characters");
    }
    if (checked.text_characters == 0) return fail("the text markers cut no text on " + where);
  }
  if (!report.WouldDownload()) return fail("the check says the rule would not download");
  result.confidence = result.catalog_confidence * result.chapter_confidence;
  if (result.confidence < kMinimumConfidence) {
    char words[64];
    std::snprintf(words, sizeof words, "%.2f", result.confidence);
    return fail(std::string("confidence ") + words +
                " is too low; give the first chapter's title with --title");
  }
  result.ok = true;
  return result;
}

}  // namespace marrowleaf
