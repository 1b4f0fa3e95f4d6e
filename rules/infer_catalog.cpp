// The list finder of rule inference: the catalog page's links grouped by
// address shape and place in the page, scored as candidate chapter lists;
// the best list's link expression, and the head and tail that cut exactly
// its region.
#include "rules/rule_infer.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <numeric>
#include <set>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "download/chapter_link.h"
#include "regex/regex_engine.h"
#include "rules/infer_markers.h"
#include "rules/infer_scorer.h"
#include "rules/infer_words.h"
#include "text/byte_text.h"
#include "text/gbk.h"
#include "text/html_text.h"
#include "web/url.h"

namespace marrowleaf {

using namespace infer;

namespace {

constexpr size_t kNpos = std::string_view::npos;

// Heads and tails of the list's region. A head from an ancestor of the
// list's container costs more for each level up (it takes in more of the
// page), up to this many levels.
constexpr double kAncestorCost = 8;
constexpr int kMaxAncestors = 6;
// Heads in the few tokens just before the first link are close but often
// page text or bare tags.
constexpr double kBeforeListCost = 10;
constexpr int kTokensBeforeList = 3;
// The head of last resort is looked for this far before the first link.
constexpr size_t kGapSpan = 2048;
// Tails: each token further from the last link costs this much; the
// container's own end tag and a start tag after it are the natural ends.
constexpr double kTailTokenCost = 0.5;
constexpr double kContainerEndReward = 20;
constexpr double kAfterListReward = 10;
constexpr int kTokensAfterList = 40;
// Candidates tried, cheapest first, and pairs checked with the download's
// own catalog step before giving up.
constexpr size_t kMaxListHeads = 40;
constexpr size_t kMaxListTails = 60;
constexpr int kMaxVerified = 12;

bool IsAlnum(char c) { return IsAsciiDigit(c) || IsAsciiLetter(c); }

// Strings kept for the whole inference of a catalog, one after another in
// large blocks: a page of 100,000 links keeps their addresses and texts
// without a block of memory of its own for each. The views it gives stay
// valid as long as it lives (its blocks never move).
class StringArena {
 public:
  std::string_view Keep(std::string_view text) {
    if (text.empty()) return {};
    if (blocks_.empty() || used_ + text.size() > block_size_) {
      block_size_ = std::max(kBlockBytes, text.size());
      blocks_.push_back(std::make_unique_for_overwrite<char[]>(block_size_));
      used_ = 0;
    }
    char* at = blocks_.back().get() + used_;
    std::copy(text.begin(), text.end(), at);
    used_ += text.size();
    return {at, text.size()};
  }

 private:
  static constexpr size_t kBlockBytes = 64 * 1024;
  std::vector<std::unique_ptr<char[]>> blocks_;
  size_t used_ = 0;
  size_t block_size_ = 0;
};

// A link of the catalog; kept for every link of the page at once, so small.
struct Link {
  int token = 0;            // the <a> start tag
  int element = -1;         // the <a> element
  uint32_t attr_begin = 0;  // href="..." as written
  uint32_t attr_end = 0;
  uint32_t value_begin = 0, value_end = 0;
  char quote = 0;
  // In the page's StringArena; links of one shape share their key's bytes.
  std::string_view address;  // resolved
  std::string_view text;     // visible text (GBK)
  std::string_view key;      // URL shape
};

// The shape of a link's last name: "#" for a number ("12345"), a word and
// numbers ("vol_#", "index_#", "#_#"), "*" for anything else (an id of
// letters and digits). Volume and pager links
// beside a list of numbered chapters have another shape than the chapters.
std::string NameShape(std::string_view name) {
  size_t word = 0;  // a lower-case word before the first number
  while (word < name.size() && name[word] >= 'a' && name[word] <= 'z') ++word;
  if (word > 0 && word < 3) return "*";  // part of an id ("ab12")
  std::string shape(name.substr(0, word));
  size_t runs = 0;
  for (size_t i = word; i < name.size(); ++i) {
    if (IsAsciiDigit(name[i])) {
      shape += '#';
      ++runs;
      while (i + 1 < name.size() && IsAsciiDigit(name[i + 1])) ++i;
    } else if (name[i] == '_' || name[i] == '-') {
      shape += name[i];
    } else {
      return "*";
    }
  }
  return runs <= 2 ? shape : std::string("*");
}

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
    if (IsAsciiDigit(dir[i])) {
      key += '#';
      while (i + 1 < dir.size() && IsAsciiDigit(dir[i + 1])) ++i;
    } else {
      key += dir[i];
    }
  }
  key += '|';
  size_t dot = last.rfind('.');
  key += dot == kNpos ? std::string("-") : std::string(last.substr(dot));
  key += last.empty() ? "|empty" : "|named";
  key += '|' + NameShape(last.substr(0, dot));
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
    for (char c : doc.Name(el)) signature += AsciiLower(c);
    std::string_view cls =
        doc.AttributeValue(doc.tokens[static_cast<size_t>(el.start_token)], "class");
    if (!cls.empty()) {
      signature += '.';
      signature += cls;
    }
    signature += '/';
    e = el.parent;
  }
  return signature;
}

// The page's links in page order; their strings are kept in `strings`.
std::vector<Link> CollectLinks(const HtmlDocument& doc, std::string_view catalog_address,
                               StringArena& strings) {
  std::vector<Link> links;
  links.reserve(static_cast<size_t>(std::count_if(
      doc.tokens.begin(), doc.tokens.end(), [&](const HtmlToken& token) {
        return token.kind == HtmlTokenKind::kStartTag && doc.Name(token) == "a";
      })));
  std::unordered_set<std::string_view> keys;
  for (size_t t = 0; t < doc.tokens.size(); ++t) {
    const HtmlToken& token = doc.tokens[t];
    if (token.kind != HtmlTokenKind::kStartTag || doc.Name(token) != "a") continue;
    HtmlAttribute href;
    if (!doc.FindAttribute(token, "href", &href) || href.value_end <= href.value_begin) continue;
    std::string_view value = doc.Span(href.value_begin, href.value_end);
    size_t lead = 0;
    while (lead < value.size() && IsAsciiBlank(value[lead])) ++lead;
    value.remove_prefix(lead);
    if (value.empty() || value.front() == '#' || StartsWithIgnoreCase(value, "javascript:") ||
        StartsWithIgnoreCase(value, "mailto:")) {
      continue;
    }
    Link link;
    link.token = static_cast<int>(t);
    link.element = token.element;
    link.attr_begin = href.begin;
    link.attr_end = href.end;
    link.value_begin = href.value_begin;
    link.value_end = href.value_end;
    link.quote = href.quote;
    std::string address = ChapterAddress(catalog_address, doc.Span(href.begin, href.end));
    if (address.empty()) continue;
    link.address = strings.Keep(address);
    const HtmlElement& a = doc.elements[static_cast<size_t>(link.element)];
    if (doc.InnerEnd(link.element) - doc.InnerBegin(link.element) <= 4096) {
      link.text = strings.Keep(VisibleText(doc, a.start_token + 1, a.last_token));
    }
    std::string key = UrlKey(address);
    auto known = keys.find(key);
    link.key = known != keys.end() ? *known : *keys.insert(strings.Keep(key)).first;
    links.push_back(link);
  }
  return links;
}

// The links whose <a> tag is token `first` to `last`, as a range of
// indexes [begin, end) into `links` (which are in page order).
std::pair<size_t, size_t> LinksWithin(const std::vector<Link>& links, int first, int last) {
  auto by_token = [](const Link& link, int token) { return link.token < token; };
  auto begin = std::lower_bound(links.begin(), links.end(), first, by_token);
  auto end = std::lower_bound(begin, links.end(), last + 1, by_token);
  return {static_cast<size_t>(begin - links.begin()), static_cast<size_t>(end - links.begin())};
}

// A candidate list; a page may give one for every few links, so small.
struct ListCandidate {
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
    if (!IsAsciiDigit(path[i])) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < path.size() && IsAsciiDigit(path[j])) ++j;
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
  int chapterish = 0, empty = 0, pairs = 0, rising = 0, counted = 0;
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
        // Chapters called by their numbers alone: 1, 2, 3 ...
        if (!looks && number == previous + 1) ++counted;
      }
      previous = number;
    }
  }
  if (counted + 1 >= static_cast<int>(c.links.size()) && c.links.size() >= 3) {
    chapterish = static_cast<int>(c.links.size());
  }
  int first_token = 1, last_token = static_cast<int>(doc.tokens.size());
  if (c.container >= 0) {
    const HtmlElement& container = doc.elements[static_cast<size_t>(c.container)];
    first_token = container.start_token + 1;
    last_token = container.last_token;
  }
  auto [first, last] = LinksWithin(links, first_token, last_token);
  const size_t in_container = last - first;
  // Rising numbers in the addresses (the last run of digits) count too.
  int address_pairs = 0, address_rising = 0;
  long previous_id = -1;
  for (size_t k : c.links) {
    std::string_view address = links[k].address;
    size_t last_digit = address.find_last_of("0123456789");
    if (last_digit == kNpos) continue;
    size_t first_digit = last_digit;
    while (first_digit > 0 && IsAsciiDigit(address[first_digit - 1]) && last_digit - first_digit < 15) {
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
  infer::ListFeatures features;
  features.distinct = distinct.size();
  features.chapterish = c.chapterish;
  features.tightness = in_container > 0 ? n / static_cast<double>(in_container) : 1;
  features.empty_share = empty / n;
  features.shares_book_number = SharesBookNumber(links, c.links, catalog_address);
  c.score = infer::ListScore(features);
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


// An attribute's lead (name, "=", opening quote) as an expression: as
// written, but any run of blanks in it (href\r\n=\r\n") matches any run.
std::string LeadPattern(std::string_view lead) {
  std::string out;
  for (size_t i = 0; i < lead.size();) {
    size_t run = i;
    while (run < lead.size() && IsAsciiBlank(lead[run])) ++run;
    if (run > i) {
      out += "\\s*";
      i = run;
      continue;
    }
    while (run < lead.size() && !IsAsciiBlank(lead[run])) ++run;
    out += EscapeLiteral(lead.substr(i, run - i));
    i = run;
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
      if (!IsAsciiDigit(c)) digits = false;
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
    pattern = LeadPattern(leads.front());
  } else {
    pattern = "href\\s*=\\s*";
    if (same_quote && quote != 0) pattern += quote;
    else pattern += "[\"']?";
  }
  pattern += EscapeLiteral(first.substr(0, prefix)) + middle +
             EscapeLiteral(first.substr(first.size() - suffix));
  if (same_lead && quote != 0 && same_quote) pattern += quote;
  else if (!same_lead && same_quote && quote != 0) pattern += quote;
  // "\|" before the rule file's field end would end the field there.
  const std::string tail_word = RuleTailWord();
  return ReplaceAll(pattern, "\\" + tail_word, "\\x7C" + tail_word.substr(1));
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

struct TailPlaces {
  size_t before = kNpos;  // the last place in [from, end_of_list), or npos
  size_t after = kNpos;   // the first place at or after end_of_list, or npos
};

// Where each tail occurs, from `from` on, around the end of the list.
std::vector<TailPlaces> PlacesAround(std::string_view page, const std::vector<Marker>& tails,
                                     size_t from, size_t end_of_list) {
  std::vector<TailPlaces> places(tails.size());
  if (from == kNpos) return places;
  for (size_t t = 0; t < tails.size(); ++t) {
    size_t at = FindBytes(page, tails[t].literal, from);
    for (; at != kNpos && at < end_of_list; at = FindBytes(page, tails[t].literal, at + 1)) {
      places[t].before = at;
    }
    places[t].after = at;
  }
  return places;
}

struct RegionChoice {
  bool ok = false;
  std::string head, tail;
};

// Heads for the list's region, cheapest first: the container's start tag
// and its ancestors', the tokens just before the first link, and as a last
// resort a literal of the gap before it.
std::vector<Marker> ListHeads(const HtmlDocument& doc, const std::vector<Link>& links,
                              const ListCandidate& list, const RegionCheck& check) {
  std::string_view page = doc.page;
  const Link& first_link = links[list.links.front()];
  std::vector<Marker> heads;
  // The container's start tag and its ancestors'.
  int level = 0;
  for (int e = list.container; e >= 0; e = doc.elements[static_cast<size_t>(e)].parent, ++level) {
    const HtmlElement& el = doc.elements[static_cast<size_t>(e)];
    std::vector<Marker> found;
    HeadsEndingAt(doc, el.start_token, kAncestorCost * level, found);
    for (Marker& m : found) {
      // Only the tag itself (and its attribute-prefix forms) from here.
      if (m.begin >= doc.tokens[static_cast<size_t>(el.start_token)].begin) heads.push_back(m);
    }
    const HtmlToken& tag = doc.tokens[static_cast<size_t>(el.start_token)];
    for (const HtmlAttribute& attribute : doc.Attributes(tag)) {
      std::string_view literal = page.substr(tag.begin, attribute.end - tag.begin);
      if (UsableMarker(literal) && attribute.end < tag.end - 1) {
        heads.push_back({std::string(literal), tag.begin, MarkerCost(literal, 1, true) + kAncestorCost * level});
      }
    }
    if (level > kMaxAncestors) break;
  }
  // Tokens just before the first link.
  for (int t = first_link.token - 1; t >= 0 && t >= first_link.token - kTokensBeforeList; --t) {
    HeadsEndingAt(doc, t, kBeforeListCost, heads);
  }
  {
    std::vector<Marker> found;
    HeadsEndingAt(doc, first_link.token - 1, kBeforeListCost, found);
    for (Marker& m : found) heads.push_back(m);
  }
  // Last resort: the gap before the first link, after any earlier match.
  {
    auto it = std::lower_bound(check.match_begins.begin(), check.match_begins.end(),
                               first_link.attr_begin);
    size_t gap_begin = it == check.match_begins.begin() ? 0 : *(it - 1) + 1;
    gap_begin = std::max(gap_begin, first_link.attr_begin > kGapSpan ? first_link.attr_begin - kGapSpan : 0);
    GapHeads(doc, gap_begin, doc.tokens[static_cast<size_t>(first_link.token)].begin, heads);
  }
  std::sort(heads.begin(), heads.end(), ByCost);
  if (heads.size() > kMaxListHeads) heads.resize(kMaxListHeads);
  return heads;
}

// Tails for the list's region, cheapest first: tags from the last link up
// to a few tokens after the container's end.
std::vector<Marker> ListTails(const HtmlDocument& doc, const std::vector<Link>& links,
                              const ListCandidate& list) {
  const Link& last_link = links[list.links.back()];
  std::vector<Marker> tails;
  int end_token = list.container >= 0
                      ? doc.elements[static_cast<size_t>(list.container)].last_token + 1
                      : static_cast<int>(doc.tokens.size()) - 1;
  int container_end_tag = list.container >= 0 ? doc.Element(list.container).EndToken() : -1;
  int limit = std::min(static_cast<int>(doc.tokens.size()) - 1, end_token + kTokensAfterList);
  for (int t = last_link.token + 1; t <= limit; ++t) {
    const HtmlToken& token = doc.tokens[static_cast<size_t>(t)];
    if (!IsTagLike(token)) continue;
    double extra = kTailTokenCost * (t - last_link.token);
    if (t == container_end_tag) extra -= kContainerEndReward;
    else if (t > end_token && token.kind == HtmlTokenKind::kStartTag) extra -= kAfterListReward;
    TailsStartingAt(doc, t, extra, tails);
  }
  std::sort(tails.begin(), tails.end(), ByCost);
  if (tails.size() > kMaxListTails) tails.resize(kMaxListTails);
  return tails;
}

// The cheapest head and tail that cut exactly the list's region: the
// expression matches only the list's links there, and the download's own
// catalog step gives the expected addresses.
RegionChoice ChooseRegion(const HtmlDocument& doc, const std::vector<Link>& links,
                          const ListCandidate& list, const RegionCheck& check,
                          std::string_view pattern, const std::vector<std::string>& expected) {
  std::string_view page = doc.page;
  const Link& first_link = links[list.links.front()];
  std::vector<Marker> heads = ListHeads(doc, links, list, check);
  std::vector<Marker> tails = ListTails(doc, links, list);

  // Where each head's region starts (npos: none), and for each tail where it
  // occurs around the list's end, so that no pair searches the page again.
  std::vector<size_t> region_begins;
  size_t earliest = kNpos;
  std::set<std::string> tried_heads;
  for (const Marker& head : heads) {
    size_t at = tried_heads.insert(head.literal).second ? FindBytes(page, head.literal) : kNpos;
    size_t region_begin = at == kNpos ? kNpos : at + head.literal.size();
    if (region_begin != kNpos && (region_begin > first_link.attr_begin ||
                                  check.CountIn(region_begin, first_link.attr_begin) != 0)) {
      region_begin = kNpos;
    }
    region_begins.push_back(region_begin);
    earliest = std::min(earliest, region_begin);
  }
  std::vector<TailPlaces> tail_places = PlacesAround(page, tails, earliest, check.list_last_end);
  int verified = 0;
  for (size_t h = 0; h < heads.size(); ++h) {
    const Marker& head = heads[h];
    const size_t region_begin = region_begins[h];
    if (region_begin == kNpos) continue;
    for (size_t t = 0; t < tails.size(); ++t) {
      const Marker& tail = tails[t];
      // The tail's first place after region_begin: one before the list's end
      // (the region then misses links), or its first place after that.
      const TailPlaces& places = tail_places[t];
      size_t end = places.before != kNpos && places.before >= region_begin ? places.before
                                                                           : places.after;
      if (end == kNpos || !check.Exact(region_begin, end)) continue;
      // The worker's own catalog step must give the same addresses.
      if (++verified > kMaxVerified) return {};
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

// Candidates: links of one URL shape under one DOM signature, widened to
// every link of that shape in their common container; scored, and with the
// user's example title, started at the link that shows it.
std::vector<ListCandidate> ListCandidates(const HtmlDocument& doc, const std::vector<Link>& links,
                                          std::string_view catalogAddress,
                                          std::string_view titleHint) {
  // The links by shape, in the order of their shapes (a page may have as
  // many shapes as links: one table rather than a list for each).
  std::vector<size_t> by_key(links.size());
  std::iota(by_key.begin(), by_key.end(), size_t{0});
  std::stable_sort(by_key.begin(), by_key.end(),
                   [&](size_t a, size_t b) { return links[a].key < links[b].key; });
  std::vector<ListCandidate> candidates;
  // Computed once per link, when there is a title to compare with.
  std::vector<double> hint_similarity(titleHint.empty() ? 0 : links.size(), -1);
  for (size_t first = 0, last = 0; first < by_key.size(); first = last) {
    while (last < by_key.size() && links[by_key[last]].key == links[by_key[first]].key) ++last;
    const std::span<const size_t> members(by_key.data() + first, last - first);
    if (members.size() < 2) continue;
    std::set<int> seen;  // the containers of the shape's candidates
    std::map<std::string, std::vector<size_t>> by_signature;
    for (size_t k : members) by_signature[Signature(doc, links[k].element)].push_back(k);
    for (const auto& [signature, group] : by_signature) {
      if (group.size() < 2) continue;
      int container = links[group.front()].element;
      for (size_t k : group) container = doc.CommonAncestor(container, links[k].element);
      if (!seen.insert(container).second) continue;
      ListCandidate c;
      c.container = container;
      if (container < 0) {
        c.links.assign(members.begin(), members.end());
      } else {
        // The members inside the container: those whose tag lies within it.
        const HtmlElement& box = doc.elements[static_cast<size_t>(container)];
        auto [begin, end] = LinksWithin(links, box.start_token, box.last_token);
        auto from = std::lower_bound(members.begin(), members.end(), begin);
        auto to = std::lower_bound(from, members.end(), end);
        c.links.assign(from, to);
      }
      DropRepeatedRuns(links, c.links);
      if (c.links.size() < 2) continue;
      ScoreCandidate(doc, links, catalogAddress, c);
      if (!titleHint.empty()) {
        for (size_t i = 0; i < c.links.size(); ++i) {
          double& similarity = hint_similarity[c.links[i]];
          if (similarity < 0) similarity = Similarity(links[c.links[i]].text, titleHint);
          if (similarity >= infer::kHintSimilarity) {
            c.links.erase(c.links.begin(), c.links.begin() + static_cast<long>(i));
            c.score *= infer::kHintedListFactor;
            c.chapterish = 1;  // the user named a chapter of this list
            break;
          }
        }
      }
      candidates.push_back(std::move(c));
    }
  }
  return candidates;
}

// The score of the runner-up (candidates sorted best first): the best list
// that is not mostly the same links as the best; 0 for none.
double RunnerUpScore(const std::vector<ListCandidate>& candidates, const std::vector<Link>& links) {
  std::unordered_set<std::string_view> best_addresses;
  for (size_t k : candidates.front().links) best_addresses.insert(links[k].address);
  for (size_t i = 1; i < candidates.size(); ++i) {
    size_t shared = 0;
    for (size_t k : candidates[i].links) shared += best_addresses.count(links[k].address);
    if (shared * 2 >= candidates[i].links.size()) continue;
    return candidates[i].score;
  }
  return 0;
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
  if (page.empty()) return fail("目录页是空的");
  if (page.size() > kMaxInferPageBytes) return fail("目录页太大，无法分析");
  if (!LooksLikeMarkup(page)) return fail("目录页不是网页");
  HtmlDocument doc = ParseHtml(page);
  StringArena strings;
  std::vector<Link> links = CollectLinks(doc, catalogAddress, strings);
  if (links.empty()) return fail("目录页上没有链接");
  if (FindBytes(doc.page, "<base ") != kNpos || FindBytes(doc.page, "<BASE ") != kNpos) {
    result.notes.push_back("目录页含有 <base href>，链接仍按目录地址解析");
  }

  std::vector<ListCandidate> candidates = ListCandidates(doc, links, catalogAddress, titleHint);
  if (candidates.empty()) return fail("目录页上找不到章节列表");
  std::sort(candidates.begin(), candidates.end(),
            [](const ListCandidate& a, const ListCandidate& b) { return a.score > b.score; });
  const ListCandidate& best = candidates.front();
  double second = RunnerUpScore(candidates, links);
  result.margin = second > 0 ? best.score / second : 10;
  if (result.margin < infer::kMinimumListMargin) {
    return fail("目录页上有几组大小相近的链接，请给出第一章的标题（--title）");
  }
  if (best.distinct < 2) return fail("章节列表不足两章");

  // The link expression, checked over the whole page.
  std::string pattern = LinkPattern(page, links, best.links);
  std::string error;
  std::unique_ptr<CompiledRegex> regex =
      CompiledRegex::Compile(pattern, {.ignoreCase = false, .multiline = false, .global = true},
                             &error);
  if (!regex) return fail("正则式无法编译（" + GbkToUtf8(error) + "）");
  RegionCheck check;
  regex->ForEachMatch(page, [&](const RegexMatch& m) {
    check.match_begins.push_back(m.byteOffset);
    return true;
  });
  std::vector<std::string> expected;
  for (size_t k : best.links) {
    const Link& link = links[k];
    if (!std::binary_search(check.match_begins.begin(), check.match_begins.end(),
                            link.attr_begin)) {
      return fail("正则式漏掉了章节列表中的链接");
    }
    expected.emplace_back(link.address);
  }
  check.list_first = links[best.links.front()].attr_begin;
  check.list_last_end = links[best.links.back()].attr_end;
  check.list_size = best.links.size();

  RegionChoice region = ChooseRegion(doc, links, best, check, pattern, expected);
  if (!region.ok) return fail("找不到恰好截出章节列表的目录头和目录尾");
  // The worker's own step gives the list's links: the same attribute bytes
  // (hence the same address), or else the same address.
  ChapterLinksResult found = ChapterLinks(page, region.head, region.tail, pattern);
  if (found.links.size() != expected.size()) return fail("目录头和目录尾之间还有别的链接");
  for (size_t i = 0; i < found.links.size(); ++i) {
    const Link& link = links[best.links[i]];
    if (found.links[i] != page.substr(link.attr_begin, link.attr_end - link.attr_begin) &&
        ChapterAddress(catalogAddress, found.links[i]) != expected[i]) {
      return fail("正则式得出的地址与章节列表不同");
    }
  }
  result.ok = true;
  result.head = region.head;
  result.tail = region.tail;
  result.pattern = pattern;
  result.addresses = std::move(expected);
  for (size_t k : best.links) result.link_texts.emplace_back(links[k].text);
  result.confidence = infer::CatalogConfidence(best.chapterish, result.margin,
                                               best.links.size(), best.increasing);
  return result;
}

}  // namespace marrowleaf
