#include "web/connection_cache.h"

#include <curl/curl.h>

namespace marrowleaf {

struct ConnectionCache::Impl {
  CURL* handle = nullptr;
  std::string route;

  ~Impl() { Drop(); }
  void Drop() {
    if (handle != nullptr) curl_easy_cleanup(handle);
    handle = nullptr;
  }
};

ConnectionCache::ConnectionCache() : impl_(std::make_unique<Impl>()) {}
ConnectionCache::~ConnectionCache() = default;

void* ConnectionCache::Handle(const std::string& route) {
  if (impl_->handle != nullptr && impl_->route == route) {
    // Options, authentication state and progress go; connections, the name
    // cache and TLS sessions stay. The cookie engine is never switched on,
    // so there are no cookies to keep.
    curl_easy_reset(impl_->handle);
    return impl_->handle;
  }
  impl_->Drop();
  impl_->handle = curl_easy_init();
  impl_->route = route;
  return impl_->handle;
}

}  // namespace marrowleaf
