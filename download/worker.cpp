// Placeholder until the download worker lands.
#include "download/worker.h"

namespace marrowleaf {
WorkerResult DownloadWorker(RuleFieldSource&, StatusSink&, const WorkerOptions&) {
  return {};
}
}  // namespace marrowleaf
