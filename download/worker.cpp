/*
 * Runs one novel download. It reads the catalog, opens the output file, and plans one address per
 * chapter. It then fetches, cuts and appends the chapters, one at a time or through ChapterPages
 * when parallel, and finally closes the file. FetchPage wraps each fetch in retries paced by
 * Retry-After or the configured pauses. A chapter's page becomes a NovelChapter through
 * CutChapter, which merges further pages and applies text settings only when the rule has
 * settings. DownloadChapters counts handled, written and failed chapters and watches the first
 * pages for empty cuts. DownloadWorker turns those counts into one outcome and status text.
 */
#include "download/worker.h"

#include <algorithm>
#include <memory>

#include "download/catalog.h"
#include "download/chapter_link.h"
#include "download/chapter_merge.h"
#include "download/chapter_pages.h"
#include "download/chapter_paging.h"
#include "download/chapter_text.h"
#include "download/host_gate.h"
#include "download/output_file.h"
#include "download/polite_fetcher.h"
#include "regex/regex_engine.h"
#include "text/byte_text.h"
#include "text/extract_between.h"
#include "text/gbk.h"
#include "text/html_text.h"
#include "web/http_headers.h"
#include "web/url.h"

namespace marrowleaf {

namespace {

// Caps the pause RetryAfter returns.
constexpr int kMaxRetryAfterSeconds = 30;

// Transport failures and overloaded servers are worth another try; anything
// else (a 404, a bad address) would fail the same way again.
bool IsRetryable(const PageFailure& failure) {
  // From 400 up, the status alone decides: 429 and every 5xx retry, while a 404 or 403 does not.
  if (failure.http_status >= 400) {
    return failure.http_status == 429 ||
           (failure.http_status >= 500 && failure.http_status <= 599);
  }
  // Below 400, only web failures whose message is a send, no-response or read failure retry.
  if (failure.kind != PageFailure::Kind::kWeb || !failure.message) return false;
  return *failure.message == WebMessage::kSend || *failure.message == WebMessage::kNoResponse ||
         *failure.message == WebMessage::kRead;
}

// The pause a Retry-After header asks for, or `fallback` when there is none.
std::chrono::milliseconds RetryPause(const std::string& headers,
                                     std::chrono::milliseconds fallback) {
  return RetryAfter(headers).value_or(fallback);
}

// The checks run in order, so a stopped page is reported as stopped even if it also carries a
// failure. A page that fits none of the cases keeps a default PageFailure's kind.
PageFailure FailureOf(const FetchedPage& page) {
  PageFailure failure;
  failure.http_status = page.http_status;
  failure.detail = page.status_text;
  if (page.stopped) {
    failure.kind = PageFailure::Kind::kStopped;
  } else if (page.refused_downgrade) {
    failure.kind = PageFailure::Kind::kDowngrade;
  } else if (page.failure) {
    failure.kind = PageFailure::Kind::kWeb;
    failure.message = page.failure;
  } else if (!page.Fetched()) {
    failure.kind = PageFailure::Kind::kHttpStatus;
  }
  return failure;
}

bool Stopped(const WorkerOptions& options) {
  // A null stop flag means the download can never be stopped.
  return options.stop != nullptr && options.stop->load();
}

// The EPUB is named after the book when the catalog names it; the text
// files keep the catalog title's name.
std::string NovelFileName(const NovelInfo& novel, const NovelFile& file) {
  bool book = file.Extension() == ".epub" && !novel.book_title.empty();
  return OutputFileName(book ? novel.book_title : novel.title, novel.catalog_address,
                        file.Extension());
}

// The status text goes to the sink once, here, so every return path of DownloadWorker reports
// exactly one final status.
WorkerResult Finish(StatusSink& status, WorkerResult result, WorkerResult::Outcome outcome,
                    std::string text) {
  result.outcome = outcome;
  result.status = std::move(text);
  status.SetStatus(result.status);
  return result;
}

}  // namespace

std::optional<std::chrono::milliseconds> RetryAfter(const std::string& headers) {
  std::string value = HeaderValue(headers, "Retry-After");
  // Only delta-seconds of at most nine digits are taken, which keeps stoi within int. An HTTP
  // date, a sign or a blank value gives nullopt.
  if (value.empty() || value.size() > 9 ||
      !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // For example, "5" gives 5000 ms and "120" is capped to 30 seconds.
  return std::chrono::seconds(std::min(std::stoi(value), kMaxRetryAfterSeconds));
}

namespace {

// What went wrong with the page, without saying which page it was.
std::string ReasonText(const PageFailure& failure) {
  switch (failure.kind) {
    case PageFailure::Kind::kNone:
      return std::string();
    case PageFailure::Kind::kWeb:
      // Web failures already carry their own status text.
      return failure.detail;
    case PageFailure::Kind::kHttpStatus:
      return Utf8ToGbk("服务器返回状态码 ") + std::to_string(failure.http_status);
    case PageFailure::Kind::kDowngrade:
      return Utf8ToGbk("拒绝从HTTPS重定向到HTTP");
    case PageFailure::Kind::kBadLink:
      return Utf8ToGbk("链接无效");
    case PageFailure::Kind::kWrite:
      // The write error is the only detail converted from UTF-8 first.
      return Utf8ToGbk("写入失败：") + Utf8ToGbk(failure.detail);
    case PageFailure::Kind::kPageCap:
      return Utf8ToGbk("章节页数超过上限（") + failure.detail + Utf8ToGbk("页）");
    case PageFailure::Kind::kEmptyText:
      return Utf8ToGbk("没有截出正文");
    case PageFailure::Kind::kStopped:
      return Utf8ToGbk("已停止");
  }
  // Reached only for a kind value outside the enumeration.
  return std::string();
}

}  // namespace

std::string FailureText(const PageFailure& failure) {
  std::string reason = ReasonText(failure);
  // Page 0 means no page number is known, so the reason stands alone. Page 3 gets the "第3页："
  // prefix.
  if (failure.page == 0) return reason;
  return Utf8ToGbk("第" + std::to_string(failure.page) + "页：") + reason;
}

ChapterLinksResult VisitChapterLinks(std::string_view page, std::string_view head,
                                     std::string_view tail, std::string_view pattern,
                                     const std::function<void(std::string_view link)>& visit) {
  using Failure = ChapterLinksResult::Failure;
  ChapterLinksResult result;
  // An empty expression would match the empty text at every position.
  if (pattern.empty()) {
    result.failure = Failure::kEmptyPattern;
    return result;
  }
  // Case-sensitive and global, so every match is visited, not just the first.
  std::unique_ptr<CompiledRegex> regex = CompiledRegex::Compile(
      pattern, {.ignoreCase = false, .multiline = false, .global = true}, &result.error);
  if (!regex) {
    result.failure = Failure::kBadPattern;
    return result;
  }
  // Only the text between the head and tail markers is searched.
  std::string region = ExtractBetween(page, head, tail);
  size_t count = 0;
  std::string engine_error;
  bool finished = regex->ForEachMatch(
      region,
      [&](const RegexMatch& match) {
        ++count;
        visit(match.text);
        return true;
      },
      &engine_error);
  // An engine error wins over the match count. Links visited before the error have already reached
  // `visit`.
  if (!finished) {
    result.failure = Failure::kEngineError;
    result.error = std::move(engine_error);
  } else if (count == 0) {
    result.failure = Failure::kNoMatch;
  }
  return result;
}

ChapterLinksResult ChapterLinks(std::string_view page, std::string_view head,
                                std::string_view tail, std::string_view pattern) {
  std::vector<std::string> links;
  ChapterLinksResult result = VisitChapterLinks(
      page, head, tail, pattern, [&](std::string_view link) { links.emplace_back(link); });
  // Links found before an engine error are not chapters of a download.
  if (result.failure == ChapterLinksResult::Failure::kNone) result.links = std::move(links);
  return result;
}

FetchedPage FetchPage(PageFetcher& fetcher, const std::string& url, const WorkerOptions& options,
                      StatusSink* status, PageFailure* failure) {
  // Negative retries still allow one try; retries 2 gives 3 tries.
  const int tries = std::max(0, options.retries) + 1;
  for (int attempt = 0;; ++attempt) {
    FetchedPage page = fetcher.Fetch(url);
    if (page.Fetched()) {
      if (failure != nullptr) *failure = PageFailure();
      return page;
    }
    // A failed page's body is dropped so an error page is never cut as a chapter.
    page.text.clear();
    page.utf8_text.clear();
    PageFailure why = FailureOf(page);
    if (attempt + 1 >= tries || !IsRetryable(why)) {
      if (failure != nullptr) *failure = std::move(why);
      return page;
    }
    // attempt + 2 numbers the coming try: after the first failure it reports try 2 of 3.
    if (status != nullptr) status->OnRetry(url, attempt + 2, tries, why);
    // A Retry-After header overrides both pauses. Otherwise the first retry waits firstRetryPause
    // and each later one waits laterRetryPause.
    std::chrono::milliseconds pause = RetryPause(
        page.headers, attempt == 0 ? options.firstRetryPause : options.laterRetryPause);
    // A stop during the wait returns a fresh stopped page, so the failed page's status and headers
    // are not passed on.
    if (!WaitUnlessStopped(SteadyClock::now() + pause, options.stop)) {
      page = FetchedPage();
      page.stopped = true;
      if (failure != nullptr) *failure = FailureOf(page);
      return page;
    }
  }
}

NovelChapter CutChapter(int number, std::string address, std::string_view page,
                        RuleFieldSource& fields, std::string_view utf8_page) {
  NovelChapter chapter;
  chapter.number = number;
  chapter.address = std::move(address);
  std::string title_head = fields.ReadField(RuleField::TitleHead);
  std::string title_tail = fields.ReadField(RuleField::TitleTail);
  // The GBK cut uses the markers as read.
  chapter.title = ExtractBetween(page, title_head, title_tail);
  std::string content_head = fields.ReadField(RuleField::ContentHead);
  std::string content_tail = fields.ReadField(RuleField::ContentTail);
  chapter.text = ExtractBetween(page, content_head, content_tail);
  // The UTF-8 title and text stay empty unless the page also came as Unicode. Its markers are
  // first expanded by ExpandQuotePlaceholder and then converted to UTF-8.
  if (!utf8_page.empty()) {
    auto utf8_marker = [](const std::string& marker) {
      return GbkToUtf8(ExpandQuotePlaceholder(marker));
    };
    chapter.utf8_title =
        ExtractBetween(utf8_page, utf8_marker(title_head), utf8_marker(title_tail));
    chapter.utf8_text =
        ExtractBetween(utf8_page, utf8_marker(content_head), utf8_marker(content_tail));
  }
  return chapter;
}

// Any marker other than ContentHead yields the title wording.
std::string EmptyCutStatus(RuleField markers) {
  const bool text = markers == RuleField::ContentHead;
  return Utf8ToGbk(std::string("前") + std::to_string(kEmptyCutPages) + "章都没有截出" +
                   (text ? "正文" : "标题") + "，已停止：请改正" +
                   (text ? "内容头或内容尾" : "标题头或标题尾") + "，可先用“检查规则”查看");
}

namespace {

// Joins the texts of a chapter's further pages to what its first page gave.
void MergeFurtherPages(const FetchedPage& page, RuleFieldSource& fields, NovelChapter* chapter) {
  std::string head = fields.ReadField(RuleField::ContentHead);
  std::string tail = fields.ReadField(RuleField::ContentTail);
  std::vector<std::string> pieces = {chapter->text};
  // Each further page is cut with the same content markers as the first.
  for (const std::string& more : page.more_texts) pieces.push_back(ExtractBetween(more, head, tail));
  // A copy of the title on a later page is plain text there.
  chapter->text = MergePageTexts(pieces, Utf8ToGbk(HtmlInlineText(GbkToUtf8(chapter->title))));
  // The UTF-8 pieces are merged only when the first page had a UTF-8 text.
  if (page.utf8_text.empty()) return;
  std::string utf8_head = GbkToUtf8(ExpandQuotePlaceholder(head));
  std::string utf8_tail = GbkToUtf8(ExpandQuotePlaceholder(tail));
  std::vector<std::string> utf8_pieces = {chapter->utf8_text};
  for (const std::string& more : page.more_utf8_texts) {
    utf8_pieces.push_back(ExtractBetween(more, utf8_head, utf8_tail));
  }
  chapter->utf8_text = MergeUtf8PageTexts(utf8_pieces, HtmlInlineText(chapter->utf8_title));
}

}  // namespace

NovelChapter CutChapter(int number, std::string address, const FetchedPage& page,
                        RuleFieldSource& fields) {
  NovelChapter chapter =
      CutChapter(number, std::move(address), page.text, fields, page.utf8_text);
  std::vector<RuleSetting> raw = fields.ReadSettings();
  // A rule without settings returns the plain cut: further pages are not merged, and no text
  // settings or page-indicator stripping apply.
  if (raw.empty()) return chapter;
  RuleSettings settings = ReadRuleSettings(raw);
  if (!page.more_texts.empty()) MergeFurtherPages(page, fields, &chapter);
  ApplyTextSettings(settings, &chapter);
  // After the clean text, which takes the markup around a title away.
  if (settings.PagedChapters()) {
    chapter.title = WithoutPageIndicator(chapter.title);
    chapter.utf8_title = WithoutUtf8PageIndicator(chapter.utf8_title);
  }
  return chapter;
}

namespace {

// A fetched page's cut: an empty text makes the chapter a failure, and the
// first pages of the run are counted for the empty-cut stop.
void NoteCut(const NovelChapter& chapter, PageFailure* failure, ChaptersResult* result) {
  // An empty text always fails the chapter, but only the run's first kEmptyCutPages cut chapters
  // are counted.
  if (chapter.text.empty()) failure->kind = PageFailure::Kind::kEmptyText;
  if (result->first_pages >= kEmptyCutPages) return;
  ++result->first_pages;
  if (chapter.text.empty()) ++result->empty_texts;
  if (chapter.title.empty()) ++result->empty_titles;
  // The verdict is taken once, on the chapter that fills the count. Empty texts on every counted
  // page win over empty titles.
  if (result->first_pages < kEmptyCutPages) return;
  if (result->empty_texts == kEmptyCutPages) {
    result->empty_cut = RuleField::ContentHead;
  } else if (result->empty_titles == kEmptyCutPages) {
    result->empty_cut = RuleField::TitleHead;
  }
}

// Cuts a chapter out of its page (empty when it failed), hands it to the
// file and tells the status.
void StoreChapter(const PlannedChapter& planned, int total, const FetchedPage& page,
                  PageFailure failure, RuleFieldSource& fields, StatusSink& status,
                  NovelFile& file, ChaptersResult* result) {
  // Every stored chapter counts as handled, failed ones included. DownloadWorker compares this
  // with the total to detect a stop.
  ++result->handled;
  ChapterProgress progress;
  progress.number = planned.number;
  progress.total = total;
  progress.address = planned.address;
  progress.failure = std::move(failure);
  // A failed fetch still goes through the cut, with an empty page, so the file receives a
  // placeholder chapter.
  NovelChapter chapter = CutChapter(planned.number, progress.address, page, fields);
  // Only successfully fetched pages feed the empty-cut count, so network failures never stop the
  // run as a bad rule.
  if (!progress.failed()) NoteCut(chapter, &progress.failure, result);
  chapter.failed = progress.failed();
  if (chapter.failed) chapter.reason = FailureText(progress.failure);
  progress.title = chapter.title;

  status.SetStatus(progress.title);
  std::string write_error;
  // Failed chapters are appended too, so `written` counts every chapter the file accepted.
  if (file.Append(chapter, nullptr, &write_error)) {
    ++result->written;
  } else if (!progress.failed()) {
    progress.failure = PageFailure();
    progress.failure.kind = PageFailure::Kind::kWrite;
    progress.failure.detail = write_error;
  }
  if (progress.failed()) ++result->failed;
  status.OnChapter(progress);
}

}  // namespace

std::unique_ptr<ChapterPaging> MakeChapterPaging(RuleFieldSource& fields, std::string* error) {
  std::vector<RuleSetting> settings = fields.ReadSettings();
  // Without settings there is no paging, and each chapter is a single page.
  if (settings.empty()) return nullptr;
  return ChapterPaging::Make(ReadRuleSettings(settings),
                             TrimAddress(fields.ReadField(RuleField::CatalogAddress)), error);
}

std::string NextChapterAddress(const std::vector<PlannedChapter>& plan, size_t index) {
  // The last chapter has no next address.
  return index + 1 < plan.size() ? plan[index + 1].address : std::string();
}

ChaptersResult DownloadChapters(const std::vector<PlannedChapter>& plan, int total,
                                RuleFieldSource& fields, StatusSink& status,
                                const WorkerOptions& options, PageFetcher& fetcher,
                                NovelFile& file) {
  ChaptersResult result;
  std::unique_ptr<ChapterPaging> paging = MakeChapterPaging(fields);
  // Zero or negative settings run serially; larger values are clamped to kMaxParallel.
  const int parallel = std::clamp(options.parallel, 1, kMaxParallel);
  if (parallel == 1) {
    for (size_t i = 0; i < plan.size(); ++i) {
      const PlannedChapter& planned = plan[i];
      // A stop leaves `handled` below the total, which DownloadWorker reports as stopped.
      if (Stopped(options)) break;
      FetchedPage page;
      PageFailure failure;
      // A chapter without an address is stored as a failure without any fetch.
      if (planned.address.empty()) {
        failure.kind = PageFailure::Kind::kBadLink;
      } else {
        page = FetchChapter(fetcher, planned.address, NextChapterAddress(plan, i), paging.get(),
                            options, &status, &failure);
        // A stopped fetch is not stored, so it does not count as handled.
        if (failure.kind == PageFailure::Kind::kStopped) break;
      }
      StoreChapter(planned, total, page, std::move(failure), fields, status, file, &result);
      if (result.empty_cut) break;
    }
    return result;
  }
  // Pages are fetched ahead in parallel but taken in plan order, so the file still receives
  // chapters in order.
  ChapterPages pages(plan, parallel, fetcher, options, paging.get());
  for (size_t i = 0; i < plan.size(); ++i) {
    // After a stop, no new fetches start, but pages already under way are still taken until Take
    // returns false.
    if (Stopped(options)) pages.StopStarting();
    FetchedPage page;
    PageFailure failure;
    if (!pages.Take(i, &page, &failure)) break;
    StoreChapter(plan[i], total, page, std::move(failure), fields, status, file, &result);
    // StopStarting is called before the loop ends so that no further fetches begin.
    if (result.empty_cut) {
      pages.StopStarting();
      break;
    }
  }
  return result;
}

WorkerResult DownloadWorker(RuleFieldSource& fields, StatusSink& status,
                            const WorkerOptions& options, PageFetcher& fetcher,
                            NovelFile& file) {
  using Outcome = WorkerResult::Outcome;
  WorkerResult result;

  CatalogResult catalog = ReadCatalog(fetcher, fields, options, status);
  switch (catalog.outcome) {
    case CatalogResult::Outcome::kRead:
      break;
    case CatalogResult::Outcome::kFetchFailed:
      return Finish(status, result, Outcome::kCatalogFailed, catalog.status);
    case CatalogResult::Outcome::kStopped:
      return Finish(status, result, Outcome::kStopped, catalog.status);
    case CatalogResult::Outcome::kEngineError:
      return Finish(status, result, Outcome::kExpressionFailed, catalog.status);
    case CatalogResult::Outcome::kBadPattern:
    // A bad link expression and a catalog without links give the same outcome.
    case CatalogResult::Outcome::kNoLinks:
      return Finish(status, result, Outcome::kNoLinks, catalog.status);
  }
  const NovelInfo& novel = catalog.info;
  const std::string& catalog_address = novel.catalog_address;
  std::filesystem::path output_file = options.outputFolder / NovelFileName(novel, file);
  std::vector<std::string> links = std::move(catalog.links);
  result.chapters = novel.chapters;
  status.OnCatalog(result.chapters);

  std::string open_error;
  // The catalog's chapter count has already reached the status sink before the file can fail to
  // open.
  if (!file.Open(output_file, novel, &open_error)) {
    return Finish(status, result, Outcome::kCannotWrite, Utf8ToGbk(open_error));
  }

  std::vector<PlannedChapter> plan;
  plan.reserve(links.size());
  for (int n = 1; n <= result.chapters; ++n) {
    // This relies on the catalog giving at least `result.chapters` links.
    plan.push_back({n, ChapterAddress(catalog_address, links[static_cast<size_t>(n - 1)])});
  }
  // The links are freed once the plan holds every address.
  links.clear();
  links.shrink_to_fit();
  ChaptersResult run = DownloadChapters(plan, result.chapters, fields, status, options, fetcher, file);
  result.writtenChapters = run.written;
  result.failedChapters = run.failed;
  // The output path is reported only when at least one chapter reached the file.
  if (run.written > 0) result.outputFile = output_file;
  const int handled = run.handled;
  std::string close_error;
  // The file is always closed before the outcome is chosen, and a close error outranks every other
  // outcome.
  if (!file.Close(&close_error)) {
    return Finish(status, result, Outcome::kCannotWrite,
                  Utf8ToGbk("无法写入输出文件：") + Utf8ToGbk(close_error));
  }
  // The remaining outcomes are checked in order: empty cut, then stopped, then some failed, then
  // done.
  if (run.empty_cut) {
    return Finish(status, result, Outcome::kEmptyCut, EmptyCutStatus(*run.empty_cut));
  }
  if (handled < result.chapters) {
    return Finish(status, result, Outcome::kStopped,
                  Utf8ToGbk("已停止，已写入") + std::to_string(result.writtenChapters) +
                      Utf8ToGbk("章"));
  }
  if (result.failedChapters > 0) {
    return Finish(status, result, Outcome::kSomeFailed,
                  Utf8ToGbk("完毕，") + std::to_string(result.failedChapters) +
                      Utf8ToGbk("章失败"));
  }
  return Finish(status, result, Outcome::kDone, Utf8ToGbk("完毕"));
}

WorkerResult DownloadWorker(RuleFieldSource& fields, StatusSink& status,
                            const WorkerOptions& options) {
  // The default download uses polite fetching, limited by the download's parallel setting and the
  // shared host registry, and writes the GBK text file.
  PoliteFetcher fetcher({.timeout_seconds = options.timeoutSeconds,
                         .max_page_bytes = options.maxPageBytes},
                        {.parallel = options.parallel}, options.stop);
  TextNovelFile file;
  return DownloadWorker(fields, status, options, fetcher, file);
}

}  // namespace marrowleaf
