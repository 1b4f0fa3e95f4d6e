// Changing a novel's text file in place of its entries: the hidden files
// beside it while that happens, the rewrite that puts fetched entries in the
// place of failed ones, and cutting back bytes after the last recorded entry.
//
// A rewrite goes through a temporary file: the shelf learns the new places
// (and that a rewrite is pending) in one transaction, then the temporary
// file is renamed into place. After a kill at any moment the next run
// finishes the rename (FinishPendingRewrite) or, when the shelf never
// learned of it, throws the temporary file away.
#ifndef MARROWLEAF_SHELF_TEXT_REWRITE_H_
#define MARROWLEAF_SHELF_TEXT_REWRITE_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "shelf/bookshelf.h"
#include "text/posix_file.h"

namespace marrowleaf {

// Where a rewrite of `output_file` is staged, and where the entries that
// replace failed ones are made first (hidden files beside it).
std::filesystem::path RewriteTempPath(const std::filesystem::path& output_file);
std::filesystem::path EntriesScratchPath(const std::filesystem::path& output_file);

// Puts in place a rewrite the shelf recorded but that was cut short before
// its rename, and removes the hidden files an update cut short left behind.
// The caller holds the novel's lock. False (UTF-8 *error) when the file no
// longer is the one the rewrite started from.
bool FinishPendingRewrite(Bookshelf& shelf, const ShelfNovel& novel, std::string* error);

// Opens `file` for reading and writing and locks it as AppendToFile does,
// making sure the lock is on the file now at that path (a rewrite may have
// replaced it while we waited).
bool OpenLocked(const std::filesystem::path& file, ScopedFd* fd, std::string* error);

// Cuts `file` back to `size` bytes under its lock, if it still has
// `expected` bytes.
bool CutBack(const std::filesystem::path& file, std::uint64_t size, std::uint64_t expected,
             std::string* error);

// A new chapter entry to put in the place of a failed one: its bytes lie in
// the scratch file.
struct Replacement {
  ShelfChapter row;  // the failed entry, as recorded
  std::uint64_t scratch_offset = 0;
  std::uint64_t scratch_length = 0;
};

enum class RewriteOutcome { kDone, kFileChanged, kCannotWrite, kShelfFailed };

// Rewrites the novel's file with each replacement's entry in the place of
// the failed one, every other byte kept and every recorded entry checked
// against its checksum on the way. The shelf learns the new places in one
// transaction before the new file is renamed into place.
RewriteOutcome RewriteFile(Bookshelf& shelf, const ShelfNovel& novel,
                           std::vector<Replacement> replacements,
                           const std::filesystem::path& scratch, std::string* error);

}  // namespace marrowleaf

#endif  // MARROWLEAF_SHELF_TEXT_REWRITE_H_
