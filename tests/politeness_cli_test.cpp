// Politeness towards the sites through the built program, against loopback
// sites that record when each request came, how many were in flight and how
// many connections were open at once: the pause between two requests to a
// host holds whatever runs in parallel, an overload halves the fetches in
// flight (retries included), a stop ends every wait at once, and
// `update --all` runs the novels of different hosts side by side.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "rules/rule_files.h"
#include "tests/support/cli_process.h"
#include "tests/support/scoped_temp_dir.h"
#include "tests/support/test_novel.h"
#include "tests/support/test_server.h"

namespace marrowleaf {
namespace {

using std::chrono::milliseconds;
using test::GbkFrom;
using test::HttpRequest;
using test::ReadBytes;
using test::Response;
using test::ScopedTempDir;
using test::TestServer;
using Clock = std::chrono::steady_clock;

using test::CliRun;
using test::FinishCli;
using test::RunCli;
using test::StartCli;

// One loopback host serving novels at /<name>/ with `chapters` chapters each;
// every chapter answer comes after `latency`. Records the time each request
// came and how many requests were in flight then (itself included).
class Site {
 public:
  explicit Site(std::string address = "127.0.0.1")
      : server_(test::SiteHandler([this](const HttpRequest& r) { return Route(r); }), 0,
                std::move(address)) {}

  // Adds or grows the novel at /<name>/ (title <name>).
  void SetNovel(const std::string& name, int chapters) {
    std::lock_guard lock(mutex_);
    novels_[name] = chapters;
  }
  std::string Catalog(const std::string& name) const { return server_.Url("/" + name + "/"); }
  void SetLatency(milliseconds latency) { latency_ = latency.count(); }
  // Answers with `status` (and `headers`) instead of a chapter, the first
  // `times` chapter requests.
  void FailFirst(int times, int status, std::string headers = "") {
    std::lock_guard lock(mutex_);
    fail_left_ = times;
    fail_status_ = status;
    fail_headers_ = std::move(headers);
  }

  struct Arrival {
    Clock::time_point at;
    int in_flight;
  };
  std::vector<Arrival> Arrivals() const {
    std::lock_guard lock(mutex_);
    return arrivals_;
  }
  size_t RequestCount() const { return server_.Requests().size(); }
  int PeakConnections() const { return server_.PeakConnections(); }
  bool RestartPeakWhenIdle() { return server_.RestartPeakWhenIdle(milliseconds(2000)); }
  int Connections() const { return server_.ConnectionCount(); }

 private:
  std::optional<Response> Route(const HttpRequest& request) {
    ++in_flight_;
    std::optional<Response> response = Answer(request);
    --in_flight_;
    return response;
  }

  std::optional<Response> Answer(const HttpRequest& request) {
    size_t slash = request.target.find('/', 1);
    std::string name = request.target.substr(1, slash == std::string::npos ? 0 : slash - 1);
    std::string rest = slash == std::string::npos ? "" : request.target.substr(slash + 1);
    std::unique_lock lock(mutex_);
    arrivals_.push_back({Clock::now(), in_flight_.load()});
    auto novel = novels_.find(name);
    if (novel == novels_.end()) return std::nullopt;
    if (rest.empty()) {
      std::string page = "<title>" + name + "</title><ul>";
      for (int n = 1; n <= novel->second; ++n) page += "<a href=\"" + std::to_string(n) + ".html\">";
      return Response{200, "OK", "", page + "</ul>"};
    }
    int n = std::atoi(rest.c_str());
    bool fail = fail_left_ > 0 && fail_left_-- > 0;
    lock.unlock();
    std::this_thread::sleep_for(milliseconds(latency_.load()));
    if (fail) return Response{fail_status_, "Busy", fail_headers_, ""};
    return Response{200, "OK", "",
                    GbkFrom("<h1>第") + std::to_string(n) +
                        GbkFrom("回</h1><div id=\"content\">正文") + std::to_string(n) + "</div>"};
  }

  mutable std::mutex mutex_;
  std::map<std::string, int> novels_;
  std::atomic<long> latency_{0};
  std::atomic<int> in_flight_{0};
  int fail_left_ = 0;
  int fail_status_ = 200;
  std::string fail_headers_;
  std::vector<Arrival> arrivals_;
  TestServer server_;
};

std::filesystem::path SaveRule(const std::string& catalog, const std::filesystem::path& folder) {
  std::filesystem::path path = WriteRuleFile(test::ListRule(catalog), folder);
  EXPECT_FALSE(path.empty());
  return path;
}

milliseconds ShortestGap(const std::vector<Site::Arrival>& arrivals) {
  milliseconds shortest = milliseconds::max();
  for (size_t i = 1; i < arrivals.size(); ++i) {
    shortest = std::min(shortest, std::chrono::duration_cast<milliseconds>(
                                      arrivals[i].at - arrivals[i - 1].at));
  }
  return shortest;
}

// --parallel 4 --delay 400 once sent about 11 requests a second, with gaps
// down to 0 ms, over 4 + 1 connections.
TEST(PolitenessCliTest, ParallelFetchesKeepTheGapAndTheConnectionLimit) {
  Site site;
  site.SetNovel("n", 8);
  site.SetLatency(milliseconds(700));  // longer than the gap: fetches overlap
  ScopedTempDir dir;
  std::filesystem::path rule = SaveRule(site.Catalog("n"), dir.path());
  auto begun = Clock::now();
  CliRun run = RunCli({"--no-bookshelf", "--parallel", "4", "--delay", "400", "-o",
                       dir.path().string(), rule.string()},
                      dir.path());
  auto took = Clock::now() - begun;
  ASSERT_EQ(run.code, 0) << run.err;
  std::vector<Site::Arrival> arrivals = site.Arrivals();
  ASSERT_EQ(arrivals.size(), 9u);
  // The site notes a request when its thread gets to it: on a loaded
  // machine one note may come late, which shortens the gap after it.
  EXPECT_GE(ShortestGap(arrivals), milliseconds(400 - 60));
  int most_in_flight = 0;
  for (const Site::Arrival& arrival : arrivals) most_in_flight = std::max(most_in_flight, arrival.in_flight);
  EXPECT_GE(most_in_flight, 2);  // the fetches did overlap
  EXPECT_LE(site.PeakConnections(), 4);
  EXPECT_LE(site.Connections(), 4);  // the catalog's connection served chapters too
  // Nine requests 400-500 ms apart, the last one answered after 700 ms.
  EXPECT_GE(took, milliseconds(8 * 400 + 700));
  std::printf("[ figures ] --parallel 4 --delay 400: %zu requests, shortest gap %lld ms, "
              "%d connections (at most %d open at once), %.2f s\n",
              arrivals.size(), static_cast<long long>(ShortestGap(arrivals).count()),
              site.Connections(), site.PeakConnections(),
              std::chrono::duration<double>(took).count());
}

// After a 429 storm all 16 threads once tried their chapters again at the
// same moment; now the first answer of the storm halves the fetches in
// flight, and the tries again count.
TEST(PolitenessCliTest, OverloadStormHalvesTheFetchesInFlightRetriesIncluded) {
  Site site;
  site.SetNovel("n", 48);
  site.SetLatency(milliseconds(150));
  site.FailFirst(16, 429);
  ScopedTempDir dir;
  std::filesystem::path rule = SaveRule(site.Catalog("n"), dir.path());
  CliRun run = RunCli({"--no-bookshelf", "--parallel", "16", "--retries", "3", "-o",
                       dir.path().string(), rule.string()},
                      dir.path());
  ASSERT_EQ(run.code, 0) << run.err;
  // The catalog, the sixteen requests of the storm, then the rest: none of
  // those can go out before a 429 was heard.
  std::vector<Site::Arrival> arrivals = site.Arrivals();
  ASSERT_EQ(arrivals.size(), 1u + 16u + 48u);
  int before = 0, after = 0;
  for (size_t i = 1; i < arrivals.size(); ++i) {
    int& most = i <= 16 ? before : after;
    most = std::max(most, arrivals[i].in_flight);
  }
  EXPECT_GT(before, 8);
  EXPECT_LE(after, 8);
  std::printf("[ figures ] 429 storm at --parallel 16: %d in flight before, at most %d after\n",
              before, after);
}

// A stop (SIGTERM here) during a long wait ends the program within a second,
// with the chapters in hand stored and the way to go on said.
struct StopCase {
  const char* name;
  int pause_ms;         // --delay
  int fail_status;      // the answer of chapter 2 (0: all fine)
  const char* headers;  // ... and its header lines
  size_t requests;      // requests the update makes before it waits
};

TEST(StopCliTest, SigtermEndsEveryWaitWithinASecond) {
  const StopCase cases[] = {
      {"long pause between requests", 60000, 0, "", 1},
      {"Retry-After of 30 s", 0, 429, "Retry-After: 30\r\n", 2},
  };
  for (const StopCase& c : cases) {
    Site site;
    site.SetNovel("n", 1);
    ScopedTempDir dir;
    std::filesystem::path rule = SaveRule(site.Catalog("n"), dir.path());
    std::string shelf = (dir / "shelf.sqlite3").string();
    std::filesystem::path novel = dir / "n.txt";
    ASSERT_EQ(RunCli({"--bookshelf", shelf, "-o", dir.path().string(), rule.string()}, dir.path())
                  .code,
              0)
        << c.name;
    // The catalog grows; the update fetches it at once, then waits.
    site.SetNovel("n", 4);
    if (c.fail_status != 0) site.FailFirst(1, c.fail_status, c.headers);
    size_t seen = site.RequestCount();
    pid_t child = StartCli({"update", "--bookshelf", shelf, "--delay", std::to_string(c.pause_ms),
                         novel.string()},
                        dir.path());
    for (int i = 0; i < 2000 && site.RequestCount() < seen + c.requests; ++i) {
      std::this_thread::sleep_for(milliseconds(5));
    }
    std::this_thread::sleep_for(milliseconds(300));  // well into the wait
    auto signalled = Clock::now();
    ::kill(child, SIGTERM);
    CliRun run = FinishCli(child, dir.path());
    auto took = Clock::now() - signalled;
    EXPECT_LT(took, milliseconds(1000)) << c.name;
    EXPECT_EQ(run.code, 128 + SIGTERM) << c.name << "\n" << run.err;
    EXPECT_NE(run.err.find("update --bookshelf"), std::string::npos) << c.name << "\n" << run.err;
    // Nothing half done: chapter 1 as before, nothing for the stopped one.
    EXPECT_EQ(ReadBytes(novel), test::Entry(1, GbkFrom("第1回"), GbkFrom("正文1"))) << c.name;
    std::printf("[ figures ] SIGTERM during a %s: ended after %lld ms\n", c.name,
                static_cast<long long>(std::chrono::duration_cast<milliseconds>(took).count()));
  }
}

// Three hosts, one of them with two novels: the run takes about as long as
// that host alone, not the sum, and no host sees more connections than its
// novels' parallel fetches.
TEST(UpdateAllCliTest, NovelsOfDifferentHostsSideBySide) {
  struct Novel {
    int host;
    std::string name;
    int new_chapters;
  };
  const Novel novels[] = {{0, "a1", 10}, {0, "a2", 10}, {1, "b1", 14}, {2, "c1", 10}};
  std::vector<std::unique_ptr<Site>> hosts;
  for (const char* address : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
    hosts.push_back(std::make_unique<Site>(address));
  }
  ScopedTempDir dir;
  // Shelf "all" holds every novel, shelf "alone" the first host's only.
  for (const char* shelf : {"all", "alone"}) std::filesystem::create_directory(dir / shelf);
  for (const Novel& novel : novels) {
    Site& site = *hosts[static_cast<size_t>(novel.host)];
    site.SetNovel(novel.name, 2);
    std::filesystem::path rule = SaveRule(site.Catalog(novel.name), dir.path());
    for (const char* shelf : {"all", "alone"}) {
      if (std::string(shelf) == "alone" && novel.host != 0) continue;
      CliRun run = RunCli({"--bookshelf", (dir / shelf / "shelf.sqlite3").string(), "--parallel",
                           "2", "-o", (dir / shelf).string(), rule.string()},
                          dir.path());
      ASSERT_EQ(run.code, 0) << run.err;
    }
    site.SetNovel(novel.name, 2 + novel.new_chapters);
  }
  for (auto& site : hosts) site->SetLatency(milliseconds(100));

  auto update_all = [&](const char* shelf, milliseconds* took) {
    auto begun = Clock::now();
    CliRun run = RunCli({"update", "--all", "--bookshelf", (dir / shelf / "shelf.sqlite3").string()},
                        dir.path());
    *took = std::chrono::duration_cast<milliseconds>(Clock::now() - begun);
    return run;
  };
  milliseconds alone{}, all{};
  CliRun first = update_all("alone", &alone);
  ASSERT_EQ(first.code, 0) << first.err;
  // The peaks are those of the run over every novel alone.
  for (auto& site : hosts) ASSERT_TRUE(site->RestartPeakWhenIdle());
  CliRun run = update_all("all", &all);
  ASSERT_EQ(run.code, 0) << run.err;
  for (const Novel& novel : novels) {
    std::string line = "《" + novel.name + "》完毕：新增" + std::to_string(novel.new_chapters) + "章";
    EXPECT_NE(run.err.find(line), std::string::npos) << line << "\n" << run.err;
    EXPECT_NE(run.out.find((dir / "all" / (novel.name + ".txt")).string()), std::string::npos);
  }
  EXPECT_NE(run.err.find("共4本：新增44章，失败0章"), std::string::npos) << run.err;
  EXPECT_LE(all.count(), alone.count() * 13 / 10) << "alone " << alone.count() << " ms";
  std::string peaks;
  for (auto& site : hosts) {
    EXPECT_LE(site->PeakConnections(), 2);
    peaks += " " + std::to_string(site->PeakConnections());
  }
  std::printf("[ figures ] update --all over 3 hosts (100 ms a page): %lld ms; the busiest host "
              "alone %lld ms; one after another would be about %lld ms; most connections open "
              "at once per host:%s\n",
              static_cast<long long>(all.count()), static_cast<long long>(alone.count()),
              static_cast<long long>((2 * (1 + 5) + (1 + 7) + (1 + 5)) * 100), peaks.c_str());
}

}  // namespace
}  // namespace marrowleaf
