/*
 * Makes one try at a page with WebRequest and fills a FetchedPage with its text, status, headers
 * and failure. The UTF-8 text and the charset description are built from the raw body only when
 * the settings ask for them. WebPageFetcher keeps one connection cache per instance, and Another
 * gives a new fetcher with its own cache for another thread.
 */
#include "download/page_fetcher.h"

#include "web/charset.h"
#include "web/connection_cache.h"

namespace marrowleaf {

WebPageFetcher::WebPageFetcher(FetchSettings settings)
    : settings_(settings), cache_(std::make_unique<ConnectionCache>()) {}

WebPageFetcher::~WebPageFetcher() = default;

FetchedPage WebPageFetcher::Fetch(const std::string& url) {
  return FetchWebPage(settings_, url, *cache_);
}

FetchedPage FetchWebPage(const FetchSettings& settings, const std::string& url,
                         ConnectionCache& connections) {
  FetchedPage page;
  WebRequestParams params;
  params.url = url;
  params.responseHeaders = &page.headers;
  params.timeoutSeconds = settings.timeout_seconds;
  params.statusText = &page.status_text;
  params.connectionCache = &connections;
  params.failure = &page.failure;
  params.refusedDowngrade = &page.refused_downgrade;
  params.maxBodyBytes = settings.max_page_bytes;
  std::string body;
  // The raw body is asked for only when the UTF-8 text or the charset description needs it.
  if (settings.unicode_text || settings.describe_charset) params.responseBody = &body;
  page.text = WebRequest(params);
  if (settings.describe_charset && !body.empty()) {
    // The second view stops at the first NUL byte, or is the whole body when there is none: for
    // "ab\0cd" it is "ab".
    page.charset = CharsetDecision(body, std::string_view(body).substr(0, body.find('\0')),
                                   page.headers);
  }
  // The status is parsed before status_text may be overwritten below.
  page.http_status = HttpStatusCode(page.status_text);
  if (page.failure == WebMessage::kRead) {
    // The status line replaced the message of a body cut short; an error
    // status says more, anything else must not hide that the page is partial.
    if (page.http_status < 400) page.status_text = WebMessageText(WebMessage::kRead);
    // A cut-short body is dropped, so it is never taken for a whole page, and the UTF-8 step below
    // is skipped as well.
    page.text.clear();
  }
  if (settings.unicode_text && !page.text.empty()) {
    page.utf8_text = DecodePageUtf8(body, std::string_view(body).substr(0, body.find('\0')),
                                    page.headers);
  }
  return page;
}

}  // namespace marrowleaf
