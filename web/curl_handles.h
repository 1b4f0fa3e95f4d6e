// Owners of libcurl's handles, one per handle type. Private to web/: only
// .cpp files include this, so no libcurl type reaches a public header.
#ifndef MARROWLEAF_WEB_CURL_HANDLES_H_
#define MARROWLEAF_WEB_CURL_HANDLES_H_

#include <curl/curl.h>

#include <memory>

namespace marrowleaf {

struct CurlEasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using CurlEasyPtr = std::unique_ptr<CURL, CurlEasyDeleter>;

struct CurlSlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlSlistPtr = std::unique_ptr<curl_slist, CurlSlistDeleter>;

struct CurlUrlDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using CurlUrlPtr = std::unique_ptr<CURLU, CurlUrlDeleter>;

// Text that libcurl allocated and the caller must curl_free().
struct CurlFreeDeleter {
  void operator()(char* text) const { curl_free(text); }
};
using CurlTextPtr = std::unique_ptr<char, CurlFreeDeleter>;

}  // namespace marrowleaf

#endif  // MARROWLEAF_WEB_CURL_HANDLES_H_
