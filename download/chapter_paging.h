// Chapters over several pages: a chapter's fetch step follows the rule's
// next-page link from page to page, so everything after it (cutting,
// storing, the bookshelf, every format) sees one chapter. A next page is
// taken only when it belongs to the same chapter and has not been seen; the
// next chapter's address and the catalog end a chapter; a page that fails
// fails the whole chapter, so it is never stored short.
#ifndef MARROWLEAF_DOWNLOAD_CHAPTER_PAGING_H_
#define MARROWLEAF_DOWNLOAD_CHAPTER_PAGING_H_

#include <memory>
#include <string>
#include <string_view>

#include "download/page_fetcher.h"
#include "download/rule_settings.h"
#include "download/worker.h"
#include "regex/regex_engine.h"

namespace marrowleaf {

// The link a match of a paging expression stands for: its first group when
// the expression has one (var nextpage="(...)"), else the whole match.
std::string LinkText(const RegexMatch& match);

// True when `candidate` is a further page of the chapter whose first page
// is `first`: same host and path stem, with a page suffix "_N", "-N" or
// "/N" before the same extension, or the same path with a query parameter
// page=N. A first page numbered 1 ("12_1.html", "/12/1.html") counts as
// the stem. The next chapter of a site numbering chapters in one folder
// ("/book/12/346.html" after "/book/12/345.html") is not.
bool IsFurtherPage(std::string_view first, std::string_view candidate);

// The compiled paging settings of a rule, shared by the fetching threads.
class ChapterPaging {
 public:
  // Null when the rule does not page chapters, and when an expression does
  // not compile: *error (GBK) then names the setting and the engine's words.
  static std::unique_ptr<ChapterPaging> Make(const RuleSettings& settings,
                                             std::string catalog_address,
                                             std::string* error);

  // The address of the next page of the chapter at `first` (page `current`
  // of it, with text `page`), or empty when there is none: the first link
  // matching the next-page expression that is a further page of the same
  // chapter, not yet in `seen`, and neither the next chapter nor the catalog.
  std::string NextPage(std::string_view page, const std::string& first,
                       const std::string& current, const std::string& next_chapter,
                       const std::vector<std::string>& seen) const;

  int cap() const { return cap_; }

 private:
  ChapterPaging() = default;
  bool SameChapter(const std::string& first, const std::string& candidate) const;

  std::unique_ptr<CompiledRegex> next_;
  std::unique_ptr<CompiledRegex> same_;  // null: IsFurtherPage
  int cap_ = kDefaultChapterPageCap;
  std::string catalog_address_;
};

// A chapter's page and, when `paging` is given, its further pages (in
// more_texts). Any page failing makes the result failed (*failure says why,
// naming the page); a chapter with pages beyond the cap fails too.
FetchedPage FetchChapter(PageFetcher& fetcher, const std::string& address,
                         const std::string& next_chapter, const ChapterPaging* paging,
                         const WorkerOptions& options, StatusSink* status, PageFailure* failure);

// The paging of the rule `fields` give (null when it pages no chapters or
// an expression does not compile: *error, may be null, then says which).
std::unique_ptr<ChapterPaging> MakeChapterPaging(RuleFieldSource& fields,
                                                 std::string* error = nullptr);

// The address of the chapter planned after plan[index]; empty for the last.
std::string NextChapterAddress(const std::vector<PlannedChapter>& plan, size_t index);

}  // namespace marrowleaf

#endif  // MARROWLEAF_DOWNLOAD_CHAPTER_PAGING_H_
