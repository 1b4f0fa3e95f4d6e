// An in-memory site behind the worker's PageFetcher seam, for tests where
// the network is not the point: pages by address, each with its status,
// header block, a numbered failure or a pause before it answers.
#ifndef MARROWLEAF_TESTS_SUPPORT_MEMORY_SITE_H_
#define MARROWLEAF_TESTS_SUPPORT_MEMORY_SITE_H_

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "download/page_fetcher.h"

namespace marrowleaf::test {

class MemorySite : public PageFetcher {
 public:
  struct Answer {
    int status = 200;
    std::string text;     // the page text as the worker sees it (GBK)
    std::string headers;  // e.g. "Retry-After: 1\r\n"
    std::optional<WebMessage> failure;
    std::chrono::milliseconds delay{0};
    bool refused_downgrade = false;  // an https page redirected to http
  };

  // A 200 page.
  void Add(const std::string& url, std::string text) { Add(url, Answer{.text = std::move(text)}); }
  void Add(const std::string& url, Answer answer) {
    std::lock_guard lock(mutex_);
    pages_[url] = std::move(answer);
  }
  // Answers to give before the page itself, one per request.
  void AddFirst(const std::string& url, std::vector<Answer> answers) {
    std::lock_guard lock(mutex_);
    for (Answer& answer : answers) first_[url].push_back(std::move(answer));
  }

  FetchedPage Fetch(const std::string& url) override {
    Answer answer;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(url);
      if (auto pending = first_.find(url); pending != first_.end() && !pending->second.empty()) {
        answer = pending->second.front();
        pending->second.pop_front();
      } else if (auto page = pages_.find(url); page != pages_.end()) {
        answer = page->second;
      } else {
        answer = Answer{.status = 404};
      }
    }
    if (answer.delay.count() > 0) std::this_thread::sleep_for(answer.delay);
    FetchedPage page;
    page.failure = answer.failure;
    if (answer.failure) {
      page.status_text = WebMessageText(*answer.failure);
      return page;
    }
    page.http_status = answer.status;
    page.status_text = std::to_string(answer.status) + (answer.status == 200 ? " OK" : " Error");
    page.headers = "HTTP/1.1 " + page.status_text + "\r\n" + answer.headers + "\r\n";
    page.refused_downgrade = answer.refused_downgrade;
    if (!answer.refused_downgrade) page.text = std::move(answer.text);
    return page;
  }

  std::vector<std::string> Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Answer> pages_;
  std::map<std::string, std::deque<Answer>> first_;
  std::vector<std::string> requests_;
};

}  // namespace marrowleaf::test

#endif  // MARROWLEAF_TESTS_SUPPORT_MEMORY_SITE_H_
