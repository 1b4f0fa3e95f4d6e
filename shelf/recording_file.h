// RecordingNovelFile: a NovelFile that stores through another one and records
// every stored entry on the bookshelf right after it was appended. Entries
// appended within kRecordInterval of the last record are recorded together,
// in one transaction (a fast site would otherwise pay a transaction per
// page, and rewrite the same last pages of the shelf each time); Close
// records the rest. So after a crash at any moment the file
// holds the recorded entries plus, at its end, the few appended since, which
// an update cuts back (and fetches again).
//
// Each entry is recorded as the inner file reports it (EntryPlace: for an
// EPUB, offset 0 and its chapter document's length and checksum). An entry
// that starts the file afresh (a new download of a book) first forgets the
// records of the entries before it, as the file forgot them. Opening a text
// file first finishes a rewrite an update left pending and starts the records
// afresh when the file is gone or shorter than they say; its device and inode
// are recorded with the first entries.
//
// A shelf that fails (unwritable, full disk) never stops the download: the
// entries still go to the file, recording stops, and shelf_error() says why.
#ifndef MARROWLEAF_SHELF_RECORDING_FILE_H_
#define MARROWLEAF_SHELF_RECORDING_FILE_H_

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "download/novel_file.h"
#include "shelf/bookshelf.h"

namespace marrowleaf {

class RecordingNovelFile : public NovelFile {
 public:
  // `inner` does the storing. `shelf` (may be null or closed: nothing is
  // recorded) must outlive this object. `settings` gives the rule, format
  // and politeness settings written to the novel's row (its id, title, file
  // and counts are ignored).
  RecordingNovelFile(NovelFile& inner, Bookshelf* shelf, ShelfNovel settings);
  // Records what is still waiting.
  ~RecordingNovelFile() override;

  static constexpr std::chrono::milliseconds kRecordInterval{500};

  // For an update that holds the novel's lock already and knows its row:
  // entries are recorded to `novel_id`, no lock is taken and the row is not
  // refreshed.
  void UseNovel(std::int64_t novel_id);

  std::string_view Extension() const override { return inner_.Extension(); }
  // Opens the inner file; then (unless UseNovel was called) takes the
  // novel's lock shared (waiting while an update holds it) and adds or
  // refreshes the novel's row.
  bool Open(const std::filesystem::path& path, const NovelInfo& novel,
            std::string* error) override;
  bool Append(const NovelChapter& chapter, EntryPlace* place, std::string* error) override;
  // Records the entries still waiting, then closes the inner file.
  bool Close(std::string* error) override;
  // Records the entries still waiting now.
  void Flush();

  // Empty while the shelf is being kept; otherwise (UTF-8) why it is not.
  const std::string& shelf_error() const { return shelf_error_; }
  std::int64_t novel_id() const { return novel_id_; }
  int recorded() const { return recorded_; }

 private:
  void ShelfFailed(const std::string& why);

  NovelFile& inner_;
  Bookshelf* shelf_;
  ShelfNovel settings_;
  std::filesystem::path path_;
  std::int64_t novel_id_ = 0;
  bool own_lock_ = true;
  NovelLock lock_;
  std::string shelf_error_;
  int recorded_ = 0;
  const bool text_;                 // a text file, whose entries are byte ranges
  bool identity_recorded_ = false;  // its device and inode are on the shelf
  std::vector<ShelfChapter> waiting_;
  std::chrono::steady_clock::time_point last_record_ = std::chrono::steady_clock::now();
};

}  // namespace marrowleaf

#endif  // MARROWLEAF_SHELF_RECORDING_FILE_H_
