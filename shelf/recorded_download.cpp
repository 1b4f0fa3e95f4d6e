/*
 * Runs a plain download through a RecordingNovelFile so its entries are recorded on the shelf,
 * under the novel's catalog lock taken shared. It also maps output format names to novel files.
 */
#include "shelf/recorded_download.h"

#include "shelf/recording_file.h"
#include "web/url.h"

namespace marrowleaf {

std::unique_ptr<NovelFile> MakeShelfNovelFile(const std::string& format, NovelFileMode mode) {
  std::optional<OutputFormat> known = ParseOutputFormat(format);
  // An unknown format name gives null.
  if (!known) return nullptr;
  return MakeNovelFile(*known, mode);
}

WorkerResult RecordedDownload(RuleFieldSource& fields, StatusSink& status,
                              const WorkerOptions& options, PageFetcher& fetcher,
                              NovelFile& file, Bookshelf* shelf, const ShelfNovel& settings,
                              std::string* shelf_error) {
  NovelLock catalog_lock;
  std::string lock_error;
  // If the shelf is usable but the lock cannot be had, the shelf is dropped and the download runs
  // plain.
  if (shelf != nullptr && shelf->is_open() &&
      catalog_lock.LockCatalog(shelf->path(),
                               TrimAddress(fields.ReadField(RuleField::CatalogAddress)),
                               /*wait=*/true, &lock_error,
                               /*shared=*/true) != NovelLock::Result::kLocked) {
    shelf = nullptr;
  }
  RecordingNovelFile recorder(file, shelf, settings);
  WorkerResult result = DownloadWorker(fields, status, options, fetcher, recorder);
  if (shelf_error != nullptr) {
    *shelf_error = lock_error.empty() ? recorder.shelf_error() : lock_error;
  }
  return result;
}

}  // namespace marrowleaf
