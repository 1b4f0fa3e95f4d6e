// DownloadWorker: downloads one novel into one GBK text file. It knows no
// window: it reads each rule field through a RuleFieldSource at the moment it
// needs it, and reports through a StatusSink. Both are called from the
// worker's own thread and must finish their work before returning.
#ifndef MARROWLEAF_DOWNLOAD_WORKER_H_
#define MARROWLEAF_DOWNLOAD_WORKER_H_

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "download/novel_rule.h"

namespace marrowleaf {

// Where the fields come from (the window's boxes, a rule file ...). Returns
// GBK text; line breaks as CR LF.
class RuleFieldSource {
 public:
  virtual ~RuleFieldSource() = default;
  virtual std::string ReadField(RuleField field) = 0;
};

// A source that serves a fixed rule set.
class FixedRuleSource : public RuleFieldSource {
 public:
  explicit FixedRuleSource(NovelRule rule) : rule_(std::move(rule)) {}
  std::string ReadField(RuleField field) override { return rule_.Field(field); }

 private:
  NovelRule rule_;
};

struct ChapterProgress {
  int number = 0;          // n, 1-based
  int total = 0;           // number of matches
  std::string title;       // GBK, as cut from the page
  bool failed = false;     // fetch or write failed
  std::string failure;     // GBK: numbered message or HTTP status, when failed
};

// Where the status goes. SetStatus receives the texts of the status label
// (GBK); OnChapter is told about every chapter after it was written.
class StatusSink {
 public:
  virtual ~StatusSink() = default;
  virtual void SetStatus(const std::string& gbkText) = 0;
  virtual void OnChapter(const ChapterProgress&) {}
};

struct WorkerOptions {
  std::filesystem::path outputFolder;  // where the novel's file goes
  // Further tries after a transport failure or HTTP 429/5xx; 0 = none.
  int retries = 2;
  // Pauses before the first and later tries again (a Retry-After of at most
  // 30 s replaces them).
  std::chrono::milliseconds firstRetryPause{1000};
  std::chrono::milliseconds laterRetryPause{3000};
  int timeoutSeconds = 0;  // passed to every fetch; 0 = the default
};

struct WorkerResult {
  enum class Outcome {
    kDone,           // "完毕": every chapter fetched and written
    kCatalogFailed,  // the catalog page could not be fetched
    kNoLinks,        // no link matched (or the expression did not compile)
    kSomeFailed,     // some chapters failed
  };
  Outcome outcome = Outcome::kDone;
  int chapters = 0;
  int failedChapters = 0;
  std::filesystem::path outputFile;  // empty when nothing was written
  std::string status;                // GBK: the final status text
};

WorkerResult DownloadWorker(RuleFieldSource& fields, StatusSink& status,
                            const WorkerOptions& options);

}  // namespace marrowleaf

#endif  // MARROWLEAF_DOWNLOAD_WORKER_H_
