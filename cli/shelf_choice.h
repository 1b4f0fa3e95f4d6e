// Which bookshelf the command line uses, opening it, and the command that
// goes on with a novel on it.
#ifndef MARROWLEAF_CLI_SHELF_CHOICE_H_
#define MARROWLEAF_CLI_SHELF_CHOICE_H_

#include <filesystem>
#include <memory>
#include <string>

#include "shelf/bookshelf.h"

namespace marrowleaf::cli {

// Where the shelf is, chosen by --bookshelf FILE / --no-bookshelf.
struct ShelfChoice {
  bool enabled = true;
  std::filesystem::path file;  // empty: Bookshelf::DefaultPath()
};

// Opens the chosen shelf; notices (moved aside, unusable) go to stderr.
// Null when the shelf is off or cannot be used.
std::unique_ptr<Bookshelf> OpenShelf(const ShelfChoice& choice);

// The shell command that resumes or updates `output_file` (with the shelf's
// --bookshelf when it is not the default one), its paths quoted.
std::string ResumeCommand(const std::filesystem::path& output_file, const ShelfChoice& choice);

}  // namespace marrowleaf::cli

#endif  // MARROWLEAF_CLI_SHELF_CHOICE_H_
