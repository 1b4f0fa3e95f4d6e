// How a download or update shows its progress on the terminal: a bar on a
// terminal, a line per chapter otherwise, and the list of failed chapters.
#ifndef MARROWLEAF_CLI_PROGRESS_H_
#define MARROWLEAF_CLI_PROGRESS_H_

#include <string>
#include <vector>

#include "download/worker.h"

namespace marrowleaf::cli {

// Chapter progress on stderr: with `bar`, one line redrawn in place (a bar,
// n/N and the title cut to the terminal's width), a failed chapter on a line
// of its own; without, "[n/N] title" per chapter. The final status is the
// caller's to print.
class TerminalStatus : public StatusSink {
 public:
  explicit TerminalStatus(bool bar) : bar_(bar) {}

  void SetStatus(const std::string&) override {}
  void OnChapter(const ChapterProgress& progress) override;

  // Ends the bar's line, if one was drawn.
  void EndLine();

 private:
  bool bar_;
  bool drawn_ = false;
};

// Forwards everything to another sink and keeps the chapters that failed.
class FailureList : public StatusSink {
 public:
  explicit FailureList(StatusSink& inner) : inner_(inner) {}
  void SetStatus(const std::string& text) override { inner_.SetStatus(text); }
  void OnCatalogFetch(const std::string& address) override { inner_.OnCatalogFetch(address); }
  void OnCatalog(int chapters) override { inner_.OnCatalog(chapters); }
  void OnRetry(const std::string& address, int next_try, int tries,
               const PageFailure& failure) override {
    inner_.OnRetry(address, next_try, tries, failure);
  }
  void OnChapter(const ChapterProgress& progress) override;

  const std::vector<ChapterProgress>& failed() const { return failed_; }
  // Prints them on stderr: number, address and reason, at most 20, then how
  // many more.
  void Print() const;

 private:
  StatusSink& inner_;
  std::vector<ChapterProgress> failed_;
};

}  // namespace marrowleaf::cli

#endif  // MARROWLEAF_CLI_PROGRESS_H_
