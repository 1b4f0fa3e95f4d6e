#include <curl/curl.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

int main(int argc, char** argv) {
  // Downloads record into a bookshelf in the data folder: keep the tests'
  // (and the programs they run) out of the user's own.
  std::string data =
      (std::filesystem::temp_directory_path() / "marrowleaf-test-data-XXXXXX").string();
  bool own_data = ::mkdtemp(data.data()) != nullptr;
  if (own_data) ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  curl_global_init(CURL_GLOBAL_ALL);
  ::testing::InitGoogleTest(&argc, argv);
  int result = RUN_ALL_TESTS();
  curl_global_cleanup();
  std::error_code ignored;
  if (own_data) std::filesystem::remove_all(data, ignored);
  return result;
}
