#include "rules/infer_scorer.h"

#include <algorithm>
#include <cmath>

#include "text/byte_text.h"

namespace marrowleaf::infer {

namespace {

// Markers. A marker's base cost is its length: short literals are easy to
// read and to check by hand.
// A digit is mostly a counter, an id or a date: it may differ on the next
// chapter page.
constexpr double kDigitCost = 40;
// Page text (bytes beyond ASCII) is often book-specific (the book's name).
constexpr double kPageTextCost = 60;
// Tabs and double spaces are easy to lose when a rule is copied by hand.
constexpr double kLayoutBlankCost = 20;
// An id names one element of the page; a class names a kind of element.
constexpr double kIdReward = 25;
constexpr double kClassReward = 15;
// Comments are mostly the site template's own landmarks.
constexpr double kCommentReward = 10;
// A lone bare start tag such as <p> occurs all over a page.
constexpr double kBareTagCost = 15;
// A marker that does not start with "<" may start inside a GBK character.
constexpr double kNotATagCost = 10;
// An attribute-prefix form is slightly less clear than the whole tag.
constexpr double kTruncatedCost = 2;
// Every further token makes the marker longer to check and likelier to
// change.
constexpr double kExtraTokenCost = 15;

// Lists. A base share for lists whose texts name no chapters at all (a list
// of bare numbers), so that they can still win.
constexpr double kChapterishBase = 0.15;
// A list that is only a small part of its container's links still counts
// this much; a list that is all of them, the sum of both.
constexpr double kLooseListBase = 0.3, kTightListWeight = 0.7;
// Addresses that all hold the catalog's book number belong to this book.
constexpr double kBookNumberFactor = 1.5;

// Confidence of the catalog: chapter-like texts count fully from this
// share on, the margin from 1 + this span, the size from this many links.
constexpr double kCatalogChapterishWeight = 0.35, kFullChapterish = 0.6;
constexpr double kCatalogMarginWeight = 0.25, kFullMarginSpan = 2;
constexpr double kCatalogSizeWeight = 0.2, kFullListSize = 20;
constexpr double kCatalogRisingWeight = 0.2;

// Titles: similarity to the user's hint outweighs everything else; naming a
// chapter and sharing words with the page's <title> are the next signs;
// heading tags and title-like class names support them.
constexpr double kHintWeight = 6;
constexpr double kChapterishTitle = 3;
constexpr double kPageTitleWeight = 3;
constexpr size_t kPageTitleMinimumRun = 4;  // shorter runs are common words
constexpr double kH1 = 2.5, kH2H3 = 2, kH4H6 = 1;
constexpr double kTitleClass = 1.5;
// The further before the text, the less likely the title; at most this much
// less, reached this many bytes away.
constexpr double kDistancePenalty = 2, kDistanceSpan = 5000;
// Among equals, the innermost element wins.
constexpr double kDepthWeight = 0.01;

// Confidence of the chapter markers: prose counts fully from this many
// characters, the title from this score.
constexpr double kProseWeight = 0.5, kFullProse = 1500;
constexpr double kCoverageWeight = 0.3;
constexpr double kTitleWeight = 0.2, kFullTitleScore = 8;

bool IsLoneBareStartTag(std::string_view literal, int tokens, bool truncated) {
  return tokens == 1 && literal.front() == '<' && literal.find(' ') == std::string_view::npos &&
         literal.find('=') == std::string_view::npos && literal.size() > 1 && literal[1] != '/' &&
         literal[1] != '!' && !truncated;
}

}  // namespace

bool HoldsDigit(std::string_view literal) {
  for (size_t i = 0; i < literal.size(); ++i) {
    if (!IsAsciiDigit(literal[i])) continue;
    bool heading = i >= 2 && AsciiLower(literal[i - 1]) == 'h' &&
                   (literal[i - 2] == '<' || literal[i - 2] == '/');
    if (!heading) return true;
  }
  return false;
}

double MarkerCost(std::string_view literal, int tokens, bool truncated) {
  double cost = static_cast<double>(literal.size());
  if (HoldsDigit(literal)) cost += kDigitCost;
  if (std::any_of(literal.begin(), literal.end(),
                  [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    cost += kPageTextCost;
  }
  if (literal.find('\t') != std::string_view::npos || literal.find("  ") != std::string_view::npos) {
    cost += kLayoutBlankCost;
  }
  if (ContainsIgnoreCase(literal, "id=")) cost -= kIdReward;
  else if (ContainsIgnoreCase(literal, "class=")) cost -= kClassReward;
  if (literal.find("<!--") != std::string_view::npos) cost -= kCommentReward;
  if (IsLoneBareStartTag(literal, tokens, truncated)) cost += kBareTagCost;
  if (literal.front() != '<') cost += kNotATagCost;
  if (truncated) cost += kTruncatedCost;
  cost += kExtraTokenCost * std::max(0, tokens - 1);
  return cost;
}

double ListScore(const ListFeatures& list) {
  double score = std::sqrt(static_cast<double>(list.distinct)) *
                 (kChapterishBase + list.chapterish) *
                 (kLooseListBase + kTightListWeight * std::min(1.0, list.tightness)) *
                 (1 - list.empty_share);
  return list.shares_book_number ? score * kBookNumberFactor : score;
}

double CatalogConfidence(double chapterish, double margin, size_t links, double increasing) {
  return kCatalogChapterishWeight * std::min(1.0, chapterish / kFullChapterish) +
         kCatalogMarginWeight * std::min(1.0, (margin - 1) / kFullMarginSpan) +
         kCatalogSizeWeight * std::min(1.0, static_cast<double>(links) / kFullListSize) +
         kCatalogRisingWeight * increasing;
}

double TitleScore(const TitleFeatures& title) {
  double score = 0;
  if (title.hint_longer > 0) {
    score += kHintWeight * static_cast<double>(title.hint_run) /
             static_cast<double>(title.hint_longer);
  }
  if (title.chapterish) score += kChapterishTitle;
  if (title.page_title_shared >= kPageTitleMinimumRun) {
    score += kPageTitleWeight * static_cast<double>(title.page_title_shared) /
             static_cast<double>(title.characters);
  }
  if (title.heading_level == 1) score += kH1;
  else if (title.heading_level == 2 || title.heading_level == 3) score += kH2H3;
  else if (title.heading_level >= 4) score += kH4H6;
  if (title.title_class) score += kTitleClass;
  score -= std::min(kDistancePenalty, static_cast<double>(title.distance) / kDistanceSpan);
  return score + kDepthWeight * title.depth;
}

double ChapterConfidence(int prose, double coverage, double title_score) {
  return kProseWeight * std::min(1.0, prose / kFullProse) + kCoverageWeight * coverage +
         kTitleWeight * std::min(1.0, std::max(0.0, title_score) / kFullTitleScore);
}

}  // namespace marrowleaf::infer
