#include "app/application.h"

#include <curl/curl.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "app/main_window.h"
#include "app/translations.h"
#include "download/output_file.h"
#include "text/process_memory.h"

namespace marrowleaf {

void RunApplication(int& argc, char** argv, const std::function<void(MainWindow&)>& shown) {
  ReturnLargeBlocksWhenFreed();
  // Before any thread exists: libcurl's global set-up is not thread-safe.
  curl_global_init(CURL_GLOBAL_ALL);
  QApplication app(argc, argv);
  InstallQtTranslations();
  MainWindow window;
  window.show();
  if (shown) shown(window);
  app.exec();
  // Downloads may still be running and calling into the window. Running
  // destructors now would pull the window out from under them, so the
  // process ends here, with its output flushed.
  // An entry being appended is finished first, so the file holds whole
  // entries only.
  HoldAppendsForExit();
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace marrowleaf
