// ConnectionCache: what one download may share between its WebRequest calls
// (open connections, name resolutions, TLS sessions), and nothing more.
// Cookies and credentials are never shared. Used by one thread at a time.
#ifndef MARROWLEAF_WEB_CONNECTION_CACHE_H_
#define MARROWLEAF_WEB_CONNECTION_CACHE_H_

#include <memory>
#include <string>

namespace marrowleaf {

class ConnectionCache {
 public:
  ConnectionCache();
  ~ConnectionCache();
  ConnectionCache(const ConnectionCache&) = delete;
  ConnectionCache& operator=(const ConnectionCache&) = delete;

  // For WebRequest: the libcurl easy handle (a CURL*) for the next call,
  // with every option back at libcurl's default. `route` names the proxy and
  // the proxy login of that call. While it stays the same, the handle keeps
  // its open connections, name resolutions and TLS sessions; when it changes
  // the old handle and all its connections are dropped, so that a tunnel
  // opened with one proxy login never serves a call without it. Owned by
  // the cache; null when libcurl cannot make a handle.
  void* Handle(const std::string& route);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace marrowleaf

#endif  // MARROWLEAF_WEB_CONNECTION_CACHE_H_
