// PoliteFetcher: a PageFetcher that keeps a pause between the requests it
// passes on to another fetcher, so a site is not hammered. Each pause is the
// delay with up to ±25 % of random jitter; a 429 or 503 answer doubles the
// delay for the rest of the run (on top of the worker's own pause before it
// tries again).
//
// Safe to call from several threads when the inner fetcher is: the pause is
// kept between any two requests, whichever thread sends them.
#ifndef MARROWLEAF_DOWNLOAD_POLITE_FETCHER_H_
#define MARROWLEAF_DOWNLOAD_POLITE_FETCHER_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>

#include "download/page_fetcher.h"

namespace marrowleaf {

class PoliteFetcher final : public PageFetcher {
 public:
  using Clock = std::chrono::steady_clock;
  // Waits for the given time, and tells the time; the tests hand in fakes.
  using Sleeper = std::function<void(std::chrono::milliseconds)>;
  using Now = std::function<Clock::time_point()>;

  // `inner` must outlive this object. A delay of 0 passes every request on
  // at once (doubled, it stays 0: the worker's retry pause still applies).
  PoliteFetcher(PageFetcher& inner, std::chrono::milliseconds delay, Sleeper sleep = nullptr,
                Now now = nullptr, std::uint32_t seed = std::random_device{}());

  FetchedPage Fetch(const std::string& url) override;
  // For fetching on several threads: a PoliteFetcher with the delay as it
  // is now over the inner fetcher's Another(), keeping its own pause (the
  // delay applies per connection); null when the inner fetcher gives none.
  std::unique_ptr<PageFetcher> Another() override;

  // The delay now (after any doubling).
  std::chrono::milliseconds delay() const;

  static constexpr std::chrono::milliseconds kMaxDelay{60000};

 private:
  std::unique_ptr<PageFetcher> owned_inner_;  // set for those made by Another()
  PageFetcher& inner_;
  Sleeper sleep_;
  Now now_;
  mutable std::mutex mutex_;
  std::chrono::milliseconds delay_;
  std::mt19937 random_;
  bool first_ = true;
  Clock::time_point next_ = Clock::time_point::min();
};

}  // namespace marrowleaf

#endif  // MARROWLEAF_DOWNLOAD_POLITE_FETCHER_H_
