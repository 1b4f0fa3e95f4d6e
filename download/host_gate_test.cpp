// Politeness per host: one pause and one cap shared by every thread and
// every fetcher of the process, overload bursts counted once, and waits that
// end when the user stops.
#include "download/host_gate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "download/polite_fetcher.h"

namespace marrowleaf {
namespace {

using std::chrono::milliseconds;

// A site behind PoliteFetcher::FetchOnce that records when each request
// went out, to which host, over which connections, and how many were in
// flight at once. The first `overloaded` requests answer 503.
class Recorder {
 public:
  explicit Recorder(milliseconds answer_after = milliseconds(0), int overloaded = 0)
      : answer_after_(answer_after), overloaded_(overloaded) {}

  PoliteFetcher::FetchOnce Site() {
    return [this](const std::string& url, ConnectionCache& connections) {
      int now_in_flight = ++in_flight_;
      int served = 0;
      {
        std::lock_guard lock(mutex_);
        starts_[HostRegistry::HostKey(url)].push_back(SteadyClock::now());
        connections_.insert(&connections);
        peak_ = std::max(peak_, now_in_flight);
        served = served_++;
      }
      std::this_thread::sleep_for(answer_after_);
      --in_flight_;
      FetchedPage page;
      page.http_status = served < overloaded_ ? 503 : 200;
      return page;
    };
  }

  // The shortest gap between two requests to `host`.
  milliseconds ShortestGap(const std::string& host) {
    std::lock_guard lock(mutex_);
    std::vector<SteadyClock::time_point> starts = starts_[host];
    std::sort(starts.begin(), starts.end());
    milliseconds shortest = milliseconds::max();
    for (size_t i = 1; i < starts.size(); ++i) {
      shortest = std::min(shortest,
                          std::chrono::duration_cast<milliseconds>(starts[i] - starts[i - 1]));
    }
    return shortest;
  }
  size_t Requests(const std::string& host) {
    std::lock_guard lock(mutex_);
    return starts_[host].size();
  }
  int peak() {
    std::lock_guard lock(mutex_);
    return peak_;
  }
  void ResetPeak() {
    std::lock_guard lock(mutex_);
    peak_ = 0;
  }
  size_t connections() {
    std::lock_guard lock(mutex_);
    return connections_.size();
  }

 private:
  milliseconds answer_after_;
  int overloaded_;
  std::atomic<int> in_flight_{0};
  std::mutex mutex_;
  std::map<std::string, std::vector<SteadyClock::time_point>> starts_;
  std::set<ConnectionCache*> connections_;
  int peak_ = 0;
  int served_ = 0;
};

// Runs `threads` threads, each fetching `each` pages of `url` through `fetcher`.
void FetchFromThreads(PageFetcher& fetcher, const std::string& url, int threads, int each) {
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t) {
    running.emplace_back([&] {
      for (int i = 0; i < each; ++i) fetcher.Fetch(url);
    });
  }
  for (std::thread& thread : running) thread.join();
}

TEST(HostGateTest, OnePauseAndOneCapForEveryThreadAndFetcherOfAHost) {
  HostRegistry hosts;
  Recorder site(milliseconds(10));
  // Two novels of one host at once (the host's name in two letter cases),
  // beside a third on another host that asks for no pause.
  PoliteFetcher one(site.Site(), {milliseconds(40), 3}, nullptr, hosts);
  PoliteFetcher two(site.Site(), {milliseconds(40), 3}, nullptr, hosts);
  PoliteFetcher other(site.Site(), {milliseconds(0), 2}, nullptr, hosts);
  auto start = SteadyClock::now();
  std::thread a([&] { FetchFromThreads(one, "http://a.test/1", 4, 5); });
  std::thread b([&] { FetchFromThreads(two, "http://A.Test:8080/2", 4, 5); });
  std::thread c([&] { FetchFromThreads(other, "http://b.test/3", 2, 10); });
  c.join();
  auto other_done = SteadyClock::now() - start;
  a.join();
  b.join();
  EXPECT_EQ(site.Requests("a.test"), 40u);
  // The jitter only lengthens the pause; a few ms for the clock readings.
  EXPECT_GE(site.ShortestGap("a.test"), milliseconds(40 - 3));
  // Connections: at most the cap of each host.
  EXPECT_LE(site.connections(), 2u + 3u);
  // b.test did not wait for a.test's pause.
  EXPECT_LT(other_done, milliseconds(40 * 20));
}

TEST(HostGateTest, RequestsInFlightNeverAboveTheCapOverOneConnectionEach) {
  HostRegistry hosts;
  Recorder site(milliseconds(15));
  PoliteFetcher polite(site.Site(), {milliseconds(0), 3}, nullptr, hosts);
  FetchFromThreads(polite, "http://a.test/", 8, 6);
  EXPECT_EQ(site.Requests("a.test"), 48u);
  EXPECT_EQ(site.peak(), 3);
  EXPECT_EQ(site.connections(), 3u);
}

TEST(HostGateTest, AnOverloadBurstHalvesTheCapOnceAndDoublesThePause) {
  HostRegistry hosts;
  std::unique_ptr<HostLease> watch = hosts.Hold("a.test");
  // Eight requests in flight together all hear 503.
  Recorder site(milliseconds(80), 8);
  {
    PoliteFetcher polite(site.Site(), {milliseconds(1), 8}, nullptr, hosts);
    std::vector<std::thread> burst;
    for (int t = 0; t < 8; ++t) burst.emplace_back([&] { polite.Fetch("http://a.test/"); });
    for (std::thread& thread : burst) thread.join();
    EXPECT_EQ(site.peak(), 8);
    EXPECT_EQ(watch->gate().cap(), 4);
    EXPECT_EQ(watch->gate().pause(), milliseconds(2));
    // What follows stays within the halved cap, retries or not.
    site.ResetPeak();
    FetchFromThreads(polite, "http://a.test/", 8, 2);
    EXPECT_EQ(site.peak(), 4);
    EXPECT_EQ(watch->gate().cap(), 4);
  }
  // The next novel of a run that holds the host finds it as the last left
  // it; once nobody holds it, the next user starts afresh.
  std::unique_ptr<HostLease> next = hosts.Lease("a.test", {milliseconds(1), 8});
  EXPECT_EQ(next->gate().cap(), 4);
  EXPECT_EQ(next->gate().pause(), milliseconds(2));
  next.reset();
  watch.reset();
  std::unique_ptr<HostLease> fresh = hosts.Lease("a.test", {milliseconds(1), 8});
  EXPECT_EQ(fresh->gate().cap(), 8);
  EXPECT_EQ(fresh->gate().pause(), milliseconds(1));
}

TEST(HostGateTest, WaitsEndSoonAfterAStop) {
  HostRegistry hosts;
  std::atomic<bool> stop{false};
  std::atomic<int> calls{0};
  PoliteFetcher polite(
      [&](const std::string&, ConnectionCache&) {
        ++calls;
        FetchedPage page;
        page.http_status = 429;
        page.headers = "HTTP/1.1 429 Too Many\r\nRetry-After: 30\r\n\r\n";
        return page;
      },
      {milliseconds(600000), 1}, &stop, hosts);
  EXPECT_EQ(polite.Fetch("http://a.test/").http_status, 429);
  // The next request waits for the Retry-After and the pause, a minute at
  // least; the stop ends the wait.
  std::thread stopper([&] {
    std::this_thread::sleep_for(milliseconds(150));
    stop = true;
  });
  auto start = SteadyClock::now();
  FetchedPage page = polite.Fetch("http://a.test/");
  auto waited = SteadyClock::now() - start;
  stopper.join();
  EXPECT_TRUE(page.stopped);
  EXPECT_FALSE(page.Fetched());
  EXPECT_EQ(calls.load(), 1);
  EXPECT_LT(waited, milliseconds(150) + kStopLatency + milliseconds(100));

  stop = false;
  std::thread again([&] {
    std::this_thread::sleep_for(milliseconds(100));
    stop = true;
  });
  start = SteadyClock::now();
  EXPECT_FALSE(WaitUnlessStopped(start + std::chrono::minutes(10), &stop));
  EXPECT_LT(SteadyClock::now() - start, milliseconds(100) + kStopLatency + milliseconds(100));
  again.join();
  EXPECT_TRUE(WaitUnlessStopped(SteadyClock::now() + milliseconds(5), nullptr));
}

}  // namespace
}  // namespace marrowleaf
