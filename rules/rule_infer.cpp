// Rule inference as one flow: fetch the catalog, find the list, fetch the
// first and a middle chapter, find their markers, and let the rule tester
// have the last word.
#include "rules/rule_infer.h"

#include <cstdio>
#include <map>

#include "download/chapter_paging.h"
#include "download/rule_settings.h"
#include "rules/infer_pages.h"
#include "rules/infer_purge.h"
#include "rules/infer_words.h"
#include "rules/rule_files.h"
#include "text/byte_text.h"
#include "text/gbk.h"
#include "web/url.h"

namespace marrowleaf {

namespace {

// Remembers the pages fetched, so the check after inference fetches none
// again.
class CachingFetcher : public PageFetcher {
 public:
  explicit CachingFetcher(PageFetcher& inner) : inner_(inner) {}
  FetchedPage Fetch(const std::string& url) override {
    auto it = pages_.find(url);
    if (it != pages_.end()) return it->second;
    FetchedPage page = inner_.Fetch(url);
    if (page.Fetched()) pages_[url] = page;
    return page;
  }
  // The text of the page fetched for `url` as kept here (valid as long as
  // the cache), so that the inference holds no copy of its own; empty when
  // none was.
  std::string_view Kept(const std::string& url) const {
    auto it = pages_.find(url);
    return it != pages_.end() ? std::string_view(it->second.text) : std::string_view();
  }

 private:
  PageFetcher& inner_;
  std::map<std::string, FetchedPage> pages_;
};

// "第N章".
std::string ChapterWord(size_t number) { return "第" + std::to_string(number) + "章"; }

std::string NextAddress(const CatalogInference& list, size_t index) {
  return index + 1 < list.addresses.size() ? list.addresses[index + 1] : std::string();
}

std::string FetchFailure(const std::string& what, const PageFailure& failure) {
  return what + "获取失败（" + GbkToUtf8(FailureText(failure)) + "）";
}

// What the tester's report on an inferred rule finds wrong with it (UTF-8),
// or the empty text: the rule must find the `count` links of the list, cut a
// title and a text on every chapter it checked, and download.
std::string ReportProblem(const RuleReport& report, size_t count, bool paged_catalog) {
  size_t matches = static_cast<size_t>(report.matches);
  if (paged_catalog ? matches < count : matches != count) {
    return "检查找到 " + std::to_string(report.matches) + " 个链接，而不是 " +
           std::to_string(count) + " 个";
  }
  for (const ChapterCheck& checked : report.chapters) {
    std::string where = ChapterWord(static_cast<size_t>(checked.number));
    if (!checked.fetch.fetched) return where + "获取失败";
    std::vector<unsigned> title = infer::Characters(TrimSpacesAndBytes(checked.title, "\t\r\n"));
    if (title.empty() || title.size() > 100) return where + "：标题头和标题尾截不出标题";
    if (checked.text_holds_title_tag) return where + "：内容头和内容尾截出的不只是正文";
    if (checked.text_characters < 200 && checked.number == 1) return "第1章的正文不足200字";
    if (checked.text_characters == 0) return where + "：内容头和内容尾截不出正文";
  }
  if (!report.WouldDownload()) return "检查表明这套规则无法下载";
  return "";
}

// The first chapter and one from the middle.
std::vector<size_t> SamplePicks(size_t count) {
  std::vector<size_t> picks = {0};
  if (count >= 2) picks.push_back(count >= 3 ? count / 2 : 1);
  return picks;
}

// The sample chapters' pages (as the cache keeps them); why one could not
// be fetched, or empty.
std::string FetchSamples(CachingFetcher& cache, const InferOptions& options,
                         const CatalogInference& list, const std::vector<size_t>& picks,
                         std::vector<std::string_view>* pages) {
  for (size_t pick : picks) {
    PageFailure failure;
    FetchPage(cache, list.addresses[pick], options.fetch, nullptr, &failure);
    if (failure.failed()) return FetchFailure(ChapterWord(pick + 1), failure);
    pages->push_back(cache.Kept(list.addresses[pick]));
  }
  return "";
}

// Catalog and chapter pages beyond the first, when the pages link them.
void AddPaging(PageFetcher& fetcher, const InferOptions& options, std::string_view catalog,
               const CatalogInference& list, const std::vector<size_t>& picks,
               const std::vector<std::string_view>& pages, InferResult* result) {
  NovelRule& rule = result->rule;
  PagingFound catalog_pages =
      FindCatalogPaging(fetcher, options.fetch, rule.CatalogAddress, catalog, list.addresses,
                        list.head, list.tail, list.pattern);
  if (!catalog_pages.expression.empty()) {
    PutSetting(&rule.settings, kCatalogNextKey, catalog_pages.expression);
    result->notes.push_back("目录分为几页（第2页 " + catalog_pages.second_page + "）");
  }
  for (size_t i = 0; i < pages.size(); ++i) {
    PagingFound chapter_pages =
        FindChapterPaging(fetcher, options.fetch, list.addresses[picks[i]], pages[i],
                          list.addresses, rule.ContentHead, rule.ContentTail);
    if (chapter_pages.expression.empty()) continue;
    PutSetting(&rule.settings, kChapterNextKey, chapter_pages.expression);
    result->notes.push_back("章节分为几页（第2页 " + chapter_pages.second_page + "）");
    return;
  }
}

// Clean text, and removal lines for the notices the sample chapters share:
// the first, a middle and the last chapter, each with all its pages.
void AddCleaning(PageFetcher& fetcher, const InferOptions& options,
                 const CatalogInference& list, InferResult* result) {
  NovelRule& rule = result->rule;
  PutSetting(&rule.settings, kCleanTextKey, SwitchValue(true));
  FixedRuleSource fields(rule);
  std::unique_ptr<ChapterPaging> paging = MakeChapterPaging(fields);
  const size_t count = list.addresses.size();
  std::vector<size_t> picks = {0, count / 2, count - 1};
  picks.erase(std::unique(picks.begin(), picks.end()), picks.end());
  std::vector<std::string> texts;
  for (size_t pick : picks) {
    PageFailure failure;
    FetchedPage page = FetchChapter(fetcher, list.addresses[pick], NextAddress(list, pick),
                                    paging.get(), options.fetch, nullptr, &failure);
    if (failure.failed()) continue;
    NovelChapter chapter = CutChapter(static_cast<int>(pick) + 1, list.addresses[pick], page, fields);
    texts.push_back(chapter.HasUtf8() ? chapter.utf8_text : GbkToUtf8(chapter.text));
  }
  const std::string key = Utf8ToGbk(kPurgeKey);
  for (std::string& pattern : ProposeRemovals(texts)) {
    rule.settings.push_back({key, std::move(pattern)});
  }
  size_t removals = static_cast<size_t>(std::count_if(rule.settings.begin(), rule.settings.end(),
                                               [&](const RuleSetting& s) { return s.key == key; }));
  if (removals > 0) result->notes.push_back("正文里的广告行由 " + std::to_string(removals) + " 条净化规则去掉");
}

}  // namespace

InferResult InferRule(const std::string& catalogAddress, PageFetcher& fetcher,
                      const InferOptions& options) {
  InferResult result;
  auto fail = [&](std::string why) {
    result.ok = false;
    result.failure = std::move(why);
    return result;
  };
  std::string address = TrimAddress(catalogAddress);
  std::string host, path;
  if (!AddressHostAndPath(address, &host, &path)) {
    return fail("目录地址不是 http(s) 地址");
  }
  CachingFetcher cache(fetcher);
  PageFailure failure;
  FetchPage(cache, address, options.fetch, nullptr, &failure);
  if (failure.failed()) return fail(FetchFailure("目录页", failure));
  const std::string_view catalog = cache.Kept(address);
  CatalogInference list = InferCatalog(catalog, address, options.title_hint);
  result.catalog_confidence = list.confidence;
  result.notes = list.notes;
  if (!list.ok) return fail(list.failure);

  const size_t count = list.addresses.size();
  std::vector<size_t> picks = SamplePicks(count);
  std::vector<std::string_view> pages;
  std::string fetch_failure = FetchSamples(cache, options, list, picks, &pages);
  if (!fetch_failure.empty()) return fail(fetch_failure);
  std::vector<ChapterSample> samples;
  for (size_t i = 0; i < pages.size(); ++i) {
    std::string hint = list.link_texts[picks[i]];
    if (i == 0 && !options.title_hint.empty()) hint = options.title_hint;
    samples.push_back({pages[i], hint});
  }
  ChapterInference chapter = InferChapter(samples);
  result.chapter_confidence = chapter.confidence;
  for (const std::string& note : chapter.notes) result.notes.push_back(note);
  if (!chapter.ok) return fail(chapter.failure);

  NovelRule& rule = result.rule;
  rule.CatalogAddress = address;
  rule.CatalogHead = list.head;
  rule.CatalogTail = list.tail;
  rule.LinkPattern = list.pattern;
  rule.TitleHead = chapter.title_head;
  rule.TitleTail = chapter.title_tail;
  rule.ContentHead = chapter.content_head;
  rule.ContentTail = chapter.content_tail;
  AddPaging(cache, options, catalog, list, picks, pages, &result);
  AddCleaning(cache, options, list, &result);
  std::string unsaved;
  if (!CheckFieldsForRuleFile(rule, &unsaved)) return fail("规则无法写入规则文件：" + unsaved);

  // The tester has the last word.
  CheckOptions check_options;
  check_options.chapter = static_cast<int>(picks.back()) + 1;
  check_options.fetch = options.fetch;
  result.report = CheckRule(rule, cache, check_options);
  std::string problem =
      ReportProblem(result.report, count, ReadRuleSettings(rule.settings).PagedCatalog());
  if (!problem.empty()) return fail(problem);
  result.confidence = result.catalog_confidence * result.chapter_confidence;
  if (result.confidence < kMinimumConfidence) {
    char words[64];
    std::snprintf(words, sizeof words, "%.2f", result.confidence);
    return fail(std::string("可信度 ") + words + " 太低，请给出第一章的标题（--title）");
  }
  result.ok = true;
  return result;
}

}  // namespace marrowleaf
