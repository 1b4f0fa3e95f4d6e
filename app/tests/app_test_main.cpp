// Runs the window tests: `app_tests` runs every suite, `app_tests NAME
// [QTest options]` one, `app_tests --list` prints the suites' names, one a
// line (the build makes a ctest entry of each). `app_tests
// --close-during-download ...` is the child process of the closing tests.
#include <curl/curl.h>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/tests/app_test_support.h"
#include "app/translations.h"

namespace marrowleaf::test {
[[noreturn]] void RunCloseDuringDownloadChild(int& argc, char** argv);
}

int main(int argc, char** argv) {
  using marrowleaf::test::AppTestSuites;
  if (argc >= 2 && std::strcmp(argv[1], "--close-during-download") == 0) {
    marrowleaf::test::RunCloseDuringDownloadChild(argc, argv);
  }
  if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
    for (const auto& suite : AppTestSuites()) std::printf("%s\n", suite.name);
    return 0;
  }
  curl_global_init(CURL_GLOBAL_ALL);
  // Downloads record into the bookshelf of the data folder: a fresh one,
  // never the user's.
  QTemporaryDir data_home;
  qputenv("XDG_DATA_HOME", QFile::encodeName(data_home.path()));
  // The window's settings likewise: a fresh configuration folder.
  QTemporaryDir config_home;
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(config_home.path()));
  QApplication app(argc, argv);
  // Qt's own texts as a user sees them: Chinese.
  marrowleaf::InstallQtTranslations();
  const char* only = argc >= 2 && argv[1][0] != '-' ? argv[1] : nullptr;
  std::vector<char*> args = {argv[0]};
  for (int i = only ? 2 : 1; i < argc; ++i) args.push_back(argv[i]);
  int failed = 0;
  bool found = false;
  for (const auto& suite : AppTestSuites()) {
    if (only && std::strcmp(only, suite.name) != 0) continue;
    found = true;
    std::unique_ptr<QObject> tests = suite.make();
    failed += QTest::qExec(tests.get(), static_cast<int>(args.size()), args.data()) != 0;
  }
  if (!found) {
    std::fprintf(stderr, "app_tests: no suite named %s\n", only);
    failed = 1;
  }
  // Downloads a test started may still be running on detached threads.
  data_home.remove();
  config_home.remove();
  std::fflush(nullptr);
  std::_Exit(failed == 0 ? 0 : 1);
}
