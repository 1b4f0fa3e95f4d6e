// The list finder of rule inference: the catalog page's links grouped by
// address shape and place in the page, scored as candidate chapter lists;
// the best list's link expression, and the head and tail that cut exactly
// its region.
#include "rules/rule_infer.h"

#include <algorithm>
#include <cmath>
#include <deque>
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
// large blocks: a page of 100,000 links of as many URL shapes keeps them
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

// Texts one after another in one block, read back by their number: many
// short texts without a string each.
class PackedTexts {
 public:
  void Reserve(size_t count, size_t bytes) {
    ends_.reserve(count);
    bytes_.reserve(bytes);
  }
  void Add(std::string_view text) {
    bytes_ += text;
    ends_.push_back(static_cast<uint32_t>(bytes_.size()));
  }
  size_t size() const { return ends_.size(); }
  std::string_view operator[](size_t i) const {
    const uint32_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(bytes_).substr(begin, ends_[i] - begin);
  }

 private:
  std::string bytes_;
  std::vector<uint32_t> ends_;
};

// A link of the catalog; kept for every link of the page at once, so small:
// what else is known of it (its attribute, address, text) is read again
// from its tag when needed.
struct __attribute__((packed, aligned(4))) Link {
  int32_t token = 0;     // the <a> start tag
  uint64_t address = 0;  // the resolved address's hash: equal addresses, equal hashes
};

// The page's links in page order, with the URL shapes they have.
struct CatalogLinks {
  std::vector<Link> links;
  // Until the candidates are listed: each link's URL shape, an index into
  // `keys` (in `strings`).
  std::vector<uint32_t> key_of;
  std::vector<std::string_view> keys;
  StringArena strings;
};

uint64_t AddressHash(std::string_view address) { return std::hash<std::string_view>()(address); }

// The numbers of three or more digits in the catalog's path (the book's
// number is one of them).
std::vector<std::string> BookNumbers(std::string_view catalog_address) {
  std::string host, path;
  std::vector<std::string> numbers;
  if (!AddressHostAndPath(catalog_address, &host, &path)) return numbers;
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
  return numbers;
}

// The catalog's address as the list finder uses it: links are resolved
// against it, and chapter addresses often repeat the numbers of its path.
struct CatalogAddress {
  explicit CatalogAddress(std::string_view address)
      : resolver(address), book_numbers(BookNumbers(address)) {}
  LinkResolver resolver;
  std::vector<std::string> book_numbers;
};

// The href attribute of a link's tag (CollectLinks made sure it has one).
HtmlAttribute LinkHref(const HtmlDocument& doc, const Link& link) {
  HtmlAttribute href;
  doc.FindAttribute(doc.Token(link.token), "href", &href);
  return href;
}

std::string LinkAddress(const HtmlDocument& doc, const CatalogAddress& catalog_address,
                        const Link& link) {
  HtmlAttribute href = LinkHref(doc, link);
  return ChapterAddress(catalog_address.resolver, doc.Span(href.begin, href.end));
}

int LinkElement(const HtmlDocument& doc, const Link& link) {
  return doc.Token(link.token).element;
}

// A link holding more of the page than this shows no title.
constexpr size_t kMaxLinkBytes = 4096;

// What the link holds of the page, when it can show a title; 0 otherwise.
size_t LinkBytes(const HtmlDocument& doc, const Link& link) {
  const int element = LinkElement(doc, link);
  const size_t inner = doc.InnerEnd(element) - doc.InnerBegin(element);
  return inner > kMaxLinkBytes ? 0 : inner;
}

// What the link shows (GBK); empty for a link holding more than a title's
// worth of page. Never longer than LinkBytes.
std::string LinkText(const HtmlDocument& doc, const Link& link) {
  if (LinkBytes(doc, link) == 0) return std::string();
  const HtmlElement& a = doc.Element(LinkElement(doc, link));
  return VisibleText(doc, a.start_token + 1, a.last_token);
}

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

// The page's links in page order.
void CollectLinks(const HtmlDocument& doc, const CatalogAddress& catalog_address,
                  CatalogLinks& out) {
  const size_t tags = static_cast<size_t>(std::count_if(
      doc.tokens.begin(), doc.tokens.end(), [&](const HtmlToken& token) {
        return token.kind == HtmlTokenKind::kStartTag && doc.Name(token) == "a";
      }));
  out.links.reserve(tags);
  out.key_of.reserve(tags);
  std::unordered_map<std::string_view, uint32_t> key_ids;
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
    std::string address = ChapterAddress(catalog_address.resolver, doc.Span(href.begin, href.end));
    if (address.empty()) continue;
    Link link;
    link.token = static_cast<int32_t>(t);
    link.address = AddressHash(address);
    std::string key = UrlKey(address);
    auto known = key_ids.find(key);
    if (known == key_ids.end()) {
      std::string_view kept = out.strings.Keep(key);
      known = key_ids.emplace(kept, static_cast<uint32_t>(out.keys.size())).first;
      out.keys.push_back(kept);
    }
    out.key_of.push_back(known->second);
    out.links.push_back(link);
  }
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
  uint32_t first = 0, size = 0;  // its links: [first, first + size) of the candidates' pool
  uint32_t distinct = 0;
  double score = 0;
  double chapterish = 0;
  double increasing = 0;
};

// The candidates of a page, their links one after another in one pool
// (indexes into the page's links, each list in page order).
struct Candidates {
  std::vector<uint32_t> pool;
  // In blocks: a page may give a candidate for every few links, and a
  // vector growing to hold them would take up to twice their room.
  std::deque<ListCandidate> all;

  std::span<const uint32_t> Links(const ListCandidate& c) const {
    return {pool.data() + c.first, c.size};
  }
};

using LinkList = std::span<const uint32_t>;

// The address hashes of a list's links, sorted: a page may hold a hundred
// thousand links, so a sorted table rather than a hash set.
std::vector<uint64_t> SortedAddresses(const std::vector<Link>& links, LinkList list) {
  std::vector<uint64_t> addresses;
  addresses.reserve(list.size());
  for (uint32_t k : list) addresses.push_back(links[k].address);
  std::sort(addresses.begin(), addresses.end());
  return addresses;
}


// Of a run of numbers, how many pairs next to each other rise.
struct RisingNumbers {
  int pairs = 0, rising = 0;
  long previous = -1;
  void Add(long number) {
    if (previous >= 0) {
      ++pairs;
      if (number > previous) ++rising;
    }
    previous = number;
  }
  double Share() const { return pairs > 0 ? static_cast<double>(rising) / pairs : 0; }
};

// The last run of digits in an address (at most 15 of them), -1 for none.
long LastNumber(std::string_view address) {
  size_t last_digit = address.find_last_of("0123456789");
  if (last_digit == kNpos) return -1;
  size_t first_digit = last_digit;
  while (first_digit > 0 && IsAsciiDigit(address[first_digit - 1]) &&
         last_digit - first_digit < 15) {
    --first_digit;
  }
  return std::stol(std::string(address.substr(first_digit, last_digit - first_digit + 1)));
}

// What a candidate's links say of it: read link by link, each link's text
// and address once.
struct ListReading {
  size_t distinct = 0;
  int chapterish = 0, empty = 0, counted = 0;
  RisingNumbers texts, addresses;
  bool shares_book_number = false;  // every address holds one of the catalog's numbers
};

ListReading ReadList(const HtmlDocument& doc, const std::vector<Link>& links,
                     const CatalogAddress& catalog_address, LinkList list) {
  ListReading reading;
  const std::vector<std::string>& numbers = catalog_address.book_numbers;
  std::vector<char> held(numbers.size(), 1);
  for (uint32_t k : list) {
    const std::string text = LinkText(doc, links[k]);
    bool looks = false;
    long number = ChapterNumber(text, &looks);
    if (looks) ++reading.chapterish;
    if (text.empty()) ++reading.empty;
    if (number >= 0) {
      // Chapters called by their numbers alone: 1, 2, 3 ...
      if (reading.texts.previous >= 0 && !looks && number == reading.texts.previous + 1) {
        ++reading.counted;
      }
      reading.texts.Add(number);
    }
    const std::string address = LinkAddress(doc, catalog_address, links[k]);
    long id = LastNumber(address);
    if (id >= 0) reading.addresses.Add(id);
    for (size_t n = 0; n < numbers.size(); ++n) {
      if (held[n] && address.find(numbers[n]) == std::string::npos) held[n] = 0;
    }
  }
  std::vector<uint64_t> addresses = SortedAddresses(links, list);
  reading.distinct = static_cast<size_t>(
      std::unique(addresses.begin(), addresses.end()) - addresses.begin());
  reading.shares_book_number = std::find(held.begin(), held.end(), 1) != held.end();
  return reading;
}

void ScoreCandidate(const HtmlDocument& doc, const std::vector<Link>& links,
                    const CatalogAddress& catalog_address, LinkList list, ListCandidate& c) {
  ListReading reading = ReadList(doc, links, catalog_address, list);
  int chapterish = reading.chapterish;
  if (reading.counted + 1 >= static_cast<int>(list.size()) && list.size() >= 3) {
    chapterish = static_cast<int>(list.size());
  }
  int first_token = 1, last_token = static_cast<int>(doc.tokens.size());
  if (c.container >= 0) {
    const HtmlElement& container = doc.elements[static_cast<size_t>(c.container)];
    first_token = container.start_token + 1;
    last_token = container.last_token;
  }
  auto [first, last] = LinksWithin(links, first_token, last_token);
  const size_t in_container = last - first;
  const double n = static_cast<double>(list.size());
  c.distinct = static_cast<uint32_t>(reading.distinct);
  c.chapterish = chapterish / n;
  c.increasing = std::max(reading.texts.Share(), reading.addresses.Share());
  infer::ListFeatures features;
  features.distinct = reading.distinct;
  features.chapterish = c.chapterish;
  features.tightness = in_container > 0 ? n / static_cast<double>(in_container) : 1;
  features.empty_share = reading.empty / n;
  features.shares_book_number = reading.shares_book_number;
  c.score = infer::ListScore(features);
}

// Without a leading run of links that come again later (a "latest
// chapters" block) and a trailing run that came before: [front, back) of
// `list`.
std::pair<size_t, size_t> WithoutRepeatedRuns(const std::vector<Link>& links, LinkList list) {
  std::vector<uint64_t> addresses = SortedAddresses(links, list);
  if (std::adjacent_find(addresses.begin(), addresses.end()) == addresses.end()) {
    return {0, list.size()};
  }
  // How often each address is still in the list, by its place in the table.
  std::vector<uint32_t> count(addresses.size(), 0);
  auto counter = [&](uint32_t k) -> uint32_t& {
    auto at = std::lower_bound(addresses.begin(), addresses.end(), links[k].address);
    return count[static_cast<size_t>(at - addresses.begin())];
  };
  for (uint32_t k : list) ++counter(k);
  size_t front = 0;
  while (front < list.size() && counter(list[front]) > 1) {
    --counter(list[front]);
    ++front;
  }
  size_t back = list.size();
  while (back > front && counter(list[back - 1]) > 1) {
    --counter(list[back - 1]);
    --back;
  }
  return {front, back};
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

// A list link's href attribute as written: [begin, end), its value
// [value_begin, value_end) and its quote.
struct HrefSpan {
  uint32_t begin = 0, end = 0;
  uint32_t value_begin = 0, value_end = 0;

  // The value's quote, '"' or '\'', or 0 (unquoted): an unquoted value
  // follows "=" or a blank.
  char Quote(std::string_view page) const {
    char before = page[value_begin - 1];
    return before == '"' || before == '\'' ? before : 0;
  }
};

// The values' common prefix and suffix that the expression spells out:
// the prefix at whole characters, cut back after its last punctuation; the
// suffix cut forward to a punctuation byte that cannot be a trail byte.
std::pair<size_t, size_t> CommonEnds(const std::vector<std::string_view>& values) {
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
  size_t suffix = 0;
  while (suffix < shortest - std::min(shortest, prefix)) {
    char c = first[first.size() - 1 - suffix];
    bool all = std::all_of(values.begin(), values.end(),
                           [&](std::string_view v) { return v[v.size() - 1 - suffix] == c; });
    if (!all) break;
    ++suffix;
  }
  for (size_t s = suffix; s > 0; --s) {
    char c = first[first.size() - s];
    if (static_cast<unsigned char>(c) < 0x40 && !IsAlnum(c)) return {prefix, s};
  }
  return {prefix, 0};
}

// The expression for what varies between the prefix and the suffix.
std::string MiddlePattern(const std::vector<std::string_view>& values, size_t prefix,
                          size_t suffix, char quote) {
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
  else if (quote != 0) middle = std::string("[^") + quote + "<>\\s]";
  else middle = "[^\"'<>\\s]";
  return middle + (any_empty ? "*" : "+");
}

// The link expression for the list's href attributes.
std::string LinkPattern(std::string_view page, const std::vector<HrefSpan>& hrefs) {
  std::vector<std::string_view> leads, values;
  leads.reserve(hrefs.size());
  values.reserve(hrefs.size());
  bool same_quote = true;
  char quote = hrefs.front().Quote(page);
  for (const HrefSpan& href : hrefs) {
    leads.push_back(page.substr(href.begin, href.value_begin - href.begin));
    values.push_back(page.substr(href.value_begin, href.value_end - href.value_begin));
    if (href.Quote(page) != quote) same_quote = false;
  }
  bool same_lead = std::all_of(leads.begin(), leads.end(),
                               [&](std::string_view l) { return l == leads.front(); });
  auto [prefix, suffix] = CommonEnds(values);
  std::string_view first = values.front();
  std::string pattern;
  if (same_lead) {
    pattern = LeadPattern(leads.front());
  } else {
    pattern = "href\\s*=\\s*";
    if (same_quote && quote != 0) pattern += quote;
    else pattern += "[\"']?";
  }
  pattern += EscapeLiteral(first.substr(0, prefix)) +
             MiddlePattern(values, prefix, suffix, same_quote ? quote : 0) +
             EscapeLiteral(first.substr(first.size() - suffix));
  if (same_quote && quote != 0) pattern += quote;
  // "\|" before the rule file's field end would end the field there.
  const std::string tail_word = RuleTailWord();
  return ReplaceAll(pattern, "\\" + tail_word, "\\x7C" + tail_word.substr(1));
}

struct RegionCheck {
  std::vector<uint32_t> match_begins;  // every match of the expression on the page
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

// What the choice of the list's head and tail needs of the page's tree,
// kept so that the tree can go before the expression is run over the page.
struct RegionPlaces {
  std::vector<Marker> heads;  // all but those of the gap before the first link
  std::vector<Marker> tails;
  // The tokens of the widest gap before the first link, for the heads of
  // last resort (the gap itself depends on the expression's matches).
  HtmlDocument gap;
  size_t first_begin = 0;      // the first link's href attribute
  size_t first_tag_begin = 0;  // the first link's tag
  size_t widest_gap_begin = 0;  // the gap starts no earlier than this
};

// Heads for the list's region: the container's start tag and its
// ancestors', and the tokens just before the first link.
std::vector<Marker> ListHeads(const HtmlDocument& doc, const ListCandidate& list,
                              int first_link_token) {
  std::string_view page = doc.page;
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
      if (UsableMarker(literal) && attribute.end < doc.End(tag) - 1) {
        heads.push_back({std::string(literal), tag.begin,
                         MarkerCost(literal, 1, true) + kAncestorCost * level});
      }
    }
    if (level > kMaxAncestors) break;
  }
  // Tokens just before the first link.
  for (int t = first_link_token - 1; t >= 0 && t >= first_link_token - kTokensBeforeList; --t) {
    HeadsEndingAt(doc, t, kBeforeListCost, heads);
  }
  {
    std::vector<Marker> found;
    HeadsEndingAt(doc, first_link_token - 1, kBeforeListCost, found);
    for (Marker& m : found) heads.push_back(m);
  }
  return heads;
}

// Tails for the list's region, cheapest first: tags from the last link up
// to a few tokens after the container's end.
std::vector<Marker> ListTails(const HtmlDocument& doc, const ListCandidate& list,
                              int last_link_token) {
  std::vector<Marker> tails;
  int end_token = list.container >= 0
                      ? doc.elements[static_cast<size_t>(list.container)].last_token + 1
                      : static_cast<int>(doc.tokens.size()) - 1;
  int container_end_tag = list.container >= 0 ? doc.Element(list.container).EndToken() : -1;
  int limit = std::min(static_cast<int>(doc.tokens.size()) - 1, end_token + kTokensAfterList);
  for (int t = last_link_token + 1; t <= limit; ++t) {
    const HtmlToken& token = doc.tokens[static_cast<size_t>(t)];
    if (!IsTagLike(token)) continue;
    double extra = kTailTokenCost * (t - last_link_token);
    if (t == container_end_tag) extra -= kContainerEndReward;
    else if (t > end_token && token.kind == HtmlTokenKind::kStartTag) extra -= kAfterListReward;
    TailsStartingAt(doc, t, extra, tails);
  }
  std::sort(tails.begin(), tails.end(), ByCost);
  if (tails.size() > kMaxListTails) tails.resize(kMaxListTails);
  return tails;
}

// `tags`: the list's <a> start tags.
RegionPlaces ListRegionPlaces(const HtmlDocument& doc, const ListCandidate& list,
                              const std::vector<int32_t>& tags) {
  const Link first_link{tags.front(), 0};
  RegionPlaces places;
  places.heads = ListHeads(doc, list, first_link.token);
  places.tails = ListTails(doc, list, tags.back());
  places.first_begin = LinkHref(doc, first_link).begin;
  places.first_tag_begin = doc.Token(first_link.token).begin;
  places.widest_gap_begin = places.first_begin > kGapSpan ? places.first_begin - kGapSpan : 0;
  places.gap.page = doc.page;
  // With the first link's tag, where the last of them ends.
  places.gap.tokens.assign(doc.tokens.begin() + TokenAt(doc, places.widest_gap_begin),
                           doc.tokens.begin() + first_link.token + 1);
  return places;
}

// All the heads, cheapest first: those of the tree, and as a last resort a
// literal of the gap before the first link, after any earlier match.
std::vector<Marker> AllHeads(const RegionPlaces& places, const RegionCheck& check) {
  std::vector<Marker> heads = places.heads;
  auto it = std::lower_bound(check.match_begins.begin(), check.match_begins.end(),
                             places.first_begin);
  size_t gap_begin = it == check.match_begins.begin() ? 0 : *(it - 1) + 1;
  gap_begin = std::max(gap_begin, places.widest_gap_begin);
  GapHeads(places.gap, gap_begin, places.first_tag_begin, heads);
  std::sort(heads.begin(), heads.end(), ByCost);
  if (heads.size() > kMaxListHeads) heads.resize(kMaxListHeads);
  return heads;
}

// The cheapest head and tail that cut exactly the list's region: the
// expression matches only the list's links there, and the download's own
// catalog step gives as many links as the list has.
RegionChoice ChooseRegion(std::string_view page, const RegionPlaces& places,
                          const RegionCheck& check, std::string_view pattern) {
  std::vector<Marker> heads = AllHeads(places, check);
  const std::vector<Marker>& tails = places.tails;

  // Where each head's region starts (npos: none), and for each tail where it
  // occurs around the list's end, so that no pair searches the page again.
  std::vector<size_t> region_begins;
  size_t earliest = kNpos;
  std::set<std::string> tried_heads;
  for (const Marker& head : heads) {
    size_t at = tried_heads.insert(head.literal).second ? FindBytes(page, head.literal) : kNpos;
    size_t region_begin = at == kNpos ? kNpos : at + head.literal.size();
    if (region_begin != kNpos && (region_begin > places.first_begin ||
                                  check.CountIn(region_begin, places.first_begin) != 0)) {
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
      const TailPlaces& around = tail_places[t];
      size_t end = around.before != kNpos && around.before >= region_begin ? around.before
                                                                           : around.after;
      if (end == kNpos || !check.Exact(region_begin, end)) continue;
      // The worker's own catalog step must give the same addresses.
      if (++verified > kMaxVerified) return {};
      ChapterLinksResult found = ChapterLinks(page, head.literal, tail.literal, pattern);
      if (found.failure != ChapterLinksResult::Failure::kNone ||
          found.links.size() != check.list_size) {
        continue;
      }
      return {true, head.literal, tail.literal};
    }
  }
  return {};
}

// The links of one URL shape grouped by the DOM signature of their place.
struct SignatureGroups {
  std::vector<uint32_t> links;                      // grouped, each group in page order
  std::vector<std::pair<uint32_t, uint32_t>> runs;  // groups of two or more, [begin, end) of links
};

// Groups `members` by signature, the groups in the order of their
// signatures' texts. A page may give as many groups as links, so a link is
// grouped by its signature's hash, and only one text per group is made, for
// the ordering.
SignatureGroups GroupBySignature(const HtmlDocument& doc, const std::vector<Link>& links,
                                 LinkList members) {
  SignatureGroups groups;
  std::vector<std::pair<uint32_t, uint32_t>> runs;  // groups of two or more, by hash
  {
    std::vector<std::pair<uint64_t, uint32_t>> hashed;  // (signature hash, link)
    hashed.reserve(members.size());
    for (uint32_t k : members) {
      hashed.emplace_back(std::hash<std::string>()(Signature(doc, LinkElement(doc, links[k]))), k);
    }
    std::stable_sort(hashed.begin(), hashed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    groups.links.reserve(hashed.size());
    for (const auto& entry : hashed) groups.links.push_back(entry.second);
    for (size_t first = 0, last = 0; first < hashed.size(); first = last) {
      while (last < hashed.size() && hashed[last].first == hashed[first].first) ++last;
      // A group of one gives no candidate.
      if (last - first >= 2) {
        runs.emplace_back(static_cast<uint32_t>(first), static_cast<uint32_t>(last));
      }
    }
  }
  // The groups in the order of their signatures' texts.
  PackedTexts texts;
  for (auto [first, last] : runs) {
    texts.Add(Signature(doc, LinkElement(doc, links[groups.links[first]])));
  }
  std::vector<uint32_t> order(runs.size());
  std::iota(order.begin(), order.end(), uint32_t{0});
  std::sort(order.begin(), order.end(),
            [&](uint32_t a, uint32_t b) { return texts[a] < texts[b]; });
  groups.runs.reserve(runs.size());
  for (uint32_t run : order) groups.runs.push_back(runs[run]);
  return groups;
}

// With the user's example title: the list from the link that shows it on.
void StartAtHint(const HtmlDocument& doc, const std::vector<Link>& links,
                 std::string_view title_hint, std::vector<double>& hint_similarity,
                 LinkList list, ListCandidate& c) {
  for (size_t i = 0; i < list.size(); ++i) {
    double& similarity = hint_similarity[list[i]];
    if (similarity < 0) similarity = Similarity(LinkText(doc, links[list[i]]), title_hint);
    if (similarity >= infer::kHintSimilarity) {
      c.first += static_cast<uint32_t>(i);
      c.size -= static_cast<uint32_t>(i);
      c.score *= infer::kHintedListFactor;
      c.chapterish = 1;  // the user named a chapter of this list
      return;
    }
  }
}

// The members of a shape inside `container` (all of them for none), as a
// new candidate's links at the end of the pool.
void AddMembersWithin(const HtmlDocument& doc, const std::vector<Link>& links,
                      LinkList members, int container, Candidates& out, ListCandidate& c) {
  c.container = container;
  c.first = static_cast<uint32_t>(out.pool.size());
  if (container < 0) {
    out.pool.insert(out.pool.end(), members.begin(), members.end());
  } else {
    // The members inside the container: those whose tag lies within it.
    const HtmlElement& box = doc.elements[static_cast<size_t>(container)];
    auto [begin, end] = LinksWithin(links, box.start_token, box.last_token);
    auto from = std::lower_bound(members.begin(), members.end(), begin);
    auto to = std::lower_bound(from, members.end(), end);
    out.pool.insert(out.pool.end(), from, to);
  }
  c.size = static_cast<uint32_t>(out.pool.size() - c.first);
}

// The candidates of one URL shape: one for each signature group's
// container, widened to every member in it. `seen` marks containers
// (container + 1) and is left clear.
void ShapeCandidates(const HtmlDocument& doc, const std::vector<Link>& links, LinkList members,
                     const CatalogAddress& catalogAddress, std::string_view titleHint,
                     std::vector<double>& hint_similarity, std::vector<bool>& seen,
                     Candidates& out) {
  SignatureGroups groups = GroupBySignature(doc, links, members);
  std::vector<int> marked;
  for (auto [begin, end] : groups.runs) {
    LinkList group(groups.links.data() + begin, end - begin);
    int container = LinkElement(doc, links[group.front()]);
    for (uint32_t k : group) container = doc.CommonAncestor(container, LinkElement(doc, links[k]));
    if (seen[static_cast<size_t>(container + 1)]) continue;
    seen[static_cast<size_t>(container + 1)] = true;
    marked.push_back(container);
    ListCandidate c;
    AddMembersWithin(doc, links, members, container, out, c);
    auto [front, back] = WithoutRepeatedRuns(links, out.Links(c));
    c.first += static_cast<uint32_t>(front);
    c.size = static_cast<uint32_t>(back - front);
    if (c.size < 2) {
      out.pool.resize(c.first - front);
      continue;
    }
    ScoreCandidate(doc, links, catalogAddress, out.Links(c), c);
    if (!titleHint.empty()) StartAtHint(doc, links, titleHint, hint_similarity, out.Links(c), c);
    out.all.push_back(c);
  }
  for (int container : marked) seen[static_cast<size_t>(container + 1)] = false;
}

// Candidates: links of one URL shape under one DOM signature, widened to
// every link of that shape in their common container; scored, and with the
// user's example title, started at the link that shows it.
Candidates ListCandidates(const HtmlDocument& doc, const CatalogLinks& found,
                          const CatalogAddress& catalogAddress, std::string_view titleHint) {
  const std::vector<uint32_t>& key_of = found.key_of;
  const std::vector<Link>& links = found.links;
  // The links by shape, in the order of their shapes (a page may have as
  // many shapes as links: one table rather than a list for each).
  std::vector<uint32_t> by_key(links.size());
  std::iota(by_key.begin(), by_key.end(), uint32_t{0});
  std::stable_sort(by_key.begin(), by_key.end(), [&](uint32_t a, uint32_t b) {
    return found.keys[key_of[a]] < found.keys[key_of[b]];
  });
  Candidates candidates;
  // Computed once per link, when there is a title to compare with.
  std::vector<double> hint_similarity(titleHint.empty() ? 0 : links.size(), -1);
  std::vector<bool> seen(doc.elements.size() + 1, false);
  for (size_t first = 0, last = 0; first < by_key.size(); first = last) {
    while (last < by_key.size() && key_of[by_key[last]] == key_of[by_key[first]]) ++last;
    if (last - first < 2) continue;
    ShapeCandidates(doc, links, LinkList(by_key.data() + first, last - first), catalogAddress,
                    titleHint, hint_similarity, seen, candidates);
  }
  return candidates;
}

// The score of the runner-up (candidates sorted best first): the best list
// that is not mostly the same links as the best; 0 for none.
double RunnerUpScore(const Candidates& candidates, const std::vector<Link>& links) {
  const std::vector<uint64_t> best =
      SortedAddresses(links, candidates.Links(candidates.all.front()));
  for (size_t i = 1; i < candidates.all.size(); ++i) {
    size_t shared = 0;
    LinkList list = candidates.Links(candidates.all[i]);
    for (uint32_t k : list) {
      shared += std::binary_search(best.begin(), best.end(), links[k].address) ? 1 : 0;
    }
    if (shared * 2 >= list.size()) continue;
    return candidates.all[i].score;
  }
  return 0;
}

bool LooksLikeMarkup(std::string_view page) {
  size_t probe = std::min<size_t>(page.size(), 4096);
  std::string_view head = page.substr(0, probe);
  return head.find('<') != kNpos;
}

// The chapter list as the tree found it: all that is kept of the page's
// tree, its links and its candidates once the list is chosen.
struct ChosenList {
  std::string failure;  // UTF-8 Chinese; empty when a list was chosen
  double margin = 0;
  double confidence = 0;
  std::vector<std::string> notes;
  std::vector<HrefSpan> hrefs;  // the list's href attributes, in order
  PackedTexts texts;            // what each link shows (GBK)
  RegionPlaces places;
};

// The list's href attributes and texts, read once from the tree.
// `tags`: the list's <a> start tags.
void KeepListLinks(const HtmlDocument& doc, const std::vector<int32_t>& tags,
                   ChosenList& chosen) {
  chosen.hrefs.reserve(tags.size());
  // Room for all the texts at once, so that a long list's texts are never
  // moved while kept.
  size_t room = 0;
  for (int32_t tag : tags) room += LinkBytes(doc, Link{tag, 0});
  chosen.texts.Reserve(tags.size(), room);
  for (int32_t tag : tags) {
    const Link link{tag, 0};
    HtmlAttribute href = LinkHref(doc, link);
    chosen.hrefs.push_back({href.begin, href.end, href.value_begin, href.value_end});
    chosen.texts.Add(LinkText(doc, link));
  }
}

// Reads the page's tree and chooses its chapter list; the tree, the links
// and the candidates go when this returns.
ChosenList ChooseList(std::string_view page, const CatalogAddress& catalogAddress,
                      std::string_view titleHint) {
  ChosenList chosen;
  HtmlDocument doc = ParseHtml(page);
  CatalogLinks found;
  CollectLinks(doc, catalogAddress, found);
  if (found.links.empty()) return {.failure = "目录页上没有链接"};
  if (FindBytes(doc.page, "<base ") != kNpos || FindBytes(doc.page, "<BASE ") != kNpos) {
    chosen.notes.push_back("目录页含有 <base href>，链接仍按目录地址解析");
  }
  Candidates candidates = ListCandidates(doc, found, catalogAddress, titleHint);
  // The shapes are of no more use.
  std::vector<uint32_t>().swap(found.key_of);
  std::vector<std::string_view>().swap(found.keys);
  found.strings = StringArena();
  if (candidates.all.empty()) {
    chosen.failure = "目录页上找不到章节列表";
    return chosen;
  }
  std::sort(candidates.all.begin(), candidates.all.end(),
            [](const ListCandidate& a, const ListCandidate& b) { return a.score > b.score; });
  const ListCandidate& best = candidates.all.front();
  const LinkList best_links = candidates.Links(best);
  double second = RunnerUpScore(candidates, found.links);
  chosen.margin = second > 0 ? best.score / second : 10;
  if (chosen.margin < infer::kMinimumListMargin) {
    chosen.failure = "目录页上有几组大小相近的链接，请给出第一章的标题（--title）";
  } else if (best.distinct < 2) {
    chosen.failure = "章节列表不足两章";
  } else {
    chosen.confidence = infer::CatalogConfidence(best.chapterish, chosen.margin,
                                                 best_links.size(), best.increasing);
    // Only the list's tags are needed from here: the page's links and the
    // candidates go before the list's attributes and texts are kept.
    std::vector<int32_t> tags;
    tags.reserve(best_links.size());
    for (uint32_t k : best_links) tags.push_back(found.links[k].token);
    const ListCandidate list = best;
    candidates = Candidates();
    found = CatalogLinks();
    KeepListLinks(doc, tags, chosen);
    chosen.places = ListRegionPlaces(doc, list, tags);
  }
  return chosen;
}

// Every match of `pattern` on the page, which must start at each of the
// list's links; false when one does not.
bool MatchesEveryLink(std::string_view page, const CompiledRegex& regex,
                      const std::vector<HrefSpan>& hrefs, RegionCheck& check) {
  regex.ForEachMatch(page, [&](const RegexMatch& m) {
    check.match_begins.push_back(static_cast<uint32_t>(m.byteOffset));
    return true;
  });
  for (const HrefSpan& href : hrefs) {
    if (!std::binary_search(check.match_begins.begin(), check.match_begins.end(), href.begin)) {
      return false;
    }
  }
  check.list_first = hrefs.front().begin;
  check.list_last_end = hrefs.back().end;
  check.list_size = hrefs.size();
  return true;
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
  // Every link of the page is resolved against the catalog's address.
  const CatalogAddress catalog(catalogAddress);
  ChosenList list = ChooseList(page, catalog, titleHint);
  result.notes = std::move(list.notes);
  result.margin = list.margin;
  if (!list.failure.empty()) return fail(list.failure);

  // The link expression, checked over the whole page.
  std::string pattern = LinkPattern(page, list.hrefs);
  std::string error;
  std::unique_ptr<CompiledRegex> regex =
      CompiledRegex::Compile(pattern, {.ignoreCase = false, .multiline = false, .global = true},
                             &error);
  if (!regex) return fail("正则式无法编译（" + GbkToUtf8(error) + "）");
  RegionCheck check;
  if (!MatchesEveryLink(page, *regex, list.hrefs, check)) {
    return fail("正则式漏掉了章节列表中的链接");
  }
  RegionChoice region = ChooseRegion(page, list.places, check, pattern);
  if (!region.ok) return fail("找不到恰好截出章节列表的目录头和目录尾");
  // The worker's own step gives the list's links: the same attribute bytes
  // (hence the same address), or else the same address.
  ChapterLinksResult found = ChapterLinks(page, region.head, region.tail, pattern);
  if (found.links.size() != list.hrefs.size()) return fail("目录头和目录尾之间还有别的链接");
  for (size_t i = 0; i < found.links.size(); ++i) {
    const HrefSpan& href = list.hrefs[i];
    std::string_view written = page.substr(href.begin, href.end - href.begin);
    std::string address = ChapterAddress(catalog.resolver, written);
    if (found.links[i] != written && ChapterAddress(catalog.resolver, found.links[i]) != address) {
      return fail("正则式得出的地址与章节列表不同");
    }
    result.addresses.push_back(std::move(address));
  }
  result.ok = true;
  result.head = region.head;
  result.tail = region.tail;
  result.pattern = pattern;
  for (size_t i = 0; i < list.texts.size(); ++i) result.link_texts.emplace_back(list.texts[i]);
  result.confidence = list.confidence;
  return result;
}

}  // namespace marrowleaf
