// The plain download recorded on the bookshelf, and the novel files the
// shelf makes for a novel's format.
#ifndef MARROWLEAF_SHELF_RECORDED_DOWNLOAD_H_
#define MARROWLEAF_SHELF_RECORDED_DOWNLOAD_H_

#include <functional>
#include <memory>
#include <string>

#include "download/novel_file.h"
#include "download/output_format.h"
#include "download/page_fetcher.h"
#include "download/worker.h"
#include "shelf/bookshelf.h"

namespace marrowleaf {

// Makes an empty NovelFile of a format ("txt", ...), or null for a format it
// does not know.
using NovelFileFactory =
    std::function<std::unique_ptr<NovelFile>(const std::string& format, NovelFileMode mode)>;

// Every format of download/output_format.h, by its name.
std::unique_ptr<NovelFile> MakeShelfNovelFile(const std::string& format, NovelFileMode mode);

// A plain download (DownloadWorker, unchanged in what it writes) that
// records every entry on `shelf` (may be null or closed: a plain download).
// `settings` gives the rule, format and politeness settings to remember.
// The novel's catalog lock is held shared from before the catalog is
// fetched, so an update of the novel waits until the download is over.
// *shelf_error (UTF-8, may be null) is set when the shelf could not be kept
// up to date; the download goes on regardless.
WorkerResult RecordedDownload(RuleFieldSource& fields, StatusSink& status,
                              const WorkerOptions& options, PageFetcher& fetcher,
                              NovelFile& file, Bookshelf* shelf, const ShelfNovel& settings,
                              std::string* shelf_error);

}  // namespace marrowleaf

#endif  // MARROWLEAF_SHELF_RECORDED_DOWNLOAD_H_
