/*
 * Shows chapter progress on stderr and collects the failed chapters. FailureList sits in front of
 * TerminalStatus: it keeps each failed ChapterProgress and forwards every event to it. After the
 * run, TerminalStatus::EndLine comes before FailureList::Print so the list starts on a fresh line.
 */
#include "cli/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "cli/terminal_text.h"
#include "text/gbk.h"

namespace marrowleaf::cli {

namespace {

constexpr size_t kFailuresShown = 20;
constexpr size_t kBarWidth = 24;

size_t TerminalWidth() {
  winsize size{};
  // Reads the width of the terminal on stderr; 80 when stderr is not a terminal or reports zero
  // columns.
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

}  // namespace

void TerminalStatus::OnChapter(const ChapterProgress& progress) {
  std::string title = ForTerminal(progress.title);
  std::string failure = ForTerminal(FailureText(progress.failure));
  std::string counter = std::to_string(progress.number) + "/" + std::to_string(progress.total);
  if (!bar_) {
    std::string line = "[" + counter + "] " + title;
    if (progress.failed()) line += "（失败：" + failure + "）";
    std::fprintf(stderr, "%s\n", line.c_str());
    return;
  }
  if (progress.failed()) {
    // "\r\x1b[K" clears the bar's line so the failure takes it over; the bar is then redrawn on
    // the next line.
    std::fprintf(stderr, "\r\x1b[K" "第%d章失败：%s\n", progress.number, failure.c_str());
  }
  // Filled cells scale with progress: chapter 5 of 20 fills 24 * 5 / 20 = 6 of 24 cells. A zero
  // total draws an empty bar instead of dividing by zero.
  size_t done = progress.total > 0 ? kBarWidth * progress.number / progress.total : 0;
  std::string line = "[" + std::string(done, '#') + std::string(kBarWidth - done, '.') + "] " +
                     counter + " ";
  size_t width = TerminalWidth();
  // Columns left for the title after the bar with one spare, so the line never wraps; 0 when the
  // bar alone fills the width.
  size_t room = width > DisplayColumns(line) + 1 ? width - DisplayColumns(line) - 1 : 0;
  // The bar measures UTF-8; a GBK terminal gets the same prefix converted.
  line += Utf8ForTerminal(FitColumns(Printable(GbkToUtf8(progress.title)), room));
  std::fprintf(stderr, "\r%s\x1b[K", line.c_str());
  drawn_ = true;
}

void TerminalStatus::EndLine() {
  // Only after a bar was drawn, so the line-per-chapter mode gets no blank line.
  if (drawn_) std::fputc('\n', stderr);
  drawn_ = false;
}

void FailureList::OnChapter(const ChapterProgress& progress) {
  if (progress.failed()) failed_.push_back(progress);
  inner_.OnChapter(progress);
}

void FailureList::Print() const {
  if (failed_.empty()) return;
  std::fprintf(stderr, "%zu章失败：\n", failed_.size());
  for (size_t i = 0; i < failed_.size() && i < kFailuresShown; ++i) {
    const ChapterProgress& p = failed_[i];
    std::string address = p.address.empty() ? "（无地址）" : ForTerminal(p.address);
    std::fprintf(stderr, "  %d\t%s\t%s\n", p.number, address.c_str(),
                 ForTerminal(FailureText(p.failure)).c_str());
  }
  if (failed_.size() > kFailuresShown) {
    std::fprintf(stderr, "  ……另有%zu章\n", failed_.size() - kFailuresShown);
  }
}

}  // namespace marrowleaf::cli
