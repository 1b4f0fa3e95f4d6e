/*
 * Runs the catalog step. The rule's settings are checked first, then the catalog page is fetched,
 * its title, book name and author are read, and its chapter links are gathered across any further
 * catalog pages. Each way this can end maps to one CatalogResult outcome with a GBK status line. A
 * stop the user asked for is reported as kStopped, whether it came on the first page or a later
 * one.
 */
#include "download/catalog.h"

#include "download/book_meta.h"
#include "download/catalog_pages.h"
#include "download/chapter_paging.h"
#include "download/output_file.h"
#include "download/rule_settings.h"
#include "regex/regex_engine.h"
#include "text/gbk.h"
#include "web/url.h"

namespace marrowleaf {

namespace {

// Why the settings after the eight fields cannot be used (GBK), or empty:
// an expression of the chapter paging or a removal line that does not compile.
std::string SettingsError(RuleFieldSource& fields) {
  std::vector<RuleSetting> settings = fields.ReadSettings();
  if (settings.empty()) return std::string();
  std::string error;
  // Called only for its error; the paging it returns is dropped.
  MakeChapterPaging(fields, &error);
  if (!error.empty()) return error;
  RuleSettings read = ReadRuleSettings(settings);
  // Both catalog expressions are checked, even though only one of them drives the paging.
  for (auto [key, pattern] : {std::pair{kCatalogNextKey, &read.catalog_next},
                              {kCatalogPagesKey, &read.catalog_pages}}) {
    if (!pattern->empty() && !CompiledRegex::Compile(*pattern, {.global = true}, &error)) {
      return Utf8ToGbk(std::string(key) + "无效：") + error;
    }
  }
  for (const std::string& purge : read.purges) {
    if (!CompiledRegex::Compile(purge, {.global = true}, &error)) {
      return Utf8ToGbk(std::string(kPurgeKey) + "无效：") + error;
    }
  }
  return std::string();
}

NovelInfo CatalogNovel(const std::string& address, std::string_view page) {
  NovelInfo novel;
  novel.catalog_address = address;
  novel.title = CatalogTitle(page);
  BookMeta meta = ReadBookMeta(page);
  novel.book_title = std::move(meta.title);
  novel.author = std::move(meta.author);
  return novel;
}

}  // namespace

CatalogResult ReadCatalog(PageFetcher& fetcher, RuleFieldSource& fields,
                          const WorkerOptions& options, StatusSink& status) {
  using Outcome = CatalogResult::Outcome;
  CatalogResult result;
  // The trimmed address is set before any check, so even a failed result carries it.
  result.info.catalog_address = TrimAddress(fields.ReadField(RuleField::CatalogAddress));
  // A setting that cannot be used costs no fetch.
  if (std::string error = SettingsError(fields); !error.empty()) {
    result.outcome = Outcome::kBadPattern;
    result.status = std::move(error);
    return result;
  }
  status.OnCatalogFetch(result.info.catalog_address);
  PageFailure failure;
  FetchedPage page =
      FetchPage(fetcher, result.info.catalog_address, options, &status, &failure);
  auto stopped = [&] {
    result.outcome = Outcome::kStopped;
    // Nothing has been written at this step, hence 0 chapters in the status.
    result.status = Utf8ToGbk("已停止，已写入0章");
    return result;
  };
  if (failure.kind == PageFailure::Kind::kStopped) return stopped();
  if (failure.failed()) {
    result.outcome = Outcome::kFetchFailed;
    result.status = Utf8ToGbk("目录页获取失败：") + FailureText(failure);
    return result;
  }
  // The trimmed address is passed back in because info is rebuilt from the page.
  result.info = CatalogNovel(result.info.catalog_address, page.text);
  ChapterLinksResult found = CatalogLinks(fetcher, result.info.catalog_address, page.text,
                                          fields, options, &status);
  // The first page's text is not needed past this point and is released.
  page = FetchedPage();
  switch (found.failure) {
    case ChapterLinksResult::Failure::kNone:
      break;
    case ChapterLinksResult::Failure::kPageFailed:
      // A further page of the catalog the user stopped while it waited.
      if (options.stop != nullptr && options.stop->load()) return stopped();
      result.outcome = Outcome::kFetchFailed;
      result.status = std::move(found.error);
      return result;
    case ChapterLinksResult::Failure::kBadPattern:
      result.outcome = Outcome::kBadPattern;
      result.status = Utf8ToGbk("正则式无效：") + found.error;
      return result;
    case ChapterLinksResult::Failure::kEngineError:
      result.outcome = Outcome::kEngineError;
      result.status = Utf8ToGbk("正则式匹配超出限制：") + found.error;
      return result;
    case ChapterLinksResult::Failure::kEmptyPattern:
    // An empty link expression and one that matched nothing both end as kNoLinks.
    case ChapterLinksResult::Failure::kNoMatch:
      result.outcome = Outcome::kNoLinks;
      result.status = Utf8ToGbk("未找到章节链接");
      return result;
  }
  result.links = std::move(found.links);
  // The count includes empty entries in links.
  result.info.chapters = static_cast<int>(result.links.size());
  return result;
}

}  // namespace marrowleaf
