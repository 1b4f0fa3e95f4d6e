// Rule inference: from a catalog address alone (and, if the user gives one,
// the first chapter's title as an example) finds the chapter list, a head
// and tail that cut exactly its region, a link expression that matches
// exactly its links there, and title and text markers that cut the same
// kind of piece on two chapter pages. Every marker is a literal of the page
// (GBK, as the download sees it), and every choice is checked with the
// worker's own cut and catalog step; the whole rule then goes through the
// rule tester before it is handed out.
#ifndef MARROWLEAF_RULES_RULE_INFER_H_
#define MARROWLEAF_RULES_RULE_INFER_H_

#include <string>
#include <string_view>
#include <vector>

#include "download/novel_rule.h"
#include "download/page_fetcher.h"
#include "download/worker.h"
#include "rules/rule_check.h"

namespace marrowleaf {

// The catalog part of a rule, found on a catalog page.
struct CatalogInference {
  bool ok = false;
  std::string failure;  // UTF-8 Chinese: why nothing was found
  std::string head, tail, pattern;  // GBK literals / expression
  std::vector<std::string> addresses;   // the chapters' addresses, in order
  std::vector<std::string> link_texts;  // GBK: what each link shows
  double confidence = 0;  // 0-1
  double margin = 0;      // the list's score over the next list's
  std::vector<std::string> notes;  // UTF-8 Chinese
};

// `titleHint` (GBK, may be empty): the first chapter's title as the user
// sees it.
CatalogInference InferCatalog(std::string_view page, std::string_view catalogAddress,
                              std::string_view titleHint = {});

// A fetched chapter page and what its title should look like (the catalog
// link's text, or the user's example).
struct ChapterSample {
  std::string_view page;  // GBK
  std::string hint;       // GBK
};

struct ChapterInference {
  bool ok = false;
  std::string failure;  // UTF-8 Chinese
  std::string title_head, title_tail, content_head, content_tail;  // GBK literals
  double confidence = 0;
  std::vector<std::string> notes;  // UTF-8 Chinese
};

// Markers that cut each sample's own title and text; the first sample
// decides the exact bytes, the others must give the same visible text.
ChapterInference InferChapter(const std::vector<ChapterSample>& samples);

struct InferOptions {
  std::string title_hint;  // GBK; empty: none
  WorkerOptions fetch;     // retries and time-out of the fetches
};

struct InferResult {
  bool ok = false;
  std::string failure;  // UTF-8 Chinese: why no rule was found, or why it
                        // cannot be written to a rule file
  NovelRule rule;
  double confidence = 0;  // 0-1; catalog x chapter
  double catalog_confidence = 0;
  double chapter_confidence = 0;
  RuleReport report;  // the tester's report on the rule (when it got that far)
  std::vector<std::string> notes;  // UTF-8 Chinese
};

// Confidence below which a rule is not handed out.
inline constexpr double kMinimumConfidence = 0.5;

// The whole flow over the site behind `fetcher`: fetch the catalog, find
// the list, fetch the first and a middle chapter, find their markers, check
// the rule.
InferResult InferRule(const std::string& catalogAddress, PageFetcher& fetcher,
                      const InferOptions& options);

// Pages larger than this are not read for inference.
inline constexpr size_t kMaxInferPageBytes = 16 * 1024 * 1024;

}  // namespace marrowleaf

#endif  // MARROWLEAF_RULES_RULE_INFER_H_
