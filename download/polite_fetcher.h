// PoliteFetcher: the fetcher of a download, polite to every site it reaches.
// Each request goes through the gate of its host (download/host_gate.h),
// shared with every other download in the process: it waits for the host's
// pause and for a place under the host's cap, and goes out over that place's
// connections. While it waits it watches the stop flag: a request the user
// stopped before it went out comes back with `stopped` set, unsent.
//
// One PoliteFetcher serves all the threads of a download at once.
#ifndef MARROWLEAF_DOWNLOAD_POLITE_FETCHER_H_
#define MARROWLEAF_DOWNLOAD_POLITE_FETCHER_H_

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "download/host_gate.h"
#include "download/page_fetcher.h"

namespace marrowleaf {

class PoliteFetcher final : public PageFetcher {
 public:
  // One try at a page over the given connections.
  using FetchOnce = std::function<FetchedPage(const std::string& url, ConnectionCache& connections)>;

  // Web pages fetched with `settings`.
  PoliteFetcher(FetchSettings settings, Politeness politeness,
                const std::atomic<bool>* stop = nullptr,
                HostRegistry& hosts = HostRegistry::Shared());
  // Pages of `fetch_once`, which must allow calls from several threads at
  // once (tests hand in an in-memory site).
  PoliteFetcher(FetchOnce fetch_once, Politeness politeness,
                const std::atomic<bool>* stop = nullptr,
                HostRegistry& hosts = HostRegistry::Shared());
  ~PoliteFetcher() override;

  // The longest pause between two requests to a host.
  static constexpr std::chrono::milliseconds kMaxDelay = HostGate::kMaxDelay;

  // May be called from several threads at once.
  FetchedPage Fetch(const std::string& url) override;

 private:
  HostGate& GateOf(const std::string& url);

  FetchOnce fetch_once_;
  Politeness politeness_;
  const std::atomic<bool>* stop_;
  HostRegistry& hosts_;
  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<HostLease>> leases_;  // by host
};

}  // namespace marrowleaf

#endif  // MARROWLEAF_DOWNLOAD_POLITE_FETCHER_H_
