/*
 * Opens the bookshelf the command line chose and builds the update command that resumes a novel on
 * it. OpenShelf prints any notice from opening even when opening succeeds. It returns null both
 * when the shelf is turned off and when it cannot be opened.
 */
#include "cli/shelf_choice.h"

#include "cli/terminal_text.h"
#include "cli/usage.h"

namespace marrowleaf::cli {

std::unique_ptr<Bookshelf> OpenShelf(const ShelfChoice& choice) {
  if (!choice.enabled) return nullptr;
  auto shelf = std::make_unique<Bookshelf>();
  std::string notice;
  bool open = shelf->Open(choice.file.empty() ? Bookshelf::DefaultPath() : choice.file, &notice);
  if (!notice.empty()) PrintError("marrowleaf-cli", notice);
  if (!open) return nullptr;
  return shelf;
}

std::string ResumeCommand(const std::filesystem::path& output_file, const ShelfChoice& choice) {
  std::string command = "marrowleaf-cli update";
  if (!choice.file.empty()) {
    // Paths are made absolute so the command works from any folder; the default shelf needs no
    // --bookshelf.
    command += " --bookshelf " + ShellQuote(std::filesystem::absolute(choice.file).string());
  }
  return command + " " + ShellQuote(std::filesystem::absolute(output_file).string());
}

}  // namespace marrowleaf::cli
