#include "rules/infer_markers.h"

#include <algorithm>
#include <cstdlib>

#include "rules/infer_scorer.h"
#include "rules/infer_words.h"
#include "text/byte_text.h"
#include "text/extract_between.h"
#include "text/gbk.h"
#include "text/html_text.h"

namespace marrowleaf::infer {

namespace {

constexpr size_t kNpos = std::string_view::npos;

// The last characters of a text as a head are page text, likely to differ
// between books: a little dearer than the tags around them.
constexpr double kTextStartCost = 20;
// A head of last resort, found by its first occurrence alone.
constexpr double kGapHeadCost = 30;
// Crossing blanks to a marker costs little; crossing tags puts them into
// the cut text, so it costs more. At most this many tokens are crossed.
constexpr double kCrossBlankCost = 1;
constexpr double kCrossTagCost = 5;
constexpr int kMaxCrossedTokens = 12;
// Heads and tails tried for one region, the cheapest first.
constexpr size_t kMaxHeads = 12;
constexpr size_t kMaxTails = 30;

const std::string& PlaceholderWord() {
  static const std::string word = Utf8ToGbk("#引号");
  return word;
}

// Boundaries a head may end at for a region starting at `at` (kHead), or
// a tail may start at for a region ending there (kTail): level 0 `at`
// itself; level 1 also across blanks; level 2 also across tags that hold no
// text. Each comes with the token that ends (head) or starts (tail) there,
// and what crossing costs.
enum class Side { kHead, kTail };

std::vector<std::pair<int, double>> Boundaries(const HtmlDocument& doc, size_t at, int level,
                                               Side side) {
  std::vector<std::pair<int, double>> out;
  const int size = static_cast<int>(doc.tokens.size());
  const int step = side == Side::kHead ? -1 : 1;
  int t = side == Side::kHead ? TokenAt(doc, at) - 1 : TokenAt(doc, at);
  bool exact = side == Side::kHead
                   ? t >= 0 && doc.TokenEnd(static_cast<size_t>(t)) == at
                   : t < size && doc.tokens[static_cast<size_t>(t)].begin == at;
  if (!exact) return out;
  out.push_back({t, 0});
  if (level == 0) return out;
  double penalty = 0;
  for (int k = t; (step < 0 ? k > 0 : k + 1 < size) && std::abs(k - t) < kMaxCrossedTokens;
       k += step) {
    const HtmlToken& token = doc.tokens[static_cast<size_t>(k)];
    bool blank = token.kind == HtmlTokenKind::kText && IsBlankText(doc.Bytes(token));
    bool tag = token.kind == HtmlTokenKind::kStartTag || token.kind == HtmlTokenKind::kEndTag ||
               token.kind == HtmlTokenKind::kComment;
    if (!(blank || (level >= 2 && tag))) break;
    penalty += blank ? kCrossBlankCost : kCrossTagCost;
    out.push_back({k + step, penalty});
  }
  return out;
}

// For each tail, the last place before its own where it occurs too, at or
// after the earliest end of a head (npos for none): a head ending at or
// before that place would see the tail there first. One forward search per
// tail over the region, instead of one per head and tail.
std::vector<size_t> EarlierOccurrences(std::string_view page, const std::vector<Marker>& heads,
                                       const std::vector<Marker>& tails) {
  std::vector<size_t> earlier(tails.size(), kNpos);
  size_t from = kNpos;
  for (const Marker& head : heads) from = std::min(from, head.begin + head.literal.size());
  if (from == kNpos) return earlier;
  for (size_t t = 0; t < tails.size(); ++t) {
    for (size_t at = FindBytes(page, tails[t].literal, from); at < tails[t].begin;
         at = FindBytes(page, tails[t].literal, at + 1)) {
      earlier[t] = at;
    }
  }
  return earlier;
}

}  // namespace

const std::string& RuleTailWord() {
  static const std::string word = Utf8ToGbk("|规则尾");
  return word;
}
bool UsableMarker(std::string_view literal) {
  if (literal.empty() || literal.size() > 200) return false;
  if (literal.find_first_of(std::string_view("\r\n\0", 3)) != kNpos) return false;
  if (literal.find(RuleTailWord()) != kNpos) return false;
  if (literal.find(PlaceholderWord()) != kNpos) return false;
  // Blanks at either end are easy to lose when a rule is copied by hand.
  return !IsAsciiBlank(literal.front()) && !IsAsciiBlank(literal.back());
}

bool ByCost(const Marker& a, const Marker& b) {
  if (a.cost != b.cost) return a.cost < b.cost;
  return a.literal < b.literal;
}

bool IsTagLike(const HtmlToken& token) {
  return token.kind == HtmlTokenKind::kStartTag || token.kind == HtmlTokenKind::kEndTag ||
         token.kind == HtmlTokenKind::kComment || token.kind == HtmlTokenKind::kDeclaration;
}

void HeadsEndingAt(const HtmlDocument& doc, int last, double extra, std::vector<Marker>& out,
                   bool text_start) {
  if (last < 0) return;
  const size_t end = doc.TokenEnd(static_cast<size_t>(last));
  for (int count = 1; count <= 4 && last - count + 1 >= 0; ++count) {
    const HtmlToken& first = doc.tokens[static_cast<size_t>(last - count + 1)];
    if (text_start && count > 1 && first.kind == HtmlTokenKind::kText &&
        !IsBlankText(doc.Bytes(first))) {
      // The last few characters of a text (a link's "next chapter") and the
      // tags after it.
      std::string_view text = doc.Bytes(first);
      size_t cut = 0;
      for (size_t i = 0; i < text.size(); i += GbkCharLength(text, i)) {
        if (IsAsciiBlank(text[i])) cut = i + 1;
      }
      std::vector<size_t> starts;
      for (size_t i = cut; i < text.size(); i += GbkCharLength(text, i)) starts.push_back(i);
      size_t from = starts.size() > 8 ? starts[starts.size() - 8] : (starts.empty() ? text.size() : starts.front());
      std::string_view literal = doc.Span(first.begin + from, end);
      if (from < text.size() && UsableMarker(literal)) {
        out.push_back({std::string(literal), first.begin + from,
                       MarkerCost(literal, count, false) + extra + kTextStartCost});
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
    for (const HtmlAttribute& attribute : doc.Attributes(tag)) {
      std::string_view literal = doc.Span(attribute.begin, end);
      if (!UsableMarker(literal)) continue;
      out.push_back({std::string(literal), attribute.begin,
                     MarkerCost(literal, 1, true) + extra});
    }
  }
}

void TailsStartingAt(const HtmlDocument& doc, int first, double extra, std::vector<Marker>& out) {
  if (first < 0 || first >= static_cast<int>(doc.tokens.size())) return;
  const HtmlToken& tag = doc.tokens[static_cast<size_t>(first)];
  if (!IsTagLike(tag)) return;
  const size_t begin = tag.begin;
  for (int count = 1; count <= 3 && first + count - 1 < static_cast<int>(doc.tokens.size());
       ++count) {
    const HtmlToken& last = doc.tokens[static_cast<size_t>(first + count - 1)];
    if (!IsTagLike(last)) continue;
    std::string_view literal = doc.Span(begin, doc.End(last));
    if (!UsableMarker(literal)) break;
    out.push_back({std::string(literal), begin, MarkerCost(literal, count, false) + extra});
  }
  if (tag.kind == HtmlTokenKind::kStartTag) {
    std::string_view bare = doc.Span(begin, begin + 1 + doc.Name(tag).size());
    if (UsableMarker(bare)) out.push_back({std::string(bare), begin, MarkerCost(bare, 1, true) + extra});
    for (const HtmlAttribute& attribute : doc.Attributes(tag)) {
      std::string_view literal = doc.Span(begin, attribute.end);
      if (!UsableMarker(literal) || attribute.end >= doc.End(tag) - 1) continue;
      out.push_back({std::string(literal), begin, MarkerCost(literal, 1, true) + extra});
    }
  }
}

int TokenAt(const HtmlDocument& doc, size_t offset) {
  auto it = std::lower_bound(doc.tokens.begin(), doc.tokens.end(), offset,
                             [](const HtmlToken& t, size_t o) { return t.begin < o; });
  return static_cast<int>(it - doc.tokens.begin());
}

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
      while (start < doc.End(token) && IsAsciiBlank(doc.page[start])) ++start;
    }
    size_t room = std::min<size_t>(gap_end - start, 60);
    if (start >= gap_end || room < 2) continue;
    auto first_here = [&](size_t length) {
      return FindBytes(doc.page, doc.page.substr(start, length)) == start;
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
    out.push_back({std::string(literal), start, MarkerCost(literal, 1, true) + kGapHeadCost});
    ++found;
  }
}

MarkerPair ChooseMarkers(const HtmlDocument& doc, size_t begin, size_t end,
                         const std::vector<std::pair<std::string_view, std::string>>& others,
                         int max_level) {
  std::string_view page = doc.page;
  std::string want = VisibleText(page.substr(begin, end - begin));
  for (int level = 0; level <= max_level; ++level) {
    std::vector<Marker> heads, tails;
    for (auto [token, penalty] : Boundaries(doc, begin, level, Side::kHead)) {
      HeadsEndingAt(doc, token, penalty, heads, level == 2);
    }
    for (auto [token, penalty] : Boundaries(doc, end, level, Side::kTail)) {
      TailsStartingAt(doc, token, penalty, tails);
    }
    std::sort(heads.begin(), heads.end(), ByCost);
    std::sort(tails.begin(), tails.end(), ByCost);
    // Keep heads whose first occurrence is this one.
    std::vector<Marker> good_heads;
    for (const Marker& h : heads) {
      if (FindBytes(page, h.literal) == h.begin) good_heads.push_back(h);
      if (good_heads.size() >= kMaxHeads) break;
    }
    struct Pair {
      double cost;
      size_t h, t;
    };
    std::vector<Pair> pairs;
    tails.resize(std::min(tails.size(), kMaxTails));
    std::vector<size_t> earlier = EarlierOccurrences(page, good_heads, tails);
    for (size_t h = 0; h < good_heads.size(); ++h) {
      size_t from = good_heads[h].begin + good_heads[h].literal.size();
      for (size_t t = 0; t < tails.size(); ++t) {
        // The tail must first occur after the head at its own place.
        if (tails[t].begin < from || (earlier[t] != kNpos && earlier[t] >= from)) continue;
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

}  // namespace marrowleaf::infer
