// The rule tester: runs a rule set as a download would (the worker's own
// catalog step, fetch and chapter cut) without writing a novel, and reports
// what each stage found, naming the field at fault, with near misses for a
// marker that is not on the page.
//
// Texts taken from pages (titles, addresses, previews, near misses) are GBK;
// the messages and the report are UTF-8 Chinese and name fields by the
// window's labels (目录头, 正则式, ...). The report keeps counts and a few
// examples, never every match, so a page of millions of matches costs no
// more than the page itself.
#ifndef MARROWLEAF_RULES_RULE_CHECK_H_
#define MARROWLEAF_RULES_RULE_CHECK_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "download/novel_rule.h"
#include "download/page_fetcher.h"
#include "download/worker.h"

namespace marrowleaf {

// Where a piece of a page lies: byte offset (0-based) and 1-based line and
// column (columns in bytes).
struct PagePlace {
  size_t offset = 0;
  int line = 0;
  int column = 0;
};

PagePlace PlaceOf(std::string_view page, size_t offset);

// A marker that is not on the page, but something like it is.
struct NearMiss {
  std::string kind;    // UTF-8: "大小写", "引号", "换行", "空白", "#引号 的写法"
  std::string found;   // GBK: the page's bytes that would have matched
  PagePlace place;
};

// What a marker search found.
struct MarkerResult {
  bool found = false;
  PagePlace place;                 // where it starts, when found
  bool only_before = false;        // a tail: found only before its head
  std::vector<NearMiss> near_misses;
};

// Near misses of `marker` (after "#引号" expansion) in `page`, searched from
// the byte offset `from`; at most a few, each of another kind.
std::vector<NearMiss> FindNearMisses(std::string_view page, std::string_view marker,
                                     size_t from = 0);

// One problem the report names, tied to the field at fault.
struct RuleProblem {
  std::optional<RuleField> field;  // none: the site (fetch), not a field
  std::string message;             // UTF-8 Chinese
  bool fatal = false;              // the rule would not download
};

struct PageFetchReport {
  std::string address;
  bool fetched = false;
  int http_status = 0;
  std::string failure;  // GBK: FailureText when not fetched
  std::string charset;  // the character-set decision, when the fetcher told it
  size_t bytes = 0;     // of the page text (GBK)
};

// What one removal line (净化) removes from a sampled chapter's text.
struct PurgeCheck {
  std::string pattern;               // GBK
  int removed = 0;                   // matches removed
  std::vector<std::string> samples;  // GBK: the first few texts removed
};

struct ChapterCheck {
  int number = 0;
  PageFetchReport fetch;
  bool has_address = false;  // the link gave an address
  MarkerResult title_head, title_tail, content_head, content_tail;
  std::string title;          // GBK, as cut
  size_t text_bytes = 0;      // of the cut text
  int text_characters = 0;    // non-blank characters of the cut text
  std::string entry_preview;  // GBK: the first 200 characters of the cleaned entry
  bool text_holds_title_tag = false;
  int pages = 1;                    // pages the chapter was read from
  std::vector<PurgeCheck> purges;   // one for each removal line
  bool ok() const { return fetch.fetched && !title.empty() && text_bytes > 0; }
};

struct RuleReport {
  NovelRule rule;
  PageFetchReport catalog;
  std::string catalog_title;     // GBK
  std::string output_file_name;  // UTF-8
  std::string book_title;        // GBK: og:novel:book_name or the heading
  std::string book_author;       // GBK: og:novel:author
  int catalog_pages = 1;         // pages the chapter list was read from

  MarkerResult catalog_head, catalog_tail;
  size_t region_begin = 0, region_length = 0;  // the catalog region (bytes)

  bool pattern_compiles = false;
  std::string pattern_error;  // GBK: the engine's message (with the character offset)
  int matches = 0;            // in the region
  int matches_in_page = 0;    // over the whole page
  int matches_outside = 0;    // outside the region
  std::vector<std::string> first_addresses, last_addresses;  // up to 3 each
  int links_without_address = 0;
  std::vector<std::string> repeated_addresses;  // up to 3, each once
  int repeated_count = 0;                        // matches repeating an earlier address
  std::vector<std::string> other_host_addresses;  // up to 3
  int other_host_count = 0;

  std::vector<ChapterCheck> chapters;  // chapter 1, K and the last (each once)
  std::vector<RuleProblem> problems;

  // The rule would download: at least one link, and chapter 1 has a title
  // and a text.
  bool WouldDownload() const;
};

struct CheckOptions {
  int chapter = 0;  // K: a further chapter to check (0: the middle one)
  WorkerOptions fetch;  // retries and time-out of the fetches
};

// Checks `rule` over the site behind `fetcher`.
RuleReport CheckRule(const NovelRule& rule, PageFetcher& fetcher, const CheckOptions& options);

// One line of the report (UTF-8) and the field it is about, if any.
struct ReportLine {
  std::string text;
  std::optional<RuleField> field;
};

// The report as lines, each tied to the field it is about (a marker, the
// expression, a problem), so a window can lead from a line to its box.
std::vector<ReportLine> ReportLines(const RuleReport& report);

// The report as UTF-8 text for a terminal: ReportLines, each ended by LF.
std::string FormatReport(const RuleReport& report);

// The field's key in `check --json` ("CatalogHead", ..., in rule-file order).
std::string_view RuleFieldName(RuleField field);

}  // namespace marrowleaf

#endif  // MARROWLEAF_RULES_RULE_CHECK_H_
