// Parallel fetching: entries in chapter order whatever order the pages come
// in, failures in their place, overloaded sites slowed down, stop after the
// pages in flight.
#include "download/chapter_pages.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "download/polite_fetcher.h"
#include "tests/support/memory_site.h"
#include "tests/support/scoped_temp_dir.h"
#include "tests/support/test_novel.h"

namespace marrowleaf {
namespace {

using test::MemorySite;
using test::ScopedTempDir;
using Answer = test::MemorySite::Answer;

constexpr char kCatalog[] = "http://site.test/b/";

std::string ChapterUrl(int n) { return std::string(kCatalog) + std::to_string(n) + ".html"; }

// A site of `chapters` chapters whose pages answer after random pauses.
void FillSite(MemorySite& site, int chapters, unsigned seed, int max_delay_ms) {
  // A seeded generator makes each site's delays repeatable.
  std::mt19937 random(seed);
  std::string catalog = "<title>Book</title><ul>";
  for (int n = 1; n <= chapters; ++n) {
    catalog += "<a href=\"" + std::to_string(n) + ".html\">";
    Answer answer;
    answer.text = "<h1>T" + std::to_string(n) + "</h1><div id=\"content\">text " +
                  std::to_string(n) + "</div>";
    // Each delay is from 0 to max_delay_ms inclusive; a max_delay_ms of 0 means no pause.
    answer.delay = std::chrono::milliseconds(random() % static_cast<unsigned>(max_delay_ms + 1));
    site.Add(ChapterUrl(n), answer);
  }
  // The catalog lists every chapter as a relative link and is added to the site after the
  // chapters.
  site.Add(kCatalog, catalog + "</ul>");
}

struct Download {
  WorkerResult result;
  std::string bytes;
  std::vector<int> told;  // chapter numbers in the order OnChapter heard them
};

Download RunDownload(MemorySite& site, int parallel, const std::atomic<bool>* stop = nullptr,
             std::function<void(int)> on_chapter = {}) {
  // The status records the order in which chapters are reported and can run a hook on each one,
  // here used to set the stop flag.
  class Status : public test::RecordingStatus {
   public:
    void OnChapter(const ChapterProgress& progress) override {
      told.push_back(progress.number);
      if (on_chapter) on_chapter(progress.number);
    }
    std::vector<int> told;
    std::function<void(int)> on_chapter;
  } status;
  status.on_chapter = std::move(on_chapter);
  ScopedTempDir dir;
  FixedRuleSource fields(test::ListRule(kCatalog));
  WorkerOptions options = test::QuickOptions(dir.path(), 1, 5);
  options.parallel = parallel;
  options.stop = stop;
  TextNovelFile file;
  Download download;
  download.result = DownloadWorker(fields, status, options, site, file);
  download.bytes = test::ReadBytes(dir / "Book.txt");
  download.told = status.told;
  return download;
}

std::vector<int> OneTo(int n) {
  std::vector<int> numbers(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) numbers[static_cast<size_t>(i)] = i + 1;
  return numbers;
}

TEST(ParallelDownloadTest, EntriesInChapterOrderWhateverOrderPagesArriveIn) {
  MemorySite serial_site;
  // The serial run with no delays is the reference. Each parallel run, with random delays, must
  // produce byte-identical output and report chapters 1 to 60 in order.
  FillSite(serial_site, 60, 7, 0);
  Download serial = RunDownload(serial_site, 1);
  for (int parallel : {2, 8, 16}) {
    MemorySite site;
    FillSite(site, 60, 11u + static_cast<unsigned>(parallel), 12);
    Download run = RunDownload(site, parallel);
    EXPECT_EQ(run.result.outcome, WorkerResult::Outcome::kDone) << parallel;
    EXPECT_TRUE(run.bytes == serial.bytes) << parallel;
    EXPECT_EQ(run.told, OneTo(60)) << parallel;
  }
}

TEST(ParallelDownloadTest, FailedPageInTheMiddleKeepsItsPlace) {
  MemorySite site;
  FillSite(site, 30, 3, 5);
  // Chapter 13 now answers 404. It must appear in its own place as an empty entry, with the other
  // 29 around it.
  site.Add(ChapterUrl(13), Answer{.status = 404});
  Download run = RunDownload(site, 8);
  EXPECT_EQ(run.result.outcome, WorkerResult::Outcome::kSomeFailed);
  EXPECT_EQ(run.result.failedChapters, 1);
  EXPECT_EQ(run.result.status, test::GbkFrom("完毕，1章失败"));
  std::string expected;
  for (int n = 1; n <= 30; ++n) {
    expected += n == 13 ? test::Entry(13, "", "")
                        : test::Entry(n, "T" + std::to_string(n), "text " + std::to_string(n));
  }
  EXPECT_TRUE(run.bytes == expected);
}

TEST(ParallelDownloadTest, OverloadedSiteHalvesTheFetchesInFlightAndIsWaitedFor) {
  MemorySite site;
  FillSite(site, 4, 1, 0);
  std::vector<PlannedChapter> plan;
  for (int n = 1; n <= 4; ++n) plan.push_back({n, ChapterUrl(n)});
  // Only the first request for chapter 1 answers 429 with Retry-After of one second. retries = 1
  // allows the one further try that succeeds.
  site.AddFirst(ChapterUrl(1), {Answer{.status = 429, .headers = "Retry-After: 1\r\n"}});
  WorkerOptions options;
  options.retries = 1;
  options.firstRetryPause = std::chrono::milliseconds(1);
  HostRegistry hosts;
  // Holding a lease on the host lets the test read its gate after the fetches.
  std::unique_ptr<HostLease> watch = hosts.Hold("site.test");
  PoliteFetcher polite([&site](const std::string& url, ConnectionCache&) { return site.Fetch(url); },
                       {.parallel = 8}, nullptr, hosts);
  auto start = std::chrono::steady_clock::now();
  ChapterPages pages(plan, 8, polite, options);
  for (size_t i = 0; i < plan.size(); ++i) {
    FetchedPage page;
    PageFailure failure;
    ASSERT_TRUE(pages.Take(i, &page, &failure));
    EXPECT_FALSE(failure.failed()) << i;
  }
  // The 429 halved the gate's cap from 8 to 4.
  EXPECT_EQ(watch->gate().cap(), 4);
  // The page asked for a second; the try again waited for it.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
}

TEST(ParallelDownloadTest, StopWritesThePagesInFlightInOrderThenEnds) {
  MemorySite site;
  FillSite(site, 200, 5, 3);
  std::atomic<bool> stop{false};
  Download run = RunDownload(site, 8, &stop, [&](int n) {
    // The stop is set while chapter 20 is being reported. Pages already claimed, up to a window of
    // 16, may still be written.
    if (n == 20) stop.store(true);
  });
  EXPECT_EQ(run.result.outcome, WorkerResult::Outcome::kStopped);
  const int written = run.result.writtenChapters;
  // At least the 20 chapters reported before the stop are written.
  EXPECT_GE(written, 20);
  EXPECT_LE(written, 20 + 2 * 8);  // at most the window of pages in hand
  // The written chapters run from 1 with no gaps.
  EXPECT_EQ(run.told, OneTo(written));
  std::string expected;
  for (int n = 1; n <= written; ++n) {
    expected += test::Entry(n, "T" + std::to_string(n), "text " + std::to_string(n));
  }
  // The entries must be exactly the first written chapters. The request bound that follows allows
  // one catalog fetch, plus those chapters, plus a window of 16.
  EXPECT_TRUE(run.bytes == expected);
  // No page past those was fetched after the stop settled.
  EXPECT_LE(site.Requests().size(), 1u + static_cast<size_t>(written) + 2 * 8);
}

}  // namespace
}  // namespace marrowleaf
