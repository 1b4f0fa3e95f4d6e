// The scores of rule inference, with every weight and threshold named: what
// a marker costs, how good a list of links looks, how much an element looks
// like a chapter's title, and how sure the whole guess is. The weights were
// set by hand on six real sites (five of one template family) and checked on
// the generated layouts of tests/support/site_generator.h; the generated-site
// and real-page tests guard them. Texts are GBK.
#ifndef MARROWLEAF_RULES_INFER_SCORER_H_
#define MARROWLEAF_RULES_INFER_SCORER_H_

#include <cstddef>
#include <string_view>

namespace marrowleaf::infer {

// ---- Markers ---------------------------------------------------------------

// What a marker literal costs (lower is better): its length in bytes, and
// the weights below. `tokens` is how many tokens it spans; `truncated` says
// it ends inside a tag (an attribute-prefix form such as `<div id="x"`).
double MarkerCost(std::string_view literal, int tokens, bool truncated);

// Does the literal hold a digit that is no heading level (h1-h6)? Such
// digits are mostly counters, ids and dates that change from page to page.
bool HoldsDigit(std::string_view literal);

// ---- Chapter lists -----------------------------------------------------------

// What is known of a candidate list of links.
struct ListFeatures {
  size_t distinct = 0;      // distinct addresses
  double chapterish = 0;    // share of link texts that name a chapter
  double tightness = 1;     // list links / all links in the list's container
  double empty_share = 0;   // share of links without text
  bool shares_book_number = false;  // every address holds the catalog's book number
};

// The list's score: grows with the square root of its size (a long list is
// likelier the chapters, but not overwhelmingly so), with chapter-like texts,
// with tightness, and drops with empty links.
double ListScore(const ListFeatures& list);

// Factor on the score of a list that holds the link the user named.
inline constexpr double kHintedListFactor = 5;
// A link names the user's example title when their similarity (longest
// common run over the longer length) reaches this.
inline constexpr double kHintSimilarity = 0.6;
// The best list must beat the runner-up by this factor, or the user is
// asked for the first chapter's title.
inline constexpr double kMinimumListMargin = 1.25;

// How sure the list is: chapter-like texts, margin over the runner-up, size
// and rising chapter numbers.
double CatalogConfidence(double chapterish, double margin, size_t links, double increasing);

// ---- Chapter titles and texts ----------------------------------------------

// What is known of an element before the chapter's text that may be its
// title.
struct TitleFeatures {
  size_t hint_run = 0;          // longest common run with the hint (characters)
  size_t hint_longer = 0;       // the longer of the two lengths; 0: no hint
  bool chapterish = false;      // names a chapter ("第12章")
  size_t page_title_shared = 0; // longest common run with the page's <title>
  size_t characters = 0;        // its visible characters
  int heading_level = 0;        // 1-6 for h1-h6, 0 otherwise
  bool title_class = false;     // class or id says title, name, chapter, bookname
  size_t distance = 0;          // bytes from its end to the text's start
  int depth = 0;                // nesting depth
};

double TitleScore(const TitleFeatures& title);

// A neighbouring run of text joins the chapter's text when it weighs at
// least this share of what was joined so far (and at least the minimum)...
inline constexpr double kJoinShare = 0.15;
inline constexpr long kJoinMinimum = 50;
// ...or when it is a paragraph of prose of its own, at least this long (a
// short first paragraph before an advertisement).
inline constexpr long kJoinParagraph = 20;

// How sure the chapter markers are: the amount of prose, the share of the
// box's text it covers, and the title's score.
double ChapterConfidence(int prose, double coverage, double title_score);

}  // namespace marrowleaf::infer

#endif  // MARROWLEAF_RULES_INFER_SCORER_H_
