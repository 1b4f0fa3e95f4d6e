// The marker chooser of rule inference: literals of a page (whole tokens,
// or a tag up to one of its attributes) that could stand as a head just
// before a region or a tail just after it, what each costs, and the pair
// that cuts the region's visible text on every sample page. Every marker is
// bytes of the page as the download sees it (GBK), fit for a rule file.
#ifndef MARROWLEAF_RULES_INFER_MARKERS_H_
#define MARROWLEAF_RULES_INFER_MARKERS_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "text/html_tokens.h"

namespace marrowleaf::infer {

struct Marker {
  std::string literal;
  size_t begin = 0;  // where this occurrence starts on the page it was taken from
  double cost = 0;
};

// Cheaper first; equal costs by literal, so that the order is fixed.
bool ByCost(const Marker& a, const Marker& b);

// "|规则尾" in GBK: a rule file's field end.
const std::string& RuleTailWord();

// Can `literal` stand in a rule file as a marker that means itself? Not
// empty, at most 200 bytes, no line break, zero byte, field end or "#引号",
// and no blank at either end.
bool UsableMarker(std::string_view literal);

// Tags, comments and declarations.
bool IsTagLike(const HtmlToken& token);

// Index of the token that starts at `offset` (or the first after it).
int TokenAt(const HtmlDocument& doc, size_t offset);

// Adds to `out` the literals ending exactly at the end of token `last`: 1-4
// whole tokens starting at a tag, and the last start tag from each attribute
// on; `extra` is added to their cost. With `text_start`, also the last few
// characters of a text before tags (a link's "next chapter").
void HeadsEndingAt(const HtmlDocument& doc, int last, double extra, std::vector<Marker>& out,
                   bool text_start = false);

// Adds to `out` the literals starting exactly at the start of token `first`:
// 1-3 whole tokens, and prefixes of the tag ("<script", "<div class=\"x\"").
void TailsStartingAt(const HtmlDocument& doc, int first, double extra, std::vector<Marker>& out);

// Adds to `out` the shortest literals in [gap_begin, gap_end) that start at
// a token and whose first occurrence on the page is there (the head of last
// resort).
void GapHeads(const HtmlDocument& doc, size_t gap_begin, size_t gap_end, std::vector<Marker>& out);

struct MarkerPair {
  bool ok = false;
  std::string head, tail;
  int level = 0;  // 0: exact; 1: across blanks; 2: across tags too
};

// The cheapest head and tail that cut [begin, end) of `doc`'s page (exactly
// at level 0, up to `max_level`), checked with the download's own cut, and
// that cut the visible text given for each of `others` (page, visible text).
MarkerPair ChooseMarkers(const HtmlDocument& doc, size_t begin, size_t end,
                         const std::vector<std::pair<std::string_view, std::string>>& others,
                         int max_level);

}  // namespace marrowleaf::infer

#endif  // MARROWLEAF_RULES_INFER_MARKERS_H_
