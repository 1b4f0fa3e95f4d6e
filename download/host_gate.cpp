/*
 * Paces and caps requests per host. Each HostGate keeps, under one mutex, its users' delays and
 * parallel counts, the overload state and one connection cache per place. A request calls Enter,
 * which queues it by ticket and waits until it is first in line, a place under the cap is free,
 * and the pause and any Retry-After have passed. Leave frees the place, applies overload answers
 * and gives back surplus connections to be closed once the lock is released. HostLease ties Join
 * and Part to its lifetime, and HostRegistry keeps one gate per lower-cased host.
 */
#include "download/host_gate.h"

#include <algorithm>
#include <thread>

#include "text/byte_text.h"
#include "web/connection_cache.h"
#include "web/url.h"

namespace marrowleaf {

namespace {

// Doublings of the pause stop here (the pause has its own ceiling anyway).
constexpr int kMaxSlowdown = 1024;

}  // namespace

bool WaitUnlessStopped(SteadyClock::time_point until, const std::atomic<bool>* stop) {
  for (;;) {
    if (stop != nullptr && stop->load()) return false;
    SteadyClock::time_point now = SteadyClock::now();
    if (now >= until) return true;
    // Sleeps in slices of at most kStopLatency, so a stop set in the middle of a long wait is seen
    // within that time.
    std::this_thread::sleep_for(std::min<SteadyClock::duration>(until - now, kStopLatency));
  }
}

HostGate::HostGate() : random_(std::random_device{}()) {}

HostGate::~HostGate() = default;

int HostGate::CapLocked() const {
  // The largest parallel wish wins, and with no users the cap is 1. A reduction can only lower it:
  // parallels {2,6} with reduced_cap_ 4 give 4.
  int cap = parallels_.empty() ? 1 : std::max(1, *parallels_.rbegin());
  return reduced_cap_ > 0 ? std::min(cap, reduced_cap_) : cap;
}

std::chrono::milliseconds HostGate::PauseLocked() const {
  std::chrono::milliseconds asked = delays_.empty() ? std::chrono::milliseconds(0)
                                                    : *delays_.rbegin();
  asked = std::min(asked, kMaxDelay);
  // Both the asked delay and its product are clamped: 40000 ms asked with slowdown 2 gives 60000
  // ms, not 80000 ms.
  return std::min(asked * slowdown_, kMaxDelay);
}

int HostGate::FreePlaceLocked() const {
  const int cap = CapLocked();
  for (int place = 0; place < cap; ++place) {
    // Places past busy_'s end count as free, because Enter grows the vectors only when a place is
    // first used.
    if (static_cast<size_t>(place) >= busy_.size() || !busy_[static_cast<size_t>(place)]) {
      return place;
    }
  }
  return -1;
}

std::vector<std::unique_ptr<ConnectionCache>> HostGate::SurplusLocked() {
  std::vector<std::unique_ptr<ConnectionCache>> surplus;
  // With no users, every idle connection is surplus, so the host's connections close.
  const size_t cap = users_ > 0 ? static_cast<size_t>(CapLocked()) : 0;
  for (size_t place = cap; place < connections_.size(); ++place) {
    if (!busy_[place] && connections_[place]) surplus.push_back(std::move(connections_[place]));
  }
  return surplus;
}

std::optional<HostGate::Turn> HostGate::Enter(const std::atomic<bool>* stop) {
  std::unique_lock lock(mutex_);
  const std::uint64_t ticket = next_ticket_++;
  waiting_.insert(ticket);
  int place = -1;
  SteadyClock::time_point now;
  for (;;) {
    if (stop != nullptr && stop->load()) {
      waiting_.erase(ticket);
      changed_.notify_all();
      return std::nullopt;
    }
    now = SteadyClock::now();
    // Only the oldest waiting ticket may take a place, which serves callers in arrival order.
    place = *waiting_.begin() == ticket ? FreePlaceLocked() : -1;
    SteadyClock::time_point ready = std::max(next_start_, quiet_until_);
    if (place >= 0 && now >= ready) break;
    // Woken by every change; otherwise in time for the turn and the stop flag.
    SteadyClock::time_point wake = now + kStopLatency;
    if (place >= 0) wake = std::min(wake, ready);
    changed_.wait_until(lock, wake);
  }
  waiting_.erase(ticket);
  const size_t at = static_cast<size_t>(place);
  // connections_ is resized together with busy_, so the two stay indexed alike by place.
  if (busy_.size() <= at) {
    busy_.resize(at + 1, false);
    connections_.resize(at + 1);
  }
  busy_[at] = true;
  if (!connections_[at]) connections_[at] = std::make_unique<ConnectionCache>();
  ++in_flight_;
  // The jitter only ever lengthens the pause: up to a quarter more.
  const std::int64_t pause = PauseLocked().count();
  // A 40 ms pause gives a jitter of 0 to 10 ms, so the next start comes 40 to 50 ms after now.
  std::uniform_int_distribution<std::int64_t> jitter(0, pause / 4);
  next_start_ = now + std::chrono::milliseconds(pause + jitter(random_));
  changed_.notify_all();
  return Turn{place, connections_[at].get(), bursts_};
}

void HostGate::Leave(const Turn& turn, bool overloaded,
                     std::optional<std::chrono::milliseconds> retry_after) {
  std::vector<std::unique_ptr<ConnectionCache>> surplus;
  {
    std::lock_guard lock(mutex_);
    busy_[static_cast<size_t>(turn.place)] = false;
    --in_flight_;
    // Only the first overload answer of a burst counts: requests that were
    // already on their way when it came only repeat it.
    if (overloaded && turn.burst == bursts_) {
      // A cap of 8 becomes 4 and a 1 ms pause 2 ms. Later answers of the same burst carry the old
      // count and change nothing.
      ++bursts_;
      reduced_cap_ = std::max(1, CapLocked() / 2);
      slowdown_ = std::min(slowdown_ * 2, kMaxSlowdown);
    }
    if (retry_after) {
      // Keeps the later end, so a short Retry-After never cuts a longer one short.
      quiet_until_ = std::max(quiet_until_, SteadyClock::now() + *retry_after);
    }
    // surplus is declared outside the locked block, so its connections are destroyed after the
    // mutex is released.
    surplus = SurplusLocked();
    changed_.notify_all();
  }
}

void HostGate::Join(const Politeness& politeness) {
  std::lock_guard lock(mutex_);
  ++users_;
  delays_.insert(politeness.delay);
  parallels_.insert(politeness.parallel);
  changed_.notify_all();
}

void HostGate::Part(const Politeness& politeness) {
  std::vector<std::unique_ptr<ConnectionCache>> surplus;
  {
    std::lock_guard lock(mutex_);
    --users_;
    // find then erase removes a single copy of a value that several users may share.
    delays_.erase(delays_.find(politeness.delay));
    parallels_.erase(parallels_.find(politeness.parallel));
    if (users_ == 0) {
      reduced_cap_ = 0;
      slowdown_ = 1;
      quiet_until_ = SteadyClock::time_point();
    }
    surplus = SurplusLocked();
    changed_.notify_all();
  }
}

int HostGate::cap() const {
  std::lock_guard lock(mutex_);
  return CapLocked();
}

std::chrono::milliseconds HostGate::pause() const {
  std::lock_guard lock(mutex_);
  return PauseLocked();
}

int HostGate::in_flight() const {
  std::lock_guard lock(mutex_);
  return in_flight_;
}

HostLease::HostLease(std::shared_ptr<HostGate> gate, Politeness politeness)
    : gate_(std::move(gate)), politeness_(politeness) {
  gate_->Join(politeness_);
}

HostLease::~HostLease() { gate_->Part(politeness_); }

HostRegistry& HostRegistry::Shared() {
  static HostRegistry* registry = new HostRegistry;  // outlives every thread
  return *registry;
}

std::string HostRegistry::HostKey(std::string_view address) {
  Target target;
  if (!SplitAddress(address, &target)) return std::string();
  return AsciiLower(target.host);
}

std::shared_ptr<HostGate> HostRegistry::Gate(std::string_view host) {
  std::lock_guard lock(mutex_);
  std::shared_ptr<HostGate>& gate = gates_[AsciiLower(host)];
  if (!gate) gate = std::make_shared<HostGate>();
  return gate;
}

std::unique_ptr<HostLease> HostRegistry::Lease(std::string_view host, Politeness politeness) {
  // A parallel of 0 or less becomes 1, and a negative delay becomes 0.
  politeness.parallel = std::max(1, politeness.parallel);
  politeness.delay = std::max(std::chrono::milliseconds(0), politeness.delay);
  return std::make_unique<HostLease>(Gate(host), politeness);
}

std::unique_ptr<HostLease> HostRegistry::Hold(std::string_view host) {
  // A parallel of 0 and delay of 0 never raise the cap or the pause, yet count as a user, so the
  // overload state survives between leases.
  return std::make_unique<HostLease>(Gate(host), Politeness{std::chrono::milliseconds(0), 0});
}

}  // namespace marrowleaf
