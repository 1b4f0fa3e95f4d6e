/*
 * These tests run the networked DownloadWorker end to end against a loopback TestServer and check
 * the outcome, the final status, the request targets the server saw, and the novel file byte for
 * byte. Most tests serve a fixed site map and read the fields from a FixedRuleSource over
 * ListRule, and a RecordingStatus collects the status texts and the per-chapter progress. Expected
 * files are built with Entry, one per chapter, so they pin both the order and the clean-up. The
 * cases cover link resolution, failed chapters that keep their entry, runs stopped on an empty
 * cut, catalog failures that leave no file, appending to an existing file, reading each field only
 * when it is needed, retries with Retry-After, a body cut short, bytes that are not GBK, and a
 * saved real site fetched one page and eight pages at a time.
 */
#include "download/worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>

#include "tests/support/scoped_temp_dir.h"
#include "tests/support/test_novel.h"
#include "tests/support/test_server.h"
#include "tests/support/test_support.h"
#include "text/gbk.h"

namespace marrowleaf {
namespace {

using test::Connection;
using test::HttpRequest;
using test::ReadBytes;
using test::Response;
using test::ScopedTempDir;
using test::SiteHandler;
using test::StaticSite;
using test::TestServer;
using test::Entry;
using test::GbkFrom;
using test::ListRule;
using test::QuickOptions;
using test::RecordingStatus;

// A rule for pages made by ChapterPage, with the list between <ul> and </ul>.
NovelRule Rule(std::string address, std::string pattern) {
  // Only the catalog address and the link expression vary between tests; ListRule supplies the
  // <ul> list markers and the chapter markers that ChapterPage matches.
  return ListRule(std::move(address), std::move(pattern));
}

// Retries default to 0, so any failure is final unless a test asks for more.
WorkerOptions Options(const ScopedTempDir& dir, int retries = 0) {
  return QuickOptions(dir.path(), retries, 5);
}

// A 200 response with no extra header lines.
Response Page(std::string body) { return Response{200, "OK", "", std::move(body)}; }

std::string ChapterPage(std::string_view title, std::string_view text) {
  return "<html><head><meta charset=gbk></head><h1>" + std::string(title) +
         "</h1><div id=\"content\">" + std::string(text) + "</div></html>";
}

// Targets come in the order the server received them, so a comparison checks which pages were
// fetched, in what order, and that none was retried.
std::vector<std::string> Targets(const TestServer& server) {
  std::vector<std::string> targets;
  for (const HttpRequest& request : server.Requests()) targets.push_back(request.target);
  return targets;
}

// Counts the folder's entries, which proves that a failed run created no file at all.
size_t FilesIn(const std::filesystem::path& folder) {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(folder),
                                           std::filesystem::directory_iterator()));
}

// Fetched pages are expected in catalog order, with no request made twice.
TEST(DownloadWorkerTest, WritesNumberedCleanedEntriesByteForByte) {
  std::string utf8_page =
      "<html><head><meta charset=\"utf-8\"></head><h1>第五章 归来</h1>"
      "<div id=\"content\">完</div></html>";
  // The catalog's links cover an absolute path, a single-quoted relative link, another folder, a
  // query holding "&amp;" (requested as "&"), and a full address with a fragment that is dropped
  // from the request; chapter 5 is UTF-8 and must come out GBK.
  std::map<std::string, Response> pages = {
      {"/book/12/", Page(GbkFrom("<html><TITLE class=\"t\">\r\n 上/下卷　</TITLE><ul>"
                           "<li><a href=\"/book/12/1.html\">一</a></li>"
                           "<li><a HREF='2.html'>二</a></li>"
                           "<li><a href=\"/novel/3.html\">三</a></li>"
                           "<li><a href=\"read.php?id=4&amp;p=2\">四</a></li>"
                           "<li><a href=\"http://127.0.0.1:PORT/x/5.shtml#top\">五</a></li>"
                           "</ul></html>"))},
      {"/book/12/1.html",
       Page(ChapterPage(GbkFrom("第一章&nbsp;开端"),
                        GbkFrom("&nbsp;&nbsp;正文<br /><br />第二行<br/><p>段</p><BR /><br>")))},
      {"/book/12/2.html", Page(ChapterPage("B", "b\r\n<p class=x>&amp;</p>"))},
      {"/novel/3.html", Page(ChapterPage("C", "c"))},
      {"/book/12/read.php?id=4&p=2", Page(ChapterPage("D", "d"))},
      {"/x/5.shtml", Page(utf8_page)},
  };
  // Targets missing from the map return nullopt instead of a page.
  TestServer server(SiteHandler([&](const HttpRequest& request) -> std::optional<Response> {
    auto it = pages.find(request.target);
    if (it == pages.end()) return std::nullopt;
    return it->second;
  }));
  // The absolute link must name this server's port.
  std::string& catalog = pages["/book/12/"].body;
  // The handler holds `pages` by reference, so this edit after start-up is still served; the port
  // is only known once the server is running.
  catalog.replace(catalog.find("PORT"), 4, std::to_string(server.port()));

  ScopedTempDir dir;
  FixedRuleSource fields(Rule(server.Url("/book/12/"), "<a [^>]+>"));
  RecordingStatus status;
  WorkerResult result = DownloadWorker(fields, status, Options(dir));

  EXPECT_EQ(result.outcome, WorkerResult::Outcome::kDone);
  EXPECT_EQ(result.chapters, 5);
  EXPECT_EQ(result.failedChapters, 0);
  // The <title> text loses its surrounding white space and line break, and "/" becomes "_" in the
  // file name.
  EXPECT_EQ(result.outputFile, dir / "上_下卷.txt");
  EXPECT_EQ(Targets(server),
            (std::vector<std::string>{"/book/12/", "/book/12/1.html", "/book/12/2.html",
                                      "/novel/3.html", "/book/12/read.php?id=4&p=2",
                                      "/x/5.shtml"}));
  // The expected bytes pin the clean-up: "&nbsp;" becomes a space, the lower-case "<br />" and
  // "<br/>" go, as do "<p>" and "</p>", while "<BR />", "<br>", "<p class=x>" and "&amp;" stay as
  // served.
  EXPECT_EQ(ReadBytes(dir / "上_下卷.txt"),
            Entry(1, GbkFrom("第一章 开端"), GbkFrom("  正文第二行段<BR /><br>")) +
                Entry(2, "B", "b\r\n<p class=x>&amp;") + Entry(3, "C", "c") +
                Entry(4, "D", "d") + Entry(5, GbkFrom("第五章 归来"), GbkFrom("完")));
  // The status shows each title as cut, before clean-up, then the end.
  EXPECT_EQ(status.statuses,
            (std::vector<std::string>{GbkFrom("第一章&nbsp;开端"), "B", "C", "D", GbkFrom("第五章 归来"),
                                      GbkFrom("完毕")}));
  EXPECT_EQ(result.status, GbkFrom("完毕"));
  ASSERT_EQ(status.chapters.size(), 5u);
  EXPECT_EQ(status.chapters[4].number, 5);
  EXPECT_EQ(status.chapters[4].total, 5);
}

// Five links: a page, a 404, an empty href, a "javascript:" link and another page; retries are on,
// which shows the 404 is still not tried again.
TEST(DownloadWorkerTest, FailedChaptersKeepTheirNumberAndEntry) {
  TestServer server(StaticSite({
      {"/b/", Page("<title>Book</title><ul>"
                   "<a href=\"1.html\"> <a href=\"gone.html\"> <a href=\"\">"
                   " <a href=\"javascript:void(0)\"> <a href=\"5.html\"></ul>")},
      {"/b/1.html", Page(ChapterPage("One", "1"))},
      {"/b/5.html", Page(ChapterPage("Five", "5"))},
  }));
  ScopedTempDir dir;
  FixedRuleSource fields(Rule(server.Url("/b/"), "<a [^>]*>"));
  RecordingStatus status;
  WorkerResult result = DownloadWorker(fields, status, Options(dir, 2));

  EXPECT_EQ(result.outcome, WorkerResult::Outcome::kSomeFailed);
  EXPECT_EQ(result.failedChapters, 3);
  // Three failures: the 404 and the two links that give no web address.
  EXPECT_EQ(result.status, GbkFrom("完毕，3章失败"));
  EXPECT_EQ(status.statuses.back(), GbkFrom("完毕，3章失败"));
  // The 404 is not tried again; links that are no web address are not fetched.
  EXPECT_EQ(Targets(server), (std::vector<std::string>{"/b/", "/b/1.html", "/b/gone.html",
                                                       "/b/5.html"}));
  // Failed chapters still get numbered empty entries, so entry numbers keep matching catalog
  // positions.
  EXPECT_EQ(ReadBytes(dir / "Book.txt"), Entry(1, "One", "1") + Entry(2, "", "") +
                                             Entry(3, "", "") + Entry(4, "", "") +
                                             Entry(5, "Five", "5"));
  ASSERT_EQ(status.chapters.size(), 5u);
  EXPECT_FALSE(status.chapters[0].failed());
  EXPECT_TRUE(status.chapters[1].failed());
  EXPECT_EQ(FailureText(status.chapters[1].failure), GbkFrom("服务器返回状态码 404"));
  EXPECT_TRUE(status.chapters[2].failed());
  EXPECT_TRUE(status.chapters[3].failed());
}

// Markers that cut nothing from the first pages stop the download and name
// the fields to mend; a later page that cuts no text is a failed chapter.
TEST(DownloadWorkerTest, AnEmptyCutIsAFailureNotAChapter) {
  const std::string catalog = "<title>Book</title><ul><a href=\"1.html\"> <a href=\"2.html\">"
                              " <a href=\"3.html\"> <a href=\"4.html\"> <a href=\"5.html\"></ul>";
  // Builds a site whose five chapter pages come from `page(n)`, so each case only says how page n
  // looks.
  auto pages = [&](const std::function<std::string(int)>& page) {
    std::map<std::string, Response> site = {{"/b/", Page(catalog)}};
    for (int n = 1; n <= 5; ++n) site["/b/" + std::to_string(n) + ".html"] = Page(page(n));
    return site;
  };
  // no_text has a title but no content div; no_title has the content div but no <h1>.
  const std::string no_text = "<h1>T</h1><p>text without its markers</p>";
  const std::string no_title = "<div id=\"content\">text</div>";
  // "no title anywhere" stops after 3 chapters yet counts 0 failures, since an empty title is not
  // a failed chapter; "two of the first three empty" runs on because chapter 2 cut text, and
  // chapters 1, 3, 4 and 5 fail, which makes 4.
  struct Case {
    const char* name;
    std::function<std::string(int)> page;
    WorkerResult::Outcome outcome;
    std::string status;
    size_t chapters;  // taken in hand
    int failed;
  } cases[] = {
      {"no text anywhere", [&](int) { return no_text; }, WorkerResult::Outcome::kEmptyCut,
       "前3章都没有截出正文，已停止：请改正内容头或内容尾，可先用“检查规则”查看", 3, 3},
      {"no title anywhere", [&](int) { return no_title; }, WorkerResult::Outcome::kEmptyCut,
       "前3章都没有截出标题，已停止：请改正标题头或标题尾，可先用“检查规则”查看", 3, 0},
      {"one empty text later",
       [&](int n) { return n == 4 ? no_text : ChapterPage("T", std::to_string(n)); },
       WorkerResult::Outcome::kSomeFailed, "完毕，1章失败", 5, 1},
      {"two of the first three empty",
       [&](int n) { return n == 2 ? ChapterPage("T", "2") : no_text; },
       WorkerResult::Outcome::kSomeFailed, "完毕，4章失败", 5, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server(StaticSite(pages(c.page)));
    ScopedTempDir dir;
    FixedRuleSource fields(Rule(server.Url("/b/"), "<a [^>]*>"));
    RecordingStatus status;
    WorkerResult result = DownloadWorker(fields, status, Options(dir));
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.status, GbkFrom(c.status));
    EXPECT_EQ(result.failedChapters, c.failed);
    // The catalog plus one request per chapter taken in hand; a stopped run fetches nothing after
    // the third chapter.
    EXPECT_EQ(Targets(server).size(), 1 + c.chapters);  // nothing fetched past the stop
    ASSERT_EQ(status.chapters.size(), c.chapters);
    for (const ChapterProgress& chapter : status.chapters) {
      if (chapter.failed()) {
        // Empty text is the only way a chapter fails in these cases.
        EXPECT_EQ(FailureText(chapter.failure), GbkFrom("没有截出正文"));
      }
    }
  }
}

TEST(DownloadWorkerTest, NoNovelMeansNoFileAndAClearStatus) {
  TestServer server(StaticSite({
      {"/b/", Page("<title>Book</title><ul><a href=\"1.html\"></ul>")},
      {"/b/1.html", Page(ChapterPage("One", "1"))},
  }));
  // The server in the inner block is destroyed when the block ends, so its address afterwards
  // points at a closed port and the catalog fetch fails to connect.
  std::string closed_port;
  {
    TestServer gone(StaticSite({}));
    closed_port = gone.Url("/b/");
  }
  // Each case must end with exactly one status, the failure itself, and no file.
  struct Case {
    const char* name;
    NovelRule rule;
    WorkerResult::Outcome outcome;
    std::string status;
  } cases[] = {
      {"refused connection", Rule(closed_port, "<a [^>]+>"),
       WorkerResult::Outcome::kCatalogFailed, GbkFrom("目录页获取失败：711 发送请求失败!")},
      {"catalog 404", Rule(server.Url("/missing/"), "<a [^>]+>"),
       WorkerResult::Outcome::kCatalogFailed, GbkFrom("目录页获取失败：服务器返回状态码 404")},
      {"empty address", Rule("", "<a [^>]+>"), WorkerResult::Outcome::kCatalogFailed,
       GbkFrom("目录页获取失败：701 解析URL地址失败!")},
      {"unsupported scheme", Rule("ftp://127.0.0.1/b/", "<a [^>]+>"),
       WorkerResult::Outcome::kCatalogFailed, GbkFrom("目录页获取失败：701 解析URL地址失败!")},
      {"malformed address", Rule("http://", "<a [^>]+>"),
       WorkerResult::Outcome::kCatalogFailed, GbkFrom("目录页获取失败：701 解析URL地址失败!")},
      {"no match", Rule(server.Url("/b/"), "<img [^>]+>"), WorkerResult::Outcome::kNoLinks,
       GbkFrom("未找到章节链接")},
      {"empty expression", Rule(server.Url("/b/"), ""), WorkerResult::Outcome::kNoLinks,
       GbkFrom("未找到章节链接")},
      {"list markers not found", [&] {
         // The page has no "<ol>", so the catalog list cuts empty and no link can match.
         NovelRule rule = Rule(server.Url("/b/"), "<a [^>]+>");
         rule.CatalogHead = "<ol>";
         return rule;
       }(),
       WorkerResult::Outcome::kNoLinks, GbkFrom("未找到章节链接")},
  };
  for (const Case& c : cases) {
    ScopedTempDir dir;
    FixedRuleSource fields(c.rule);
    RecordingStatus status;
    WorkerResult result = DownloadWorker(fields, status, Options(dir));
    EXPECT_EQ(result.outcome, c.outcome) << c.name;
    EXPECT_EQ(result.status, c.status) << c.name;
    EXPECT_EQ(status.statuses, std::vector<std::string>{c.status}) << c.name;
    EXPECT_TRUE(result.outputFile.empty()) << c.name;
    EXPECT_EQ(FilesIn(dir.path()), 0u) << c.name;
  }

  ScopedTempDir dir;
  // The unbalanced "(" stops the expression from compiling; this is reported as kNoLinks, with a
  // status that starts with the invalid-expression text and carries the engine's message.
  FixedRuleSource fields(Rule(server.Url("/b/"), "<a (href"));
  RecordingStatus status;
  WorkerResult result = DownloadWorker(fields, status, Options(dir));
  EXPECT_EQ(result.outcome, WorkerResult::Outcome::kNoLinks);
  EXPECT_TRUE(result.status.starts_with(GbkFrom("正则式无效："))) << GbkToUtf8(result.status);
  EXPECT_EQ(FilesIn(dir.path()), 0u);
}

TEST(DownloadWorkerTest, SameNovelTwiceAppendsASecondCopy) {
  TestServer server(StaticSite({
      {"/b/", Page("<ul><a href=\"1.html\"><a href=\"2.html\"></ul>")},  // no title
      {"/b/1.html", Page(ChapterPage("One", "1"))},
      {"/b/2.html", Page(ChapterPage("Two", "2"))},
  }));
  ScopedTempDir dir;
  for (int run = 0; run < 2; ++run) {
    FixedRuleSource fields(Rule(server.Url("/b/"), "<a [^>]+>"));
    RecordingStatus status;
    EXPECT_EQ(DownloadWorker(fields, status, Options(dir)).outcome,
              WorkerResult::Outcome::kDone);
  }
  std::string once = Entry(1, "One", "1") + Entry(2, "Two", "2");
  // The second run appends its entries to the same file instead of making a new one, hence once +
  // once and a single file.
  EXPECT_EQ(ReadBytes(dir / "127.0.0.1_b.txt"), once + once);
  EXPECT_EQ(FilesIn(dir.path()), 1u);
}

// The rule fields as the window would serve them: each read is logged with
// the number of requests the server has seen, and the title markers are
// edited while the download runs.
class EditedFields : public RuleFieldSource, public StatusSink {
 public:
  // Every read is logged as "field@requests", the number of requests the server has seen at that
  // moment; reading TitleTail switches the title markers to <h2>, so every later chapter is cut
  // with the edited markers.
  EditedFields(NovelRule rule, const TestServer& server) : rule_(std::move(rule)), server_(server) {}
  std::string ReadField(RuleField field) override {
    log.push_back(std::to_string(static_cast<int>(field)) + "@" + Seen());
    std::string value = rule_.Field(field);
    if (field == RuleField::TitleTail) {
      rule_.TitleHead = "<h2>";
      rule_.TitleTail = "</h2>";
    }
    return value;
  }
  // Status texts go into the same log, so their order against the field reads can be checked.
  void SetStatus(const std::string& text) override { log.push_back("status " + text + "@" + Seen()); }
  std::vector<std::string> log;

 private:
  // Counting requests at read time shows whether a field was read before or after a given page was
  // fetched.
  std::string Seen() const { return std::to_string(server_.Requests().size()); }
  NovelRule rule_;
  const TestServer& server_;
};

TEST(DownloadWorkerTest, ReadsEachFieldAtTheMomentItIsNeeded) {
  TestServer server(StaticSite({
      {"/b/", Page("<ul><a href=\"1.html\"><a href=\"2.html\"></ul>")},
      {"/b/1.html", Page("<h1>A1</h1><h2>A2</h2><div id=\"content\">a</div>")},
      {"/b/2.html", Page("<h1>B1</h1><h2>B2</h2><div id=\"content\">b</div>")},
  }));
  ScopedTempDir dir;
  EditedFields fields(Rule(server.Url("/b/"), "<a [^>]+>"), server);
  // The same object serves as both the field source and the sink.
  WorkerResult result = DownloadWorker(fields, fields, Options(dir));
  EXPECT_EQ(result.outcome, WorkerResult::Outcome::kDone);
  // Fields by number: 0 address, 1-2 catalog markers, 3 expression, 4-5
  // title markers, 6-7 content markers.
  EXPECT_EQ(fields.log, (std::vector<std::string>{
                            "0@0", "1@1", "2@1", "3@1",
                            "4@2", "5@2", "6@2", "7@2", "status A1@2",
                            "4@3", "5@3", "6@3", "7@3", "status B2@3",
                            "status " + GbkFrom("完毕") + "@3"}));
  EXPECT_EQ(ReadBytes(result.outputFile), Entry(1, "A1", "a") + Entry(2, "B2", "b"));
}

// A site whose pages fail a given number of times before they answer.
class FlakySite {
 public:
  // `failures[target]`: the responses to give before the page itself.
  explicit FlakySite(std::map<std::string, std::vector<Response>> failures,
                     std::map<std::string, Response> pages)
      : failures_(std::move(failures)), pages_(std::move(pages)) {}

  // The lock makes each call take the queue's front and remove it in one step, so every queued
  // failure is served exactly once.
  std::optional<Response> Answer(const HttpRequest& request) {
    std::lock_guard<std::mutex> lock(mutex_);
    // operator[] creates an empty queue for a target with no failures, which falls through to the
    // page.
    std::vector<Response>& pending = failures_[request.target];
    if (!pending.empty()) {
      Response failure = pending.front();
      pending.erase(pending.begin());
      return failure;
    }
    auto it = pages_.find(request.target);
    if (it == pages_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::vector<Response>> failures_;
  std::map<std::string, Response> pages_;
};

TEST(DownloadWorkerTest, RetriesTransientFailuresOnly) {
  const Response unavailable{503, "Service Unavailable", "", "busy"};
  const Response too_many{429, "Too Many Requests", "", "slow down"};
  const Response not_found{404, "Not Found", "", "no"};
  const std::map<std::string, Response> pages = {
      {"/b/", Page("<title>T</title><ul><a href=\"1.html\"></ul>")},
      {"/b/1.html", Page(ChapterPage("One", "1"))},
  };
  struct Case {
    const char* name;
    int retries;
    std::map<std::string, std::vector<Response>> failures;
    WorkerResult::Outcome outcome;
    // The total requests, catalog included: "503 twice then ok" is 1 + 3 chapter tries, "503 every
    // time" uses up 1 + 2 tries (4), and "catalog 503 every time" with 1 retry makes only 2
    // catalog requests and never reaches a chapter.
    size_t requests;
  } cases[] = {
      {"503 twice then ok", 2, {{"/b/1.html", {unavailable, unavailable}}},
       WorkerResult::Outcome::kDone, 4},
      {"429 then ok", 2, {{"/b/1.html", {too_many}}}, WorkerResult::Outcome::kDone, 3},
      {"catalog 503 then ok", 2, {{"/b/", {unavailable}}}, WorkerResult::Outcome::kDone, 3},
      {"503 every time", 2, {{"/b/1.html", {unavailable, unavailable, unavailable}}},
       WorkerResult::Outcome::kSomeFailed, 4},
      {"retries off", 0, {{"/b/1.html", {unavailable}}}, WorkerResult::Outcome::kSomeFailed, 2},
      {"404 is final", 2, {{"/b/1.html", {not_found}}}, WorkerResult::Outcome::kSomeFailed, 2},
      {"catalog 503 every time", 1, {{"/b/", {unavailable, unavailable}}},
       WorkerResult::Outcome::kCatalogFailed, 2},
  };
  for (const Case& c : cases) {
    FlakySite site(c.failures, pages);
    TestServer server(SiteHandler([&](const HttpRequest& r) { return site.Answer(r); }));
    ScopedTempDir dir;
    FixedRuleSource fields(Rule(server.Url("/b/"), "<a [^>]+>"));
    RecordingStatus status;
    WorkerResult result = DownloadWorker(fields, status, Options(dir, c.retries));
    EXPECT_EQ(result.outcome, c.outcome) << c.name;
    EXPECT_EQ(server.Requests().size(), c.requests) << c.name;
    if (c.outcome == WorkerResult::Outcome::kDone) {
      EXPECT_EQ(ReadBytes(dir / "T.txt"), Entry(1, "One", "1")) << c.name;
    }
  }
}

TEST(DownloadWorkerTest, RetryAfterReplacesThePause) {
  // A single 503 with "Retry-After: 1" is served before the chapter page.
  FlakySite site({{"/b/1.html", {Response{503, "Service Unavailable", "Retry-After: 1\r\n", ""}}}},
                 {{"/b/", Page("<ul><a href=\"1.html\"></ul>")},
                  {"/b/1.html", Page(ChapterPage("One", "1"))}});
  TestServer server(SiteHandler([&](const HttpRequest& r) { return site.Answer(r); }));
  ScopedTempDir dir;
  FixedRuleSource fields(Rule(server.Url("/b/"), "<a [^>]+>"));
  RecordingStatus status;
  auto start = std::chrono::steady_clock::now();
  WorkerResult result = DownloadWorker(fields, status, Options(dir, 2));
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(result.outcome, WorkerResult::Outcome::kDone);
  // The one-second Retry-After replaces the pause, so the run lasts at least about a second; 950
  // ms leaves room for coarse timers.
  EXPECT_GE(elapsed, std::chrono::milliseconds(950));
}

// A chapter whose connection breaks in the middle of the body is not taken
// for a whole page; it is tried again.
TEST(DownloadWorkerTest, BodyCutShortIsAFailureAndRetried) {
  std::atomic<int> chapter_requests{0};
  TestServer server([&](Connection& connection) {
    HttpRequest request;
    while (connection.ReadRequest(&request)) {
      if (request.target == "/b/") {
        connection.Write(test::FormatResponse(Page("<ul><a href=\"1.html\"></ul>")));
      } else if (chapter_requests++ == 0) {
        connection.Write("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n<h1>Half");
        return;
      } else {
        connection.Write(test::FormatResponse(Page(ChapterPage("Whole", "w"))));
      }
    }
  });
  for (int retries : {0, 1}) {
    // The server is shared by both runs, so the counter is reset to make each run's first chapter
    // request the broken one.
    chapter_requests = 0;
    ScopedTempDir dir;
    FixedRuleSource fields(Rule(server.Url("/b/"), "<a [^>]+>"));
    RecordingStatus status;
    WorkerResult result = DownloadWorker(fields, status, Options(dir, retries));
    // With no retries the cut-short body is a read failure (713) that leaves an empty entry; with
    // one retry the whole page arrives.
    if (retries == 0) {
      EXPECT_EQ(result.outcome, WorkerResult::Outcome::kSomeFailed);
      ASSERT_EQ(status.chapters.size(), 1u);
      EXPECT_EQ(FailureText(status.chapters[0].failure), GbkFrom("713 读取数据失败!"));
      EXPECT_EQ(ReadBytes(result.outputFile), Entry(1, "", ""));
    } else {
      EXPECT_EQ(result.outcome, WorkerResult::Outcome::kDone);
      EXPECT_EQ(ReadBytes(result.outputFile), Entry(1, "Whole", "w"));
    }
  }
}

TEST(DownloadWorkerTest, BytesThatAreNotGbkPassThroughUnharmed) {
  // These bytes do not decode as GBK; the test checks that the entry keeps them unchanged while
  // the file name gets substitute characters.
  const std::string odd_title = "A\x81/\xFF";
  const std::string odd_text = "x\x81\x20\xFFy";
  TestServer server(StaticSite({
      {"/b/", Page("<title>" + odd_title + "</title><ul><a href=\"1.html\"></ul>")},
      {"/b/1.html", Page("<h1>t\x80</h1><div id=\"content\">" + odd_text + "</div>")},
  }));
  ScopedTempDir dir;
  FixedRuleSource fields(Rule(server.Url("/b/"), "<a [^>]+>"));
  RecordingStatus status;
  WorkerResult result = DownloadWorker(fields, status, Options(dir));
  EXPECT_EQ(result.outcome, WorkerResult::Outcome::kDone);
  ASSERT_EQ(FilesIn(dir.path()), 1u);
  // Undecodable bytes become substitute characters; "/" becomes "_".
  EXPECT_EQ(result.outputFile.filename(), "A\uFFFD_\uF8F5.txt");
  // The title's "\x80" and the text reach the file as the raw bytes served.
  EXPECT_EQ(ReadBytes(result.outputFile), Entry(1, "t\x80", odd_text));
}

// A real saved catalog and chapter page: every link of the catalog is served
// the saved chapter.
TEST(DownloadWorkerTest, RealCatalogDownloadsEveryChapter) {
  const std::string root = test::RealworldDir();
  // The test is skipped when the saved pages are not present.
  if (root.empty()) GTEST_SKIP() << test::RealworldMissing();
  std::string catalog = ReadBytes(root + "/catalog/biquge-com-tw-gbk-catalog.html");
  std::string chapter = ReadBytes(root + "/chapter/biquge-com-tw-gbk-chapter-7633258.html");
  ASSERT_FALSE(catalog.empty());
  ASSERT_FALSE(chapter.empty());
  // Every chapter address under the book's folder is answered with the same saved chapter, so each
  // entry differs only in its number.
  TestServer server(SiteHandler([&](const HttpRequest& request) -> std::optional<Response> {
    if (request.target == "/17_17275/") return Page(catalog);
    if (request.target.starts_with("/17_17275/") && request.target.ends_with(".html")) {
      return Page(chapter);
    }
    return std::nullopt;
  }));
  NovelRule rule;
  rule.CatalogAddress = server.Url("/17_17275/");
  rule.CatalogHead = GbkFrom("<div id=#引号list#引号>");
  rule.CatalogTail = "</dl>";
  rule.LinkPattern = "/17_17275/\\d+\\.html";
  rule.TitleHead = "<h1>";
  rule.TitleTail = "</h1>";
  rule.ContentHead = "<div id=\"content\">";
  rule.ContentTail = "</div>";
  ScopedTempDir dir;
  FixedRuleSource fields(rule);
  RecordingStatus status;
  WorkerResult result = DownloadWorker(fields, status, Options(dir));

  EXPECT_EQ(result.outcome, WorkerResult::Outcome::kDone);
  EXPECT_EQ(result.chapters, 821);
  EXPECT_EQ(result.outputFile, dir / "主神崛起_主神崛起最新章节_文抄公_笔趣阁.txt");
  std::vector<HttpRequest> requests = server.Requests();
  // The catalog plus one request for each of the 821 links.
  ASSERT_EQ(requests.size(), 822u);
  EXPECT_EQ(requests[1].target, "/17_17275/7633255.html");
  EXPECT_EQ(requests[4].target, "/17_17275/7633258.html");

  std::string file = ReadBytes(result.outputFile);
  std::string first = GbkFrom("第1章  第四章 队友（求收藏！！！）\r\n\r\n"
                        "    “主神殿开启！请轮回者做好准备！”\r\n");
  EXPECT_EQ(file.substr(0, first.size()), first);
  // Every entry: heading, the 6748 cleaned text bytes, blank lines.
  size_t title_bytes = GbkFrom(" 第四章 队友（求收藏！！！）").size();
  size_t expected_size = 0;
  // The heading's length depends on the digits of n: one byte for n = 1, three for n = 821, so the
  // total is summed entry by entry.
  for (int n = 1; n <= 821; ++n) {
    expected_size += GbkFrom("第").size() + std::to_string(n).size() + GbkFrom("章 ").size() +
                     title_bytes + 4 + 6748 + 4;
  }
  EXPECT_EQ(file.size(), expected_size);
  EXPECT_NE(file.find(GbkFrom("第821章  第四章")), std::string::npos);
  EXPECT_EQ(file.find("&nbsp;"), std::string::npos);
  EXPECT_EQ(file.find("<br />"), std::string::npos);

  // Eight pages at once give the same bytes.
  ScopedTempDir parallel_dir;
  // Eight fetches at once must give the very same bytes, because entries are still stored one by
  // one in chapter order.
  WorkerOptions parallel = Options(parallel_dir);
  parallel.parallel = 8;
  RecordingStatus parallel_status;
  WorkerResult parallel_result = DownloadWorker(fields, parallel_status, parallel);
  EXPECT_EQ(parallel_result.outcome, WorkerResult::Outcome::kDone);
  EXPECT_TRUE(ReadBytes(parallel_result.outputFile) == file);
}

}  // namespace
}  // namespace marrowleaf
