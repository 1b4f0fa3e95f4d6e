/*
 * Sends each page request through the gate of its host. The gate is leased once per host from a
 * host registry and kept for the fetcher's lifetime. Fetch waits at the gate for a turn, makes one
 * try over that turn's connections, then leaves the gate and says whether the server asked it to
 * slow down.
 */
#include "download/polite_fetcher.h"

#include "download/worker.h"
#include "text/gbk.h"

namespace marrowleaf {

PoliteFetcher::PoliteFetcher(FetchSettings settings, Politeness politeness,
                             const std::atomic<bool>* stop, HostRegistry& hosts)
    : PoliteFetcher(
          [settings](const std::string& url, ConnectionCache& connections) {
            return FetchWebPage(settings, url, connections);
          },
          politeness, stop, hosts) {}

PoliteFetcher::PoliteFetcher(FetchOnce fetch_once, Politeness politeness,
                             const std::atomic<bool>* stop, HostRegistry& hosts)
    : fetch_once_(std::move(fetch_once)), politeness_(politeness), stop_(stop), hosts_(hosts) {}

PoliteFetcher::~PoliteFetcher() = default;

HostGate& PoliteFetcher::GateOf(const std::string& url) {
  std::string host = HostRegistry::HostKey(url);
  std::lock_guard lock(mutex_);
  // The map slot and the lease are made under the lock, so two threads that meet a new host at
  // once share one lease.
  std::unique_ptr<HostLease>& lease = leases_[host];
  if (!lease) lease = hosts_.Lease(host, politeness_);
  return lease->gate();
}

FetchedPage PoliteFetcher::Fetch(const std::string& url) {
  HostGate& gate = GateOf(url);
  std::optional<HostGate::Turn> turn = gate.Enter(stop_);
  // No turn means the stop flag ended the wait: the page comes back unsent and marked stopped.
  if (!turn) {
    FetchedPage page;
    page.stopped = true;
    page.status_text = Utf8ToGbk("已停止");
    return page;
  }
  FetchedPage page;
  try {
    page = fetch_once_(url, *turn->connections);
  } catch (...) {
    gate.Leave(*turn, false, std::nullopt);
    throw;
  }
  std::optional<std::chrono::milliseconds> retry_after = RetryAfter(page.headers);
  // A 429, a 503 or any Retry-After header counts as a request to back off.
  gate.Leave(*turn, page.http_status == 429 || page.http_status == 503 || retry_after,
             retry_after);
  return page;
}

}  // namespace marrowleaf
