// Rule inference as one flow: fetch the catalog, find the list, fetch the
// first and a middle chapter, find their markers, and let the rule tester
// have the last word.
#include "rules/rule_infer.h"

#include <cstdio>
#include <map>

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

 private:
  PageFetcher& inner_;
  std::map<std::string, FetchedPage> pages_;
};

// "第N章".
std::string ChapterWord(size_t number) { return "第" + std::to_string(number) + "章"; }

std::string FetchFailure(const std::string& what, const PageFailure& failure) {
  return what + "获取失败（" + GbkToUtf8(FailureText(failure)) + "）";
}

// What the tester's report on an inferred rule finds wrong with it (UTF-8),
// or the empty text: the rule must find the `count` links of the list, cut a
// title and a text on every chapter it checked, and download.
std::string ReportProblem(const RuleReport& report, size_t count) {
  if (static_cast<size_t>(report.matches) != count) {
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
  FetchedPage catalog = FetchPage(cache, address, options.fetch, nullptr, &failure);
  if (failure.failed()) return fail(FetchFailure("目录页", failure));
  CatalogInference list = InferCatalog(catalog.text, address, options.title_hint);
  result.catalog_confidence = list.confidence;
  result.notes = list.notes;
  if (!list.ok) return fail(list.failure);

  // The first chapter and one from the middle.
  const size_t count = list.addresses.size();
  std::vector<size_t> picks = {0};
  if (count >= 2) picks.push_back(count >= 3 ? count / 2 : 1);
  std::vector<FetchedPage> pages;
  std::vector<ChapterSample> samples;
  for (size_t pick : picks) {
    FetchedPage page = FetchPage(cache, list.addresses[pick], options.fetch, nullptr, &failure);
    if (failure.failed()) {
      return fail(FetchFailure(ChapterWord(pick + 1), failure));
    }
    pages.push_back(std::move(page));
  }
  for (size_t i = 0; i < pages.size(); ++i) {
    std::string hint = list.link_texts[picks[i]];
    if (i == 0 && !options.title_hint.empty()) hint = options.title_hint;
    samples.push_back({pages[i].text, hint});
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
  std::string unsaved;
  if (!CheckFieldsForRuleFile(rule, &unsaved)) return fail("规则无法写入规则文件：" + unsaved);

  // The tester has the last word.
  CheckOptions check_options;
  check_options.chapter = static_cast<int>(picks.back()) + 1;
  check_options.fetch = options.fetch;
  result.report = CheckRule(rule, cache, check_options);
  std::string problem = ReportProblem(result.report, count);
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
