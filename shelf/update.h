// Keeping a novel on the shelf up to date.
//
// An update fetches the catalog again and appends only the chapters whose
// addresses are not on the shelf yet, numbered after the last one; chapters
// that failed before are fetched again and their empty entries replaced in
// place (the file rewritten through a temporary file and a rename, every
// other byte kept). Before that it brings file and shelf to agree: a rewrite
// cut short is finished, a trailing entry that was appended but not recorded
// is cut back. A file that was changed, moved or deleted since is not
// touched unless forced.
//
// An EPUB is written anew instead (download/epub_store.h): the chapters it
// keeps are read from the book itself, new chapters are stored under numbers
// after the last, a chapter fetched again replaces its document, chapters
// the shelf never recorded (a download cut short) are left out, and the book
// is written once, through a temporary file and a rename. A first download
// cut short goes on from the chapters it spooled. A book that is gone is not
// written again unless forced (then the novel is downloaded anew).
//
// Progress goes to the StatusSink as in a download: OnCatalog(count of
// chapters to fetch), then OnChapter for each, with `number` the chapter's
// number and `total` the novel's last chapter number after the update.
#ifndef MARROWLEAF_SHELF_UPDATE_H_
#define MARROWLEAF_SHELF_UPDATE_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "download/novel_rule.h"
#include "download/page_fetcher.h"
#include "download/worker.h"
#include "shelf/bookshelf.h"
#include "shelf/recorded_download.h"

namespace marrowleaf {

struct UpdateOptions {
  // Every fetch: time-out (0: the default), a page's cap (0: the default)
  // and the pauses before a page is tried again.
  int timeout_seconds = 0;
  std::size_t max_page_bytes = 0;
  std::chrono::milliseconds first_retry_pause{1000};
  std::chrono::milliseconds later_retry_pause{3000};
  // When set, the update ends after the chapter in hand.
  const std::atomic<bool>* stop = nullptr;
  // Unset: the novel's remembered settings. Set: used and remembered.
  std::optional<int> delay_ms;
  std::optional<int> retries;
  std::optional<int> parallel;  // pages fetched at once (1-16)
  // A changed or moved file: append the new chapters anyway (nothing is
  // replaced or cut). A deleted file: download the novel anew. Never a write
  // through a link put in the file's place.
  bool force = false;
  // Another process works on the novel: wait for it instead of saying busy.
  bool wait_if_busy = false;
  NovelFileFactory make_file = MakeShelfNovelFile;
};

struct UpdateResult {
  enum class Outcome {
    kDone,            // everything fetched (also when nothing was new)
    kSomeFailed,      // some chapters failed (again)
    kStopped,         // stopped by the stop flag
    kNoNovel,         // no such novel on the shelf
    kBusy,            // another process works on the novel
    kFileChanged,     // the file differs from what the shelf recorded
    kFileMissing,     // the file was deleted or moved
    kUnsupportedFormat,
    kCatalogFailed,
    kNoLinks,
    kExpressionFailed,
    kCannotWrite,     // the file could not be written or rewritten
    kShelfFailed,     // the shelf could not be read or written
  };
  Outcome outcome = Outcome::kDone;
  int new_chapters = 0;  // new chapters found in the catalog
  int appended = 0;      // of them, entries written
  int retried = 0;       // chapters that had failed, tried again
  int repaired = 0;      // of them, fetched now and replaced in place
  int failed = 0;        // chapters that failed in this run
  // Bytes of unrecorded trailing entries removed (of an EPUB: of chapter
  // documents no record names).
  std::uint64_t cut_back = 0;
  std::filesystem::path output_file;
  std::string status;   // GBK: the final status text (also sent to SetStatus)
  std::string message;  // UTF-8: what a refusal or shelf failure means, and what to do
};

// Updates the novel `novel_id` through `fetcher` (used as given: no pause is
// added). Holds the novel's lock for the whole run.
UpdateResult UpdateNovel(Bookshelf& shelf, std::int64_t novel_id, StatusSink& status,
                         const UpdateOptions& options, PageFetcher& fetcher);

// The same over the network, with the novel's (or the given) pause between
// requests (PoliteFetcher).
UpdateResult UpdateNovel(Bookshelf& shelf, std::int64_t novel_id, StatusSink& status,
                         const UpdateOptions& options);

// `update RULEFILE` for a novel not on the shelf: its catalog is read
// (under the novel's catalog lock) to name its file in `folder`. No file
// there: the novel is added and downloaded whole, as a plain download
// writes it. A file there already (the shelf lost, or a download from
// before the shelf): it is adopted when its entries are the catalog's first
// chapters in order (they are recorded, then only the chapters after them
// are appended); otherwise it is left alone and the update refuses.
// `settings` gives the rule, format and politeness settings to remember.
UpdateResult UpdateNewNovel(Bookshelf& shelf, const ShelfNovel& settings,
                            const std::filesystem::path& folder, StatusSink& status,
                            const UpdateOptions& options, PageFetcher& fetcher);
UpdateResult UpdateNewNovel(Bookshelf& shelf, const ShelfNovel& settings,
                            const std::filesystem::path& folder, StatusSink& status,
                            const UpdateOptions& options);

}  // namespace marrowleaf

#endif  // MARROWLEAF_SHELF_UPDATE_H_
