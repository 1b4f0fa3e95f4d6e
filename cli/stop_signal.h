// Stopping a download or update from the terminal: SIGINT, SIGTERM and
// SIGHUP set one flag, and the run ends once the chapters in hand are
// stored, so the file keeps whole entries only.
#ifndef MARROWLEAF_CLI_STOP_SIGNAL_H_
#define MARROWLEAF_CLI_STOP_SIGNAL_H_

#include <atomic>

namespace marrowleaf::cli {

// Sets the handlers; call once, before any thread starts.
void InstallStopSignals();

// The flag the handlers set (lock-free); downloads and updates started here
// watch it.
std::atomic<bool>* StopFlag();

// The number of the signal that stopped the run, or 0.
int StopSignal();

}  // namespace marrowleaf::cli

#endif  // MARROWLEAF_CLI_STOP_SIGNAL_H_
