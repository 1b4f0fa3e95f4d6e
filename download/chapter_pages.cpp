#include "download/chapter_pages.h"

#include <algorithm>

namespace marrowleaf {

// Tells the pages of an overloaded site, on the way out of a fetcher.
class ChapterPages::Watch : public PageFetcher {
 public:
  Watch(ChapterPages& pages, PageFetcher& inner) : pages_(pages), inner_(inner) {}

  FetchedPage Fetch(const std::string& url) override {
    FetchedPage page = inner_.Fetch(url);
    std::optional<std::chrono::milliseconds> pause = RetryAfter(page.headers);
    if (page.http_status == 429 || page.http_status == 503 || pause) {
      pages_.Overloaded(pause.value_or(std::chrono::milliseconds(0)));
    }
    return page;
  }

 private:
  ChapterPages& pages_;
  PageFetcher& inner_;
};

ChapterPages::ChapterPages(const std::vector<PlannedChapter>& plan, int threads,
                           PageFetcher& fetcher, const WorkerOptions& options,
                           const ChapterPaging* paging)
    : plan_(plan),
      paging_(paging),
      options_(options),
      window_(2 * static_cast<size_t>(std::max(1, threads))),
      allowed_(std::max(1, threads)) {
  for (int k = 0; k < allowed_; ++k) {
    std::unique_ptr<PageFetcher> own = fetcher.Another();
    PageFetcher& used = own ? *own : fetcher;
    if (own) own_fetchers_.push_back(std::move(own));
    watches_.push_back(std::make_unique<Watch>(*this, used));
  }
  for (int k = 0; k < allowed_; ++k) {
    threads_.emplace_back([this, k] { Run(k, *watches_[static_cast<size_t>(k)]); });
  }
}

ChapterPages::~ChapterPages() {
  StopStarting();
  for (std::thread& thread : threads_) thread.join();
}

void ChapterPages::StopStarting() {
  std::lock_guard lock(mutex_);
  stop_starting_ = true;
  changed_.notify_all();
}

int ChapterPages::threads() const {
  std::lock_guard lock(mutex_);
  return allowed_;
}

void ChapterPages::Overloaded(std::chrono::milliseconds pause) {
  std::lock_guard lock(mutex_);
  allowed_ = std::max(1, allowed_ / 2);
  quiet_until_ = std::max(quiet_until_, std::chrono::steady_clock::now() + pause);
  changed_.notify_all();
}

void ChapterPages::Run(int thread, PageFetcher& fetcher) {
  for (;;) {
    size_t index;
    {
      std::unique_lock lock(mutex_);
      for (;;) {
        if (stop_starting_ || next_ >= plan_.size() || thread >= allowed_) {
          changed_.notify_all();
          return;
        }
        auto now = std::chrono::steady_clock::now();
        if (next_ < taken_ + window_ && now >= quiet_until_) break;
        if (now < quiet_until_) {
          changed_.wait_until(lock, quiet_until_);
        } else {
          changed_.wait(lock);
        }
      }
      index = next_++;
    }
    Done done;
    const PlannedChapter& planned = plan_[index];
    if (planned.address.empty()) {
      done.failure.kind = PageFailure::Kind::kBadLink;
    } else {
      done.page = FetchChapter(fetcher, planned.address, NextChapterAddress(plan_, index),
                               paging_, options_, nullptr, &done.failure);
    }
    std::lock_guard lock(mutex_);
    done_.emplace(index, std::move(done));
    changed_.notify_all();
  }
}

bool ChapterPages::Take(size_t index, FetchedPage* page, PageFailure* failure) {
  std::unique_lock lock(mutex_);
  for (;;) {
    auto found = done_.find(index);
    if (found != done_.end()) {
      *page = std::move(found->second.page);
      *failure = std::move(found->second.failure);
      done_.erase(found);
      taken_ = index + 1;
      changed_.notify_all();
      return true;
    }
    // Never started, and no thread will start it now.
    if (index >= next_ && stop_starting_) return false;
    changed_.wait(lock);
  }
}

}  // namespace marrowleaf
