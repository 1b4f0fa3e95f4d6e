// ConnectionCache: what one download may share between its WebRequest calls
// (open connections, name resolutions, TLS sessions), and nothing more.
// Cookies and credentials are never shared. Used by one thread at a time.
#ifndef MARROWLEAF_WEB_CONNECTION_CACHE_H_
#define MARROWLEAF_WEB_CONNECTION_CACHE_H_

#include <memory>

namespace marrowleaf {

class ConnectionCache {
 public:
  ConnectionCache();
  ~ConnectionCache();
  ConnectionCache(const ConnectionCache&) = delete;
  ConnectionCache& operator=(const ConnectionCache&) = delete;

  struct Impl;
  Impl* impl() { return impl_.get(); }

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace marrowleaf

#endif  // MARROWLEAF_WEB_CONNECTION_CACHE_H_
