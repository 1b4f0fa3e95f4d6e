/*
 * Implements the shared helpers: GbkFrom calls the program's own UTF-8 to GBK conversion,
 * DefaultRequestHeaders joins the header constants in send order without the POST-only form type,
 * ScopedEnv saves and restores one environment variable, and the real-page lookups check the
 * configured folder at run time.
 */
#include "tests/support/test_support.h"

#include <cstdlib>
#include <filesystem>

#include "text/gbk.h"

namespace marrowleaf::test {

std::string GbkFrom(std::string_view utf8) { return Utf8ToGbk(utf8); }

std::string DefaultRequestHeaders() {
  return std::string(kUserAgentLine) + kAcceptLine + kAcceptEncodingLine + kAcceptLanguageLine +
         kCacheControlLine;
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  // old_ stays empty for an unset variable, so the destructor unsets it rather than setting it
  // empty.
  if (const char* old = std::getenv(name)) old_ = old;
  if (value != nullptr) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

std::string RealworldDir() {
  std::error_code error;
  // The error_code overload makes a missing or unreadable folder give "" instead of throwing.
  return std::filesystem::is_directory(MARROWLEAF_REALWORLD_DIR, error)
             ? MARROWLEAF_REALWORLD_DIR
             : "";
}

std::string Realworld3Dir() {
  std::error_code error;
  std::filesystem::path folder = std::filesystem::path(MARROWLEAF_REALWORLD_DIR).lexically_normal();
  // Example: "/pages/realworld/" normalizes with an empty filename, becomes "/pages/realworld",
  // and the result is "/pages/realworld3".
  if (folder.filename().empty()) folder = folder.parent_path();  // a trailing "/"
  folder = folder.parent_path() / "realworld3";
  return std::filesystem::is_directory(folder, error) ? folder.string() : "";
}

std::string RealworldMissing() {
  // Literal concatenation: the macro must expand to a string literal.
  return "the saved real pages are not at " MARROWLEAF_REALWORLD_DIR
         " (configure with -DMARROWLEAF_REALWORLD_DIR=<folder> to use them)";
}

}  // namespace marrowleaf::test
