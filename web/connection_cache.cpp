// Placeholder until connection reuse lands.
#include "web/connection_cache.h"

namespace marrowleaf {
struct ConnectionCache::Impl {};
ConnectionCache::ConnectionCache() : impl_(std::make_unique<Impl>()) {}
ConnectionCache::~ConnectionCache() = default;
}  // namespace marrowleaf
