// Shows the main window as a user sees it after a download with a rule set
// typed in, for the documentation, and saves a picture of its client area.
// Run it on a real display (Xvfb will do). With --stay SECONDS it saves
// nothing and stays open that long, for a picture of the whole window with
// its frame taken from outside (scripts/screenshot).
// Usage: take_screenshot OUTPUT.png | take_screenshot --stay SECONDS
#include <QApplication>
#include <QPixmap>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "app/main_window.h"
#include "text/gbk.h"

using marrowleaf::MainWindow;
using marrowleaf::RuleField;

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  bool stay = argc == 3 && std::string_view(argv[1]) == "--stay";
  if (argc != 2 && !stay) {
    std::fprintf(stderr, "usage: take_screenshot OUTPUT.png | take_screenshot --stay SECONDS\n");
    return 2;
  }
  MainWindow window;
  const std::pair<RuleField, const char*> sample[] = {
      {RuleField::CatalogAddress, "https://www.example.com/book/12/"},
      {RuleField::CatalogHead, "<div id=\"list\">"},
      {RuleField::CatalogTail, "</div>"},
      {RuleField::LinkPattern, "href=\"/book/12/\\d+\\.html\""},
      {RuleField::TitleHead, "<h1>"},
      {RuleField::TitleTail, "</h1>"},
      {RuleField::ContentHead, "<div id=\"content\">"},
      {RuleField::ContentTail, "</div>\n<!-- 正文结束 -->"},
  };
  for (const auto& [field, text] : sample) {
    window.SetFieldText(field, marrowleaf::Utf8ToGbk(text));
  }
  window.show();
  window.ShowCatalog(120);
  window.ShowChapter(120, 120, QString::fromUtf8("第120章 风雪夜归人"), false);
  window.SetStatus(QString::fromUtf8("完毕"));
  window.ShowWritten(MainWindow::Written::kNovel, "/home/reader/桌面/示例小说.txt");
  if (stay) {
    QTimer::singleShot(std::atoi(argv[2]) * 1000, &app, &QApplication::quit);
    return app.exec();
  }
  QString output = QString::fromLocal8Bit(argv[1]);
  int result = 1;
  QTimer::singleShot(800, &window, [&] {
    result = window.grab().save(output, "PNG") ? 0 : 1;
    if (result != 0) std::fprintf(stderr, "take_screenshot: cannot write %s\n", argv[1]);
    app.quit();
  });
  app.exec();
  return result;
}
