// PageFetcher: how the download reaches the pages of a site. The worker asks
// for one page at a time and decides by itself whether to try again;
// WebPageFetcher is the real one (WebRequest over one connection cache), tests
// hand in an in-memory site.
#ifndef MARROWLEAF_DOWNLOAD_PAGE_FETCHER_H_
#define MARROWLEAF_DOWNLOAD_PAGE_FETCHER_H_

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "web/web_request.h"

namespace marrowleaf {

class ConnectionCache;

// One try at one page.
struct FetchedPage {
  std::string text;                   // GBK page text; empty when none came
  int http_status = 0;                // final response's status; 0 when none
  std::optional<WebMessage> failure;  // the numbered failure, if one happened
  std::string status_text;            // GBK: the numbered message or status line
  std::string headers;                // the final response's header block
  bool refused_downgrade = false;     // an https page redirected to http
  // The page text in UTF-8 when the page came in a Unicode character set
  // (characters GBK lacks kept); empty otherwise, and whenever text is.
  std::string utf8_text;
  std::string charset;                // how the body became GBK text (CharsetDecision)
  // A chapter over several pages: the texts of its pages after this one, in
  // order (and their UTF-8 forms, as utf8_text); empty for a one-page chapter.
  std::vector<std::string> more_texts;
  std::vector<std::string> more_utf8_texts;
  // Never sent: the user stopped the download while it waited its turn.
  bool stopped = false;

  // A page counts as fetched only when the exchange completed and the final
  // status is 2xx.
  bool Fetched() const {
    return !stopped && !failure && !refused_downgrade && http_status >= 200 && http_status <= 299;
  }
};

class PageFetcher {
 public:
  virtual ~PageFetcher() = default;
  // Fetches `url` once. Called from one thread at a time.
  virtual FetchedPage Fetch(const std::string& url) = 0;

  // For fetching on several threads at once: a fetcher of the same kind and
  // settings with connections of its own, or null when this one may be
  // called from several threads at once.
  virtual std::unique_ptr<PageFetcher> Another() { return nullptr; }
};

struct FetchSettings {
  int timeout_seconds = 0;     // 0: the page fetch's default
  std::size_t max_page_bytes = 0;  // 0: the page fetch's default cap
  // Also the page in UTF-8 when it came in a Unicode set (FetchedPage's
  // utf8_text), for the outputs that keep characters GBK lacks.
  bool unicode_text = false;
  // Also how the body became GBK text (FetchedPage's charset), for the rule
  // tester. Both cost a second look at every page, so they are asked for.
  bool describe_charset = false;
};

// One try at `url` with WebRequest over `connections` (used by one thread at
// a time), as `settings` say.
FetchedPage FetchWebPage(const FetchSettings& settings, const std::string& url,
                         ConnectionCache& connections);

// The real fetcher: WebRequest, with connections kept for the next page.
class WebPageFetcher final : public PageFetcher {
 public:
  explicit WebPageFetcher(FetchSettings settings);
  ~WebPageFetcher() override;
  WebPageFetcher(const WebPageFetcher&) = delete;
  WebPageFetcher& operator=(const WebPageFetcher&) = delete;

  FetchedPage Fetch(const std::string& url) override;
  std::unique_ptr<PageFetcher> Another() override {
    return std::make_unique<WebPageFetcher>(settings_);
  }

 private:
  FetchSettings settings_;
  std::unique_ptr<ConnectionCache> cache_;
};

}  // namespace marrowleaf

#endif  // MARROWLEAF_DOWNLOAD_PAGE_FETCHER_H_
