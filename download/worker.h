// DownloadWorker: downloads one novel into one file. It knows no window and
// no network: it reads each rule field through a RuleFieldSource at the
// moment it needs it, fetches through a PageFetcher, stores through a
// NovelFile and reports through a StatusSink. All of them are called from
// the worker's own thread and must finish their work before returning.
//
// The steps are also offered one by one (ChapterLinks, FetchPage,
// CutChapter), for those that run a rule without writing a novel.
#ifndef MARROWLEAF_DOWNLOAD_WORKER_H_
#define MARROWLEAF_DOWNLOAD_WORKER_H_

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "download/novel_file.h"
#include "download/novel_rule.h"
#include "download/page_fetcher.h"

namespace marrowleaf {

// Where the fields come from (the window's boxes, a rule file ...). Returns
// GBK text; line breaks as CR LF.
class RuleFieldSource {
 public:
  virtual ~RuleFieldSource() = default;
  virtual std::string ReadField(RuleField field) = 0;
  // The settings after the eight fields; none unless the source has some.
  virtual std::vector<RuleSetting> ReadSettings() { return {}; }
};

// A source that serves a fixed rule set.
class FixedRuleSource : public RuleFieldSource {
 public:
  explicit FixedRuleSource(NovelRule rule) : rule_(std::move(rule)) {}
  std::string ReadField(RuleField field) override { return rule_.Field(field); }
  std::vector<RuleSetting> ReadSettings() override { return rule_.settings; }

 private:
  NovelRule rule_;
};

// Why a page or a chapter failed. Decisions branch on the kind, the numbered
// message and the HTTP status; FailureText makes the words.
struct PageFailure {
  enum class Kind {
    kNone,
    kWeb,         // a numbered failure of the page fetch
    kHttpStatus,  // the final status was not 2xx
    kDowngrade,   // an https page redirected to http, not followed
    kBadLink,     // the link gave no http(s) address
    kWrite,       // the entry could not be stored
    kPageCap,     // a chapter had more pages than the rule allows (detail: the cap)
    kEmptyText,   // the page came, but the content markers cut no text
    kStopped,     // the user stopped the download before the page came
  };
  Kind kind = Kind::kNone;
  std::optional<WebMessage> message;  // kWeb
  int http_status = 0;                // kHttpStatus (and kWeb when known)
  std::string detail;  // GBK status text (kWeb, kHttpStatus); UTF-8 error (kWrite)
  int page = 0;        // the further page of a chapter that failed (2, 3, ...); 0: its first

  bool failed() const { return kind != Kind::kNone; }
};

// The status text of a failure (GBK): the numbered message, "服务器返回状态码 "
// + the HTTP status, "链接无效", "没有截出正文", "拒绝从HTTPS重定向到HTTP", "写入失败：" + why,
// or that a chapter had more pages than its cap.
std::string FailureText(const PageFailure& failure);

struct ChapterProgress {
  int number = 0;       // n, 1-based
  int total = 0;        // number of matches
  std::string title;    // GBK, as cut from the page
  std::string address;  // resolved address; empty when the link gave none
  PageFailure failure;  // why it failed (fetch or write); kNone when written
  bool failed() const { return failure.failed(); }
};

// Where the status goes. SetStatus receives the texts of the status label
// (GBK); the other calls tell of the steps, for those who show progress.
class StatusSink {
 public:
  virtual ~StatusSink() = default;
  virtual void SetStatus(const std::string& gbkText) = 0;
  // The catalog page is about to be fetched.
  virtual void OnCatalogFetch(const std::string& address) { (void)address; }
  // The chapter list was found: `chapters` links.
  virtual void OnCatalog(int chapters) { (void)chapters; }
  // A page failed and will be tried again: try `next_try` of `tries`.
  virtual void OnRetry(const std::string& address, int next_try, int tries,
                       const PageFailure& failure) {
    (void)address, (void)next_try, (void)tries, (void)failure;
  }
  // Every chapter, after it was stored (or failed to be).
  virtual void OnChapter(const ChapterProgress&) {}
};

constexpr int kMaxParallel = 16;

struct WorkerOptions {
  std::filesystem::path outputFolder;  // where the novel's file goes
  // Further tries after a transport failure or HTTP 429/5xx; 0 = none.
  int retries = 2;
  // Pauses before the first and later tries again (a Retry-After of at most
  // 30 s replaces them).
  std::chrono::milliseconds firstRetryPause{1000};
  std::chrono::milliseconds laterRetryPause{3000};
  int timeoutSeconds = 0;       // passed to every fetch; 0 = the default
  std::size_t maxPageBytes = 0;  // a page's cap; 0 = the default (64 MiB)
  // Chapter pages fetched at once (1-16), each fetch with its connections
  // of its own; entries are still stored one by one in chapter order.
  int parallel = 1;
  // When set, the download ends after the chapters in hand are stored.
  const std::atomic<bool>* stop = nullptr;
};

struct WorkerResult {
  enum class Outcome {
    kDone,             // "完毕": every chapter fetched and written
    kCatalogFailed,    // the catalog page could not be fetched
    kNoLinks,          // no link matched (or the expression did not compile)
    kExpressionFailed, // the expression engine stopped with an error
    kCannotWrite,      // the novel's file cannot be written where it goes
    kSomeFailed,       // some chapters failed
    kStopped,          // stopped before the last chapter
    kEmptyCut,         // the first chapter pages all cut an empty text (or title)
  };
  Outcome outcome = Outcome::kDone;
  int chapters = 0;         // links found
  int writtenChapters = 0;  // chapters handed to the file and stored
  int failedChapters = 0;
  std::filesystem::path outputFile;  // empty when nothing was written
  std::string status;                // GBK: the final status text
};

// The catalog step: the chapter links of a catalog page, in order. Reads
// nothing but its arguments.
struct ChapterLinksResult {
  enum class Failure {
    kNone,
    kEmptyPattern,
    kBadPattern,
    kNoMatch,
    kEngineError,
    kPageFailed,  // a further catalog page failed; error says which (GBK)
  };
  Failure failure = Failure::kNone;
  std::vector<std::string> links;  // the match texts (GBK)
  std::string error;               // GBK: the engine's message (bad pattern, engine error)
};
ChapterLinksResult ChapterLinks(std::string_view page, std::string_view head,
                                std::string_view tail, std::string_view pattern);

// The same step handing each link (GBK) to `visit` in order instead of
// keeping them: result.links stays empty, and kNoMatch means `visit` was
// never called. For a caller that needs counts and a few links, not all.
ChapterLinksResult VisitChapterLinks(std::string_view page, std::string_view head,
                                     std::string_view tail, std::string_view pattern,
                                     const std::function<void(std::string_view link)>& visit);

// The pause a Retry-After header in whole seconds asks for (at most 30 s),
// or nullopt when the header block has none.
std::optional<std::chrono::milliseconds> RetryAfter(const std::string& headers);

// One page, tried again after a transport failure or 429/5xx as `options`
// says. On failure the text is empty and *failure (may be null) says why.
// The pause before a new try ends early when options.stop is set: the page
// then fails as kStopped, as it does when the fetcher was stopped.
FetchedPage FetchPage(PageFetcher& fetcher, const std::string& url,
                      const WorkerOptions& options, StatusSink* status,
                      PageFailure* failure);

// Cuts a chapter's title and text out of its page with the rule's chapter
// markers, read from `fields` now. When the page's UTF-8 form is given, it is
// cut too, with the markers converted to UTF-8 (utf8_title, utf8_text).
NovelChapter CutChapter(int number, std::string address, std::string_view page,
                        RuleFieldSource& fields, std::string_view utf8_page = {});

// The same for a fetched chapter, with what the rule's settings add: the
// texts of its further pages joined to the first, then the clean text and
// removal settings applied.
NovelChapter CutChapter(int number, std::string address, const FetchedPage& page,
                        RuleFieldSource& fields);

// One chapter to download: the number in its heading and its address
// (empty when its link gave none: a failed chapter).
struct PlannedChapter {
  int number = 0;
  std::string address;
};

// A rule whose markers cut nothing from this many chapter pages in a row,
// the first of a run, stops the run instead of filling a file with empty
// chapters.
inline constexpr int kEmptyCutPages = 3;

struct ChaptersResult {
  int handled = 0;  // chapters taken in hand (fewer than planned when stopped)
  int written = 0;  // entries the file stored
  int failed = 0;   // chapters whose page or entry failed
  // The first pages fetched and cut, and how many of them gave an empty
  // text or title (counted up to kEmptyCutPages).
  int first_pages = 0, empty_texts = 0, empty_titles = 0;
  // Set when the run stopped on an empty cut: RuleField::ContentHead (the
  // content markers) or RuleField::TitleHead (the title markers).
  std::optional<RuleField> empty_cut;
};

// The status of a run stopped on an empty cut of `markers` (GBK): names the
// two fields and suggests 检查规则.
std::string EmptyCutStatus(RuleField markers);

// Downloads the planned chapters in their order into `file` (already open):
// each is fetched, cut, handed to the file and told to `status`; a failed
// page still gets its (empty) entry, and a page whose text cuts empty is a
// failed chapter. `total` is reported as the chapter count. Ends early after
// the chapter in hand when options.stop is set (a chapter whose page was
// stopped before it came is not stored), and when the first kEmptyCutPages
// pages fetched all cut an empty text (or all an empty title):
// result.empty_cut then names the markers.
ChaptersResult DownloadChapters(const std::vector<PlannedChapter>& plan, int total,
                                RuleFieldSource& fields, StatusSink& status,
                                const WorkerOptions& options, PageFetcher& fetcher,
                                NovelFile& file);

// The whole download, through the given fetcher and file.
WorkerResult DownloadWorker(RuleFieldSource& fields, StatusSink& status,
                            const WorkerOptions& options, PageFetcher& fetcher,
                            NovelFile& file);

// The whole download over the network into the novel's GBK text file.
WorkerResult DownloadWorker(RuleFieldSource& fields, StatusSink& status,
                            const WorkerOptions& options);

}  // namespace marrowleaf

#endif  // MARROWLEAF_DOWNLOAD_WORKER_H_
