// The worker's behaviour over an in-memory site: the network is not the
// point here (the loopback tests in worker_test.cpp prove the real path).
#include "download/worker.h"

#include <gtest/gtest.h>

#include <atomic>

#include "tests/support/memory_site.h"
#include "tests/support/scoped_temp_dir.h"
#include "tests/support/test_novel.h"
#include "text/gbk.h"

namespace marrowleaf {
namespace {

using test::MemorySite;
using test::ScopedTempDir;
using Answer = test::MemorySite::Answer;
using Outcome = WorkerResult::Outcome;

constexpr char kCatalog[] = "http://site.test/b/";

// The title sits in <h1> and the text in the "content" div, the markers the list rule cuts with,
// so ChapterText("One", "1") ends up as Entry(1, "One", "1").
std::string ChapterText(std::string_view title, std::string_view text) {
  return "<h1>" + std::string(title) + "</h1><div id=\"content\">" + std::string(text) +
         "</div>";
}

// Links come out as bare <a href="n.html"> tags in order 1..n, with `extra` placed after the last
// one, still inside the list; the <title> "Book" is what names the output file Book.txt in the
// tests below.
std::string Catalog(int chapters, std::string_view extra = "") {
  std::string page = "<title>Book</title><ul>";
  for (int n = 1; n <= chapters; ++n) page += "<a href=\"" + std::to_string(n) + ".html\">";
  return page + std::string(extra) + "</ul>";
}

std::string ChapterUrl(int n) { return std::string(kCatalog) + std::to_string(n) + ".html"; }

// Keeping the recording sink next to the result lets a test check both the final outcome and what
// each chapter reported.
struct SiteRun {
  WorkerResult result;
  test::RecordingStatus status;
};

// The download runs through the in-memory site with no retries unless asked, and the novel's file
// is written into `dir`.
SiteRun Download(MemorySite& site, const ScopedTempDir& dir, std::string pattern = "<a [^>]+>",
             const std::atomic<bool>* stop = nullptr, int retries = 0) {
  SiteRun run;
  FixedRuleSource fields(test::ListRule(kCatalog, std::move(pattern)));
  WorkerOptions options = test::QuickOptions(dir.path(), retries, 5);
  options.stop = stop;
  TextNovelFile file;
  run.result = DownloadWorker(fields, run.status, options, site, file);
  return run;
}

// The engine stopping half way down a list is no "fewer chapters": nothing
// is written and the status names the limit.
TEST(WorkerSiteTest, ExpressionLimitHalfWayDownTheListWritesNothing) {
  MemorySite site;
  // The run of 40 'a's followed by "!" makes the alternative "<a (a+)+[^!]>" try every way of
  // splitting the run before it fails, which drives the expression engine past its limit.
  std::string trap = "<a " + std::string(40, 'a') + "!>";
  // The trap ends the first list of 200 good links and a second list follows it, so the engine
  // stops half way, after many matches.
  site.Add(kCatalog, Catalog(200, trap) + Catalog(200));
  for (int n = 1; n <= 200; ++n) site.Add(ChapterUrl(n), ChapterText("T", "x"));
  ScopedTempDir dir;
  SiteRun run = Download(site, dir, "<a (a+)+[^!]>|<a [^>]+\\.html\">");
  EXPECT_EQ(run.result.outcome, Outcome::kExpressionFailed);
  EXPECT_EQ(run.result.status.rfind(test::GbkFrom("正则式匹配超出限制："), 0), 0u)
      << GbkToUtf8(run.result.status);
  // Only the catalog was requested and the folder stays empty: links matched before the engine
  // stopped are not downloaded.
  EXPECT_EQ(site.Requests(), std::vector<std::string>{kCatalog});
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// Only a 2xx page is a chapter's text: a redirect that was not followed, a
// 304 or a 300 is a failed chapter with its (empty) entry in its place.
TEST(WorkerSiteTest, OnlyTwoHundredsAreFetchedPages) {
  // Each status is served for chapter 2 only; 204 is the one 2xx among them, so its body is still
  // cut into the entry "Moved"/"m".
  for (int status : {301, 302, 300, 304, 204, 404}) {
    MemorySite site;
    site.Add(kCatalog, Catalog(3));
    site.Add(ChapterUrl(1), ChapterText("One", "1"));
    site.Add(ChapterUrl(2), Answer{.status = status, .text = ChapterText("Moved", "m")});
    site.Add(ChapterUrl(3), ChapterText("Three", "3"));
    ScopedTempDir dir;
    SiteRun run = Download(site, dir);
    const bool fetched = status == 204;
    EXPECT_EQ(run.result.outcome, fetched ? Outcome::kDone : Outcome::kSomeFailed) << status;
    EXPECT_EQ(test::ReadBytes(dir / "Book.txt"),
              test::Entry(1, "One", "1") +
                  (fetched ? test::Entry(2, "Moved", "m") : test::Entry(2, "", "")) +
                  test::Entry(3, "Three", "3"))
        << status;
  }
}

// A catalog that is not 2xx is no catalog.
TEST(WorkerSiteTest, CatalogRedirectNotFollowedFailsTheCatalog) {
  MemorySite site;
  // The 302 carries a whole catalog body, which must not be read for links.
  site.Add(kCatalog, Answer{.status = 302, .text = Catalog(2)});
  ScopedTempDir dir;
  SiteRun run = Download(site, dir);
  EXPECT_EQ(run.result.outcome, Outcome::kCatalogFailed);
  EXPECT_EQ(run.result.status, test::GbkFrom("目录页获取失败：服务器返回状态码 302"));
}

// A refused https-to-http redirect says so, for a chapter and the catalog.
TEST(WorkerSiteTest, RefusedDowngradeSaysSo) {
  MemorySite site;
  site.Add(kCatalog, Catalog(2));
  site.Add(ChapterUrl(1), Answer{.status = 302, .refused_downgrade = true});
  site.Add(ChapterUrl(2), ChapterText("Two", "2"));
  ScopedTempDir dir;
  SiteRun run = Download(site, dir);
  EXPECT_EQ(run.result.outcome, Outcome::kSomeFailed);
  ASSERT_EQ(run.status.chapters.size(), 2u);
  EXPECT_EQ(FailureText(run.status.chapters[0].failure), test::GbkFrom("拒绝从HTTPS重定向到HTTP"));

  // A second site whose catalog answer itself is the refused redirect; only the status text is
  // checked, so the reused folder does not matter.
  MemorySite moved;
  moved.Add(kCatalog, Answer{.status = 301, .refused_downgrade = true});
  SiteRun catalog_run = Download(moved, dir);
  EXPECT_EQ(catalog_run.result.status, test::GbkFrom("目录页获取失败：拒绝从HTTPS重定向到HTTP"));
}

// Retries branch on codes: transport failures and 429/5xx are tried again,
// a 404 and a refused downgrade are not.
TEST(WorkerSiteTest, RetriesFollowTheFailureCodes) {
  // Each case puts one first answer in front of chapter 1's real page, with one retry allowed;
  // chapter_requests is 2 when that first failure is tried again and 1 when it is final.
  struct Case {
    const char* name;
    Answer first;
    size_t chapter_requests;
    bool fetched;
  };
  for (const Case& c : {
           Case{"711", Answer{.failure = WebMessage::kSend}, 2, true},
           Case{"712", Answer{.failure = WebMessage::kNoResponse}, 2, true},
           Case{"713", Answer{.failure = WebMessage::kRead}, 2, true},
           Case{"701", Answer{.failure = WebMessage::kBadUrl}, 1, false},
           Case{"429", Answer{.status = 429}, 2, true},
           Case{"503", Answer{.status = 503}, 2, true},
           Case{"404", Answer{.status = 404}, 1, false},
       }) {
    MemorySite site;
    site.Add(kCatalog, Catalog(1));
    // The AddFirst answer is served before the page registered with Add, so a second request gets
    // the real chapter.
    site.AddFirst(ChapterUrl(1), {c.first});
    site.Add(ChapterUrl(1), ChapterText("One", "1"));
    ScopedTempDir dir;
    SiteRun run = Download(site, dir, "<a [^>]+>", nullptr, 1);
    // The extra one is the catalog request.
    EXPECT_EQ(site.Requests().size(), 1 + c.chapter_requests) << c.name;
    EXPECT_EQ(run.result.outcome, c.fetched ? Outcome::kDone : Outcome::kSomeFailed) << c.name;
  }
}

// Stop ends the run after the chapter in hand: whole entries, in order, and
// a status that says so.
TEST(WorkerSiteTest, StopEndsAfterTheChapterInHand) {
  MemorySite site;
  site.Add(kCatalog, Catalog(5));
  for (int n = 1; n <= 5; ++n) site.Add(ChapterUrl(n), ChapterText("T", std::to_string(n)));
  std::atomic<bool> stop{false};
  // The stop flag is set from OnChapter of chapter 2, which the worker calls after that chapter
  // was stored, so chapters 3 to 5 are never requested.
  class StopAfterTwo : public test::RecordingStatus {
   public:
    explicit StopAfterTwo(std::atomic<bool>* stop) : stop_(stop) {}
    void OnChapter(const ChapterProgress& progress) override {
      if (progress.number == 2) stop_->store(true);
    }
    std::atomic<bool>* stop_;
  } status(&stop);
  ScopedTempDir dir;
  FixedRuleSource fields(test::ListRule(kCatalog));
  WorkerOptions options = test::QuickOptions(dir.path(), 0, 5);
  options.stop = &stop;
  TextNovelFile file;
  WorkerResult result = DownloadWorker(fields, status, options, site, file);
  EXPECT_EQ(result.outcome, Outcome::kStopped);
  EXPECT_EQ(result.writtenChapters, 2);
  EXPECT_EQ(result.status, test::GbkFrom("已停止，已写入2章"));
  EXPECT_EQ(test::ReadBytes(dir / "Book.txt"),
            test::Entry(1, "T", "1") + test::Entry(2, "T", "2"));
  // Three requests: the catalog and chapters 1 and 2.
  EXPECT_EQ(site.Requests().size(), 3u);
}

// The steps are told as they happen: the catalog fetch, the chapter count,
// each try again.
TEST(WorkerSiteTest, StatusHearsOfEachStep) {
  class Steps : public test::RecordingStatus {
   public:
    void OnCatalogFetch(const std::string& address) override { steps.push_back("fetch " + address); }
    void OnCatalog(int count) override { steps.push_back("found " + std::to_string(count)); }
    void OnRetry(const std::string& address, int next_try, int tries,
                 const PageFailure& failure) override {
      steps.push_back("retry " + address + " " + std::to_string(next_try) + "/" +
                      std::to_string(tries) + " " + FailureText(failure));
    }
    std::vector<std::string> steps;
  } status;
  MemorySite site;
  // Only the first catalog request gets the 503; with 2 retries the retry event reads "2/3", try 2
  // of 1 + 2.
  site.AddFirst(kCatalog, {Answer{.status = 503}});
  site.Add(kCatalog, Catalog(1));
  site.Add(ChapterUrl(1), ChapterText("One", "1"));
  ScopedTempDir dir;
  FixedRuleSource fields(test::ListRule(kCatalog));
  TextNovelFile file;
  WorkerResult result =
      DownloadWorker(fields, status, test::QuickOptions(dir.path(), 2, 5), site, file);
  EXPECT_EQ(result.outcome, Outcome::kDone);
  EXPECT_EQ(status.steps, (std::vector<std::string>{"fetch " + std::string(kCatalog),
                                                    "retry " + std::string(kCatalog) +
                                                        " 2/3 " + test::GbkFrom("服务器返回状态码 503"),
                                                    "found 1"}));
}

}  // namespace
}  // namespace marrowleaf
