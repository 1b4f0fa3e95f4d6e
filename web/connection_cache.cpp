#include "web/connection_cache.h"

#include <curl/curl.h>

#include "web/curl_handles.h"

namespace marrowleaf {

struct ConnectionCache::Impl {
  CurlEasyPtr handle;
  std::string route;
};

ConnectionCache::ConnectionCache() : impl_(std::make_unique<Impl>()) {}
ConnectionCache::~ConnectionCache() = default;

void* ConnectionCache::Handle(const std::string& route) {
  if (impl_->handle && impl_->route == route) {
    // Options, authentication state and progress go; connections, the name
    // cache and TLS sessions stay. The cookie engine is never switched on,
    // so there are no cookies to keep.
    curl_easy_reset(impl_->handle.get());
    return impl_->handle.get();
  }
  // The old handle and its connections go before a new one is made.
  impl_->handle.reset();
  impl_->handle.reset(curl_easy_init());
  impl_->route = route;
  return impl_->handle.get();
}

}  // namespace marrowleaf
