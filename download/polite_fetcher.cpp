#include "download/polite_fetcher.h"

#include <algorithm>
#include <thread>

namespace marrowleaf {

PoliteFetcher::PoliteFetcher(PageFetcher& inner, std::chrono::milliseconds delay, Sleeper sleep,
                             Now now, std::uint32_t seed)
    : inner_(inner),
      sleep_(sleep ? std::move(sleep)
                   : Sleeper([](std::chrono::milliseconds pause) {
                       std::this_thread::sleep_for(pause);
                     })),
      now_(now ? std::move(now) : Now([] { return Clock::now(); })),
      delay_(std::clamp(delay, std::chrono::milliseconds(0), kMaxDelay)),
      random_(seed) {}

std::unique_ptr<PageFetcher> PoliteFetcher::Another() {
  // Without this, the threads of a parallel download would all share this
  // object and so the one inner fetcher, which takes one caller at a time.
  std::unique_ptr<PageFetcher> inner = inner_.Another();
  if (!inner) return nullptr;
  std::uint32_t seed = 0;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    seed = static_cast<std::uint32_t>(random_());
  }
  auto another = std::make_unique<PoliteFetcher>(*inner, delay(), sleep_, now_, seed);
  another->owned_inner_ = std::move(inner);
  return another;
}

std::chrono::milliseconds PoliteFetcher::delay() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return delay_;
}

FetchedPage PoliteFetcher::Fetch(const std::string& url) {
  std::chrono::milliseconds pause{0};
  {
    // Each request takes the next free slot; the pause before it is the time
    // until that slot.
    std::lock_guard<std::mutex> hold(mutex_);
    Clock::time_point now = now_();
    if (!first_ && delay_.count() > 0) {
      std::uniform_int_distribution<std::int64_t> jitter(-delay_.count() / 4,
                                                         delay_.count() / 4);
      std::chrono::milliseconds gap = delay_ + std::chrono::milliseconds(jitter(random_));
      Clock::time_point slot = std::max(now, next_ + gap);
      pause = std::chrono::duration_cast<std::chrono::milliseconds>(slot - now);
      next_ = slot;
    } else {
      next_ = now;
    }
    first_ = false;
  }
  if (pause.count() > 0) sleep_(pause);
  FetchedPage page = inner_.Fetch(url);
  if (page.http_status == 429 || page.http_status == 503) {
    std::lock_guard<std::mutex> hold(mutex_);
    delay_ = std::min(delay_ * 2, kMaxDelay);
  }
  {
    // The pause counts from the end of this request.
    std::lock_guard<std::mutex> hold(mutex_);
    next_ = std::max(next_, now_());
  }
  return page;
}

}  // namespace marrowleaf
