/*
 * Worker threads claim plan indices in order. Each fetches its chapter, further pages included,
 * outside the lock, and then stores the result in done_ under its index. Take waits for one index,
 * hands it over and moves taken_ on, which lets the threads claim further indices. One mutex and
 * one condition variable guard next_, taken_, stop_starting_ and done_.
 */
#include "download/chapter_pages.h"

#include <algorithm>

namespace marrowleaf {

ChapterPages::ChapterPages(const std::vector<PlannedChapter>& plan, int threads,
                           PageFetcher& fetcher, const WorkerOptions& options,
                           const ChapterPaging* paging)
    : plan_(plan),
      paging_(paging),
      options_(options),
      window_(2 * static_cast<size_t>(std::max(1, threads))) {
  std::vector<PageFetcher*> used;
  for (int k = 0; k < std::max(1, threads); ++k) {
    std::unique_ptr<PageFetcher> own = fetcher.Another();
    // When Another makes no fetcher, every thread shares the given one.
    used.push_back(own ? own.get() : &fetcher);
    if (own) own_fetchers_.push_back(std::move(own));
  }
  for (PageFetcher* one : used) threads_.emplace_back([this, one] { Run(*one); });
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

void ChapterPages::Run(PageFetcher& fetcher) {
  for (;;) {
    size_t index;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] {
        // Example: with 4 threads the window is 8. With taken_ at 3 (indices 0 to 2 handed over),
        // threads may claim up to index 10, and index 11 waits for Take(3).
        return stop_starting_ || next_ >= plan_.size() || next_ < taken_ + window_;
      });
      if (stop_starting_ || next_ >= plan_.size()) {
        // A thread that exits wakes the others, so they also see the end, and wakes any waiting
        // Take.
        changed_.notify_all();
        return;
      }
      index = next_++;
    }
    Done done;
    const PlannedChapter& planned = plan_[index];
    // An empty address fails as kBadLink without any fetch.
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
      // A fetch that was stopped returns false and stays in done_.
      if (found->second.failure.kind == PageFailure::Kind::kStopped) return false;
      *page = std::move(found->second.page);
      *failure = std::move(found->second.failure);
      done_.erase(found);
      // Setting taken_ this way assumes indices are taken in order, each once.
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
