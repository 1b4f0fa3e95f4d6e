/*
 * Turns SIGINT, SIGTERM and SIGHUP into two atomics: a stop flag that downloads poll and the
 * signal's number, which main reads at exit. The handler does nothing but store into them.
 */
#include "cli/stop_signal.h"

#include <signal.h>

namespace marrowleaf::cli {

namespace {

std::atomic<bool> g_stop{false};
std::atomic<int> g_signal{0};

extern "C" void OnStopSignal(int signal_number) {
  // The number is stored before the flag, so a reader that sees the stop flag and then loads the
  // number finds it set.
  g_signal.store(signal_number);
  g_stop.store(true);
}

}  // namespace

void InstallStopSignals() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // SA_RESTART resumes interrupted system calls instead of failing them; the stop takes effect
  // when the flag is next polled.
  action.sa_flags = SA_RESTART;
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal_number, &action, nullptr);
}

std::atomic<bool>* StopFlag() { return &g_stop; }

int StopSignal() { return g_signal.load(); }

}  // namespace marrowleaf::cli
