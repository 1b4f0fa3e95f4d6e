// ChapterPages: fetches the pages of planned chapters on several threads at
// once and hands them over strictly in plan order; pages that arrive early
// wait, at most two per thread. How many of the threads' requests are in
// flight at once, over how many connections, and how an overloaded site
// slows them down is the fetcher's business (PoliteFetcher shares it with
// every download of the same site).
#ifndef MARROWLEAF_DOWNLOAD_CHAPTER_PAGES_H_
#define MARROWLEAF_DOWNLOAD_CHAPTER_PAGES_H_

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "download/chapter_paging.h"
#include "download/page_fetcher.h"
#include "download/worker.h"

namespace marrowleaf {

class ChapterPages {
 public:
  // Starts `threads` fetching the pages of `plan` (a chapter without an
  // address is handed over failed, unfetched). `fetcher` makes the threads'
  // fetchers (PageFetcher::Another) or, when it makes none, is shared.
  // With `paging`, each chapter's further pages are fetched in its step.
  ChapterPages(const std::vector<PlannedChapter>& plan, int threads, PageFetcher& fetcher,
               const WorkerOptions& options, const ChapterPaging* paging = nullptr);
  // Lets the fetches in flight end, then joins.
  ~ChapterPages();
  ChapterPages(const ChapterPages&) = delete;
  ChapterPages& operator=(const ChapterPages&) = delete;

  // Waits for the page of plan[index] (indices taken in order, each once).
  // False when its fetch never started because of StopStarting, or was
  // stopped before its page came (FetchedPage::stopped).
  bool Take(size_t index, FetchedPage* page, PageFailure* failure);

  // No further fetch starts; those in flight end and can still be taken.
  void StopStarting();

 private:
  struct Done {
    FetchedPage page;
    PageFailure failure;
  };

  void Run(PageFetcher& fetcher);

  const std::vector<PlannedChapter>& plan_;
  const ChapterPaging* paging_;
  const WorkerOptions options_;
  const size_t window_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  size_t next_ = 0;   // the next index a thread takes
  size_t taken_ = 0;  // indices handed over by Take
  bool stop_starting_ = false;
  std::map<size_t, Done> done_;

  std::vector<std::unique_ptr<PageFetcher>> own_fetchers_;
  std::vector<std::thread> threads_;
};

}  // namespace marrowleaf

#endif  // MARROWLEAF_DOWNLOAD_CHAPTER_PAGES_H_
