#include "download/catalog.h"

#include "download/output_file.h"
#include "text/gbk.h"
#include "web/url.h"

namespace marrowleaf {

CatalogResult ReadCatalog(PageFetcher& fetcher, RuleFieldSource& fields,
                          const WorkerOptions& options, StatusSink& status) {
  using Outcome = CatalogResult::Outcome;
  CatalogResult result;
  result.info.catalog_address = TrimAddress(fields.ReadField(RuleField::CatalogAddress));
  status.OnCatalogFetch(result.info.catalog_address);
  PageFailure failure;
  FetchedPage page =
      FetchPage(fetcher, result.info.catalog_address, options, &status, &failure);
  if (failure.kind == PageFailure::Kind::kStopped) {
    result.outcome = Outcome::kStopped;
    result.status = Utf8ToGbk("已停止，已写入0章");
    return result;
  }
  if (failure.failed()) {
    result.outcome = Outcome::kFetchFailed;
    result.status = Utf8ToGbk("目录页获取失败：") + FailureText(failure);
    return result;
  }
  result.info.title = CatalogTitle(page.text);
  std::string head = fields.ReadField(RuleField::CatalogHead);
  std::string tail = fields.ReadField(RuleField::CatalogTail);
  std::string pattern = fields.ReadField(RuleField::LinkPattern);
  ChapterLinksResult found = ChapterLinks(page.text, head, tail, pattern);
  page = FetchedPage();
  switch (found.failure) {
    case ChapterLinksResult::Failure::kNone:
      break;
    case ChapterLinksResult::Failure::kBadPattern:
      result.outcome = Outcome::kBadPattern;
      result.status = Utf8ToGbk("正则式无效：") + found.error;
      return result;
    case ChapterLinksResult::Failure::kEngineError:
      result.outcome = Outcome::kEngineError;
      result.status = Utf8ToGbk("正则式匹配超出限制：") + found.error;
      return result;
    case ChapterLinksResult::Failure::kEmptyPattern:
    case ChapterLinksResult::Failure::kNoMatch:
      result.outcome = Outcome::kNoLinks;
      result.status = Utf8ToGbk("未找到章节链接");
      return result;
  }
  result.links = std::move(found.links);
  result.info.chapters = static_cast<int>(result.links.size());
  return result;
}

}  // namespace marrowleaf
