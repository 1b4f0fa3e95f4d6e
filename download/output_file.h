// The novel's output file: its name, taken from the catalog page, and the
// locked appending of one chapter entry at a time.
#ifndef MARROWLEAF_DOWNLOAD_OUTPUT_FILE_H_
#define MARROWLEAF_DOWNLOAD_OUTPUT_FILE_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace marrowleaf {

// The text of the first title element of a page (GBK): from "<title" in any
// letter case, with or without attributes, to the next "</title" in any
// case; surrounding spaces (ASCII and full-width), tabs and line breaks
// trimmed. Empty when the page has none.
std::string CatalogTitle(std::string_view page);

// The output file's name, in UTF-8 and ending in ".txt", for a catalog title
// (GBK). "/" and control characters become "_". An empty title gives host
// and path of the catalog address with "/" turned into "_" and trailing "_"
// removed. The name is cut at a whole character so that it fits in 255
// bytes.
std::string OutputFileName(std::string_view gbkTitle,
                           std::string_view catalogAddress,
                           std::string_view extension = ".txt");

// Appends `bytes` to `file` (created with mode 0644 when missing, never
// truncated) under an exclusive lock, waiting while another writer holds
// it, so entries of concurrent runs never interleave. On failure nothing of
// `bytes` stays in the file, false is returned and *error (may be null)
// says why, in UTF-8. On success *offset (may be null) is where the bytes
// start in the file.
bool AppendToFile(const std::filesystem::path& file, std::string_view bytes,
                  std::string* error = nullptr, std::uint64_t* offset = nullptr);

// Whether novels can be written into `folder` (empty: the current one): it
// exists, is a folder and may be written. On false, *error (may be null)
// says why, in UTF-8, naming the folder.
bool CheckOutputFolder(const std::filesystem::path& folder, std::string* error);

// Whether entries can be appended at `file`: its folder exists, is a folder
// and may be written, and the name is a regular file or absent (never a
// FIFO, device or folder). On false, *error (may be null) says why, in
// UTF-8, naming the folder or file. A check ahead of the download, so a
// site is not fetched for nothing; AppendToFile checks again.
bool CheckOutputPlace(const std::filesystem::path& file, std::string* error);

// For a process about to end without unwinding (the window's exit): waits
// until every append in progress has written its whole entry, and keeps
// later appends from starting. Never released.
//
// This cannot deadlock because an append calls out to nothing (no status,
// no window, no callback) while it holds its share of the exit guard, so
// the thread that ends the process never waits on a thread that waits on it.
// The guard prefers readers on glibc: exit may wait for a moment with no
// append in flight.
void HoldAppendsForExit();

}  // namespace marrowleaf

#endif  // MARROWLEAF_DOWNLOAD_OUTPUT_FILE_H_
