/*
 * Gathers chapter links from a catalog that may span several pages. The first page's links come
 * from ChapterLinks. When the settings name a pager expression, CatalogLinks walks a growing list
 * of page addresses, fetching each page and adding its chapters and any new pages the pager finds,
 * until no page is left or the cap is reached. CatalogWalk holds this state and removes duplicate
 * pages and chapters by resolved address.
 */
#include "download/catalog_pages.h"

#include <algorithm>
#include <memory>
#include <unordered_set>

#include "download/chapter_link.h"
#include "download/chapter_paging.h"
#include "download/rule_settings.h"
#include "regex/regex_engine.h"
#include "text/gbk.h"

namespace marrowleaf {

namespace {

using Failure = ChapterLinksResult::Failure;

struct CatalogWalk {
  std::vector<std::string> page_addresses;   // in the order they are read
  // Holds every page address ever queued, the first included, so each page is fetched at most
  // once.
  std::unordered_set<std::string> known_pages;
  std::vector<std::string> chapters;         // resolved; empty for a link that gave none
  std::unordered_set<std::string> known_chapters;
};

// Adds the pages `pager` finds in `page` (read from `address`) to the walk:
// the first new one when it follows next links, all new ones otherwise.
void AddPagerLinks(const CompiledRegex& pager, bool first_only, std::string_view page,
                   const std::string& address, int cap, CatalogWalk* walk) {
  for (const RegexMatch& match : pager.FindAll(page)) {
    // The cap counts every page, the first included: with cap 3, at most two further pages are
    // queued.
    if (static_cast<int>(walk->page_addresses.size()) >= cap) return;
    std::string next = ChapterAddress(address, LinkText(match));
    if (next.empty() || !walk->known_pages.insert(next).second) continue;
    walk->page_addresses.push_back(std::move(next));
    // In next-link mode only the first new address is taken, so pages are read one after another.
    if (first_only) return;
  }
}

void AddChapters(const std::vector<std::string>& links, const std::string& address,
                 CatalogWalk* walk) {
  for (const std::string& link : links) {
    std::string chapter = ChapterAddress(address, link);
    // An empty address is kept every time, holding its link's place. A chapter already seen is
    // dropped, so one linked from two pages appears once, where it was first met.
    if (chapter.empty() || walk->known_chapters.insert(chapter).second) {
      walk->chapters.push_back(std::move(chapter));
    }
  }
}

std::unique_ptr<CompiledRegex> CompilePager(const RuleSettings& settings, ChapterLinksResult* result) {
  // A next-link expression takes precedence over a page-list expression when both are set.
  bool next = !settings.catalog_next.empty();
  std::string why;
  std::unique_ptr<CompiledRegex> pager = CompiledRegex::Compile(
      next ? settings.catalog_next : settings.catalog_pages, {.global = true}, &why);
  if (!pager) {
    result->failure = Failure::kBadPattern;
    result->error =
        Utf8ToGbk(std::string(next ? kCatalogNextKey : kCatalogPagesKey) + "无效：") + why;
  }
  return pager;
}

}  // namespace

ChapterLinksResult CatalogLinks(PageFetcher& fetcher, const std::string& catalog_address,
                                const std::string& first_page, RuleFieldSource& fields,
                                const WorkerOptions& options, StatusSink* status, int* pages) {
  std::string head = fields.ReadField(RuleField::CatalogHead);
  std::string tail = fields.ReadField(RuleField::CatalogTail);
  std::string pattern = fields.ReadField(RuleField::LinkPattern);
  if (pages != nullptr) *pages = 1;
  ChapterLinksResult result = ChapterLinks(first_page, head, tail, pattern);
  std::vector<RuleSetting> raw = fields.ReadSettings();
  if (raw.empty() || result.failure != Failure::kNone) return result;
  RuleSettings settings = ReadRuleSettings(raw);
  if (!settings.PagedCatalog()) return result;
  std::unique_ptr<CompiledRegex> pager = CompilePager(settings, &result);
  if (!pager) return result;
  const bool follow_next = !settings.catalog_next.empty();
  CatalogWalk walk;
  walk.page_addresses.push_back(catalog_address);
  walk.known_pages.insert(catalog_address);
  AddChapters(result.links, catalog_address, &walk);
  AddPagerLinks(*pager, follow_next, first_page, catalog_address, settings.catalog_page_cap, &walk);
  for (size_t k = 1; k < walk.page_addresses.size(); ++k) {
    // A copy, not a reference: AddPagerLinks below appends to page_addresses, which can move its
    // strings.
    const std::string address = walk.page_addresses[k];
    PageFailure failure;
    FetchedPage page = FetchPage(fetcher, address, options, status, &failure);
    if (failure.failed()) {
      result.failure = Failure::kPageFailed;
      // k counts from 0 for the first page, so k = 1 is reported as page 2.
      result.error = Utf8ToGbk("目录第" + std::to_string(k + 1) + "页获取失败：") +
                     FailureText(failure);
      result.links.clear();
      return result;
    }
    ChapterLinksResult more = ChapterLinks(page.text, head, tail, pattern);
    // An engine error on a further page ends the walk with that page's result. No match on such a
    // page is not an error, and its pager links are still followed.
    if (more.failure == Failure::kEngineError) return more;
    AddChapters(more.links, address, &walk);
    AddPagerLinks(*pager, follow_next, page.text, address, settings.catalog_page_cap, &walk);
  }
  // A pager link the chapter expression also matched is no chapter.
  std::erase_if(walk.chapters, [&](const std::string& chapter) {
    return walk.known_pages.count(chapter) > 0;
  });
  if (pages != nullptr) *pages = static_cast<int>(walk.page_addresses.size());
  result.links = std::move(walk.chapters);
  // Removing pager links can leave no chapters, which is reported as no match.
  if (result.links.empty()) result.failure = Failure::kNoMatch;
  return result;
}

}  // namespace marrowleaf
