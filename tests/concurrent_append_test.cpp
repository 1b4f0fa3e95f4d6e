// Several downloads of the same novel at once, into the same file: every
// entry must arrive whole, once per run, never mixed with another.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "download/worker.h"
#include "rules/rule_files.h"
#include "tests/support/scoped_temp_dir.h"
#include "tests/support/test_novel.h"
#include "tests/support/test_server.h"
#include "text/gbk.h"

extern char** environ;

namespace marrowleaf {
namespace {

using test::HttpRequest;
using test::ReadBytes;
using test::Response;
using test::ScopedTempDir;
using test::SiteHandler;
using test::TestServer;
using test::GbkFrom;
using test::ListRule;

constexpr int kChapters = 300;

std::string Title(int n) { return GbkFrom("第") + std::to_string(n) + GbkFrom("节 同题"); }

// Texts of different sizes (a few hundred bytes up to about 40 KB), each
// line naming its chapter, so that a piece of one entry inside another shows.
std::string Text(int n) {
  std::string line = GbkFrom("章") + std::to_string(n) + GbkFrom("：同一部书的正文。") + "\r\n";
  std::string text;
  int lines = 10 + (n * 37) % 1200;
  for (int i = 0; i < lines; ++i) text += line;
  return text;
}

std::string Entry(int n) {
  return GbkFrom("第") + std::to_string(n) + GbkFrom("章 ") + Title(n) + "\r\n\r\n" + Text(n) + "\r\n\r\n";
}

// Holds every catalog request until `runs` of them have come (or a few
// seconds have passed), so that the runs fetch their chapters side by side.
class StartLine {
 public:
  explicit StartLine(int runs) : runs_(runs) {}
  void Arrive() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++arrived_;
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::seconds(5), [this] { return arrived_ >= runs_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int runs_;
  int arrived_ = 0;
};

// Serves the catalog at /b/ and chapters /b/1.html .. /b/300.html.
std::optional<Response> Novel(const HttpRequest& request, StartLine* start) {
  if (request.target == "/b/") {
    start->Arrive();
    std::string page = "<html><title>" + GbkFrom("同一本书") + "</title><ul>";
    for (int n = 1; n <= kChapters; ++n) {
      page += "<li><a href=\"" + std::to_string(n) + ".html\">" + std::to_string(n) + "</a>";
    }
    return Response{200, "OK", "", page + "</ul></html>"};
  }
  int n = std::atoi(request.target.c_str() + 3);
  if (n < 1 || n > kChapters) return std::nullopt;
  return Response{200, "OK", "",
                  "<meta charset=gbk><h1>" + Title(n) + "</h1><div id=\"content\">" + Text(n) + "</div>"};
}

class QuietStatus : public StatusSink {
 public:
  void SetStatus(const std::string&) override {}
};

// Reads the file entry by entry. Each entry must be exactly the expected
// bytes of the chapter its heading names, every chapter must appear `runs`
// times, and the headings must form `runs` sequences 1..300 shuffled
// together (each run appends in order).
void ExpectWholeEntries(const std::string& file, int runs) {
  const std::string prefix = GbkFrom("第");
  std::vector<int> seen(kChapters + 1, 0);
  size_t at = 0;
  int entries = 0, previous = 0, switches = 0;
  while (at < file.size()) {
    ASSERT_EQ(file.compare(at, prefix.size(), prefix), 0) << "no heading at byte " << at;
    int n = std::atoi(file.c_str() + at + prefix.size());
    ASSERT_TRUE(n >= 1 && n <= kChapters) << "bad chapter number at byte " << at;
    std::string expected = Entry(n);
    ASSERT_EQ(file.compare(at, expected.size(), expected), 0)
        << "entry " << n << " at byte " << at << " is not whole";
    ASSERT_LT(seen[n], n == 1 ? runs : seen[n - 1])
        << "chapter " << n << " at byte " << at << " came before its predecessor";
    ++seen[n];
    if (n <= previous) ++switches;
    previous = n;
    at += expected.size();
    ++entries;
  }
  EXPECT_EQ(entries, kChapters * runs);
  // Runs one after another would switch only runs-1 times: the runs did
  // write side by side. That shows a user's scenario works, not that the
  // lock is needed: one O_APPEND write of an entry is atomic on a local
  // disk even without it (AppendToFileTest holds the lock to test it).
  EXPECT_GT(switches, runs - 1);
  testing::Test::RecordProperty("switches_" + std::to_string(runs), switches);
  for (int n = 1; n <= kChapters; ++n) EXPECT_EQ(seen[n], runs) << "chapter " << n;
}

TEST(ConcurrentAppendTest, RunsInThreadsNeverMixTheirEntries) {
  for (int runs : {2, 4}) {
    SCOPED_TRACE(std::to_string(runs) + " runs");
    StartLine start(runs);
    TestServer server(SiteHandler([&](const HttpRequest& r) { return Novel(r, &start); }));
    ScopedTempDir dir;
    std::vector<WorkerResult> results(runs);
    std::vector<std::thread> threads;
    for (int r = 0; r < runs; ++r) {
      threads.emplace_back([&, r] {
        FixedRuleSource fields(ListRule(server.Url("/b/")));
        QuietStatus status;
        WorkerOptions options;
        options.outputFolder = dir.path();
        options.retries = 0;
        options.timeoutSeconds = 10;
        results[r] = DownloadWorker(fields, status, options);
      });
    }
    for (std::thread& t : threads) t.join();
    for (const WorkerResult& result : results) {
      EXPECT_EQ(result.outcome, WorkerResult::Outcome::kDone);
      EXPECT_EQ(result.chapters, kChapters);
      EXPECT_EQ(result.outputFile, dir / "同一本书.txt");
    }
    ExpectWholeEntries(ReadBytes(dir / "同一本书.txt"), runs);
  }
}

// Two programs rather than two threads: the lock must hold across processes.
TEST(ConcurrentAppendTest, RunsInTwoProcessesNeverMixTheirEntries) {
  StartLine start(2);
  TestServer server(SiteHandler([&](const HttpRequest& r) { return Novel(r, &start); }));
  ScopedTempDir dir;
  std::filesystem::path rule_file =
      WriteRuleFile(ListRule(server.Url("/b/")), dir.path());
  ASSERT_FALSE(rule_file.empty());
  std::filesystem::path out = dir / "out";
  std::filesystem::create_directory(out);

  std::string cli = MARROWLEAF_CLI_PATH;
  std::vector<std::string> args = {cli, "-o", out.string(), "--retries", "0",
                                   rule_file.string()};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<pid_t> children;
  for (int r = 0; r < 2; ++r) {
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, cli.c_str(), &actions, nullptr, argv.data(), environ), 0);
    children.push_back(pid);
  }
  posix_spawn_file_actions_destroy(&actions);
  for (pid_t pid : children) {
    int wait_status = 0;
    ASSERT_EQ(waitpid(pid, &wait_status, 0), pid);
    EXPECT_TRUE(WIFEXITED(wait_status));
    EXPECT_EQ(WEXITSTATUS(wait_status), 0);
  }
  ExpectWholeEntries(ReadBytes(out / "同一本书.txt"), 2);
}

}  // namespace
}  // namespace marrowleaf
