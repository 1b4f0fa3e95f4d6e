// What the download tests share: one rule for their generated novels, a
// status sink that records what it is told, the expected bytes of an entry
// and quick worker settings.
#ifndef MARROWLEAF_TESTS_SUPPORT_TEST_NOVEL_H_
#define MARROWLEAF_TESTS_SUPPORT_TEST_NOVEL_H_

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "download/novel_rule.h"
#include "download/worker.h"
#include "tests/support/test_support.h"

namespace marrowleaf::test {

// The rule for the tests' novels: chapter list between <ul> and </ul>,
// title between <h1> and </h1>, text in <div id="content">.
inline NovelRule ListRule(std::string address, std::string pattern = "<a [^>]+>") {
  NovelRule rule;
  rule.CatalogAddress = std::move(address);
  rule.CatalogHead = "<ul>";
  rule.CatalogTail = "</ul>";
  rule.LinkPattern = std::move(pattern);
  rule.TitleHead = "<h1>";
  rule.TitleTail = "</h1>";
  rule.ContentHead = GbkFrom("<div id=#引号content#引号>");
  rule.ContentTail = "</div>";
  return rule;
}

// The bytes a chapter's entry has in the output file (before clean-up).
inline std::string Entry(int n, std::string_view title, std::string_view text) {
  return GbkFrom("第") + std::to_string(n) + GbkFrom("章 ") + std::string(title) + "\r\n\r\n" +
         std::string(text) + "\r\n\r\n";
}

class RecordingStatus : public StatusSink {
 public:
  void SetStatus(const std::string& text) override { statuses.push_back(text); }
  void OnChapter(const ChapterProgress& progress) override { chapters.push_back(progress); }
  std::vector<std::string> statuses;
  std::vector<ChapterProgress> chapters;
};

// Worker settings for tests: pauses before a new try of a few milliseconds.
inline WorkerOptions QuickOptions(const std::filesystem::path& folder, int retries,
                                  int timeoutSeconds) {
  WorkerOptions options;
  options.outputFolder = folder;
  options.retries = retries;
  options.firstRetryPause = std::chrono::milliseconds(5);
  options.laterRetryPause = std::chrono::milliseconds(10);
  options.timeoutSeconds = timeoutSeconds;
  return options;
}

}  // namespace marrowleaf::test

#endif  // MARROWLEAF_TESTS_SUPPORT_TEST_NOVEL_H_
