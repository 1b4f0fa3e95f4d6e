// Politeness towards the sites, kept per host for the whole process: every
// thread of a download and every novel fetched at the same time goes through
// the one HostGate of the host it asks, so that
//  - two requests to a host are never closer than its pause (the largest
//    pause its users asked for; random jitter only lengthens it),
//  - no more requests are in flight to it than its cap (the largest number
//    of parallel fetches its users asked for), and no more connections are
//    open to it than that: each place under the cap owns its connections,
//    so the catalog's connection serves the chapters after it,
//  - a 429 or 503 halves the cap and doubles the pause for as long as the
//    host has users (one answer of a burst counts: those sent before the
//    first was heard say the same thing again), and a Retry-After holds back
//    every request to the host for the time it asks.
// Every wait ends within kStopLatency of the caller's stop flag.
//
// Thread-safe.
#ifndef MARROWLEAF_DOWNLOAD_HOST_GATE_H_
#define MARROWLEAF_DOWNLOAD_HOST_GATE_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace marrowleaf {

class ConnectionCache;

using SteadyClock = std::chrono::steady_clock;

// How soon a wait notices its stop flag.
constexpr std::chrono::milliseconds kStopLatency{100};

// Waits until `until`; returns false as soon as `stop` (may be null) is set
// (within kStopLatency), true when the time came.
bool WaitUnlessStopped(SteadyClock::time_point until, const std::atomic<bool>* stop);

// What one user of a host asks for.
struct Politeness {
  std::chrono::milliseconds delay{0};  // least gap between two requests
  int parallel = 1;                    // requests in flight at most
};

class HostGate {
 public:
  // The longest pause, whatever was asked or doubled.
  static constexpr std::chrono::milliseconds kMaxDelay{60000};

  // A request's place in flight, from Enter to Leave.
  struct Turn {
    int place = 0;
    ConnectionCache* connections = nullptr;  // this place's; used by one request at a time
    std::uint64_t burst = 0;                 // the overload count when it was sent
  };

  HostGate();
  ~HostGate();
  HostGate(const HostGate&) = delete;
  HostGate& operator=(const HostGate&) = delete;

  // Waits for this request's turn: a free place under the cap, the pause
  // after the last request, the end of any Retry-After; callers are served
  // in the order they came. Nullopt when `stop` (may be null) was set first.
  std::optional<Turn> Enter(const std::atomic<bool>* stop);

  // The request of `turn` is over. `overloaded`: the host said so (429, 503
  // or a Retry-After); `retry_after`: the pause it asked for, if any.
  void Leave(const Turn& turn, bool overloaded,
             std::optional<std::chrono::milliseconds> retry_after);

  // Adds or removes a user's wishes. When the last user goes, the host's
  // connections close and what it said of overload (Retry-After included)
  // is forgotten; the time of its last request is kept.
  void Join(const Politeness& politeness);
  void Part(const Politeness& politeness);

  // The state now, for tests and reports.
  int cap() const;
  std::chrono::milliseconds pause() const;
  int in_flight() const;

 private:
  int CapLocked() const;
  std::chrono::milliseconds PauseLocked() const;
  int FreePlaceLocked() const;
  // Connections of idle places at or above the cap, taken out to be closed
  // outside the lock.
  std::vector<std::unique_ptr<ConnectionCache>> SurplusLocked();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::multiset<std::chrono::milliseconds> delays_;  // of the users
  std::multiset<int> parallels_;
  int users_ = 0;
  int reduced_cap_ = 0;  // 0: not reduced
  int slowdown_ = 1;     // the pause's factor after overloads
  std::uint64_t bursts_ = 0;
  std::vector<std::unique_ptr<ConnectionCache>> connections_;  // by place
  std::vector<bool> busy_;
  int in_flight_ = 0;
  std::uint64_t next_ticket_ = 0;
  std::set<std::uint64_t> waiting_;
  SteadyClock::time_point next_start_{};
  SteadyClock::time_point quiet_until_{};
  std::mt19937 random_;
};

// A user's hold on a host's gate: its wishes count while it lives.
class HostLease {
 public:
  HostLease(std::shared_ptr<HostGate> gate, Politeness politeness);
  ~HostLease();
  HostLease(const HostLease&) = delete;
  HostLease& operator=(const HostLease&) = delete;
  HostGate& gate() const { return *gate_; }

 private:
  std::shared_ptr<HostGate> gate_;
  Politeness politeness_;
};

// The gates by host name (letter case ignored). One registry serves the
// whole process; tests may make their own.
class HostRegistry {
 public:
  static HostRegistry& Shared();

  // A lease on `host`'s gate with `politeness`.
  std::unique_ptr<HostLease> Lease(std::string_view host, Politeness politeness);
  // A lease that asks for nothing: it keeps what the host said of overload
  // (and its connections) from being forgotten between one user and the
  // next, as a run over several novels of one host wants.
  std::unique_ptr<HostLease> Hold(std::string_view host);

  // The host name of an http(s) address as the registry keys it (lower
  // case, no port); the empty text when the address has none.
  static std::string HostKey(std::string_view address);

 private:
  std::shared_ptr<HostGate> Gate(std::string_view host);

  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<HostGate>> gates_;
};

}  // namespace marrowleaf

#endif  // MARROWLEAF_DOWNLOAD_HOST_GATE_H_
