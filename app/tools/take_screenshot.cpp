// Shows the main window as a user sees it after a download with a rule set
// typed in, for the documentation, and saves a picture of its client area.
// Run it on a real display (Xvfb will do). With --stay SECONDS it saves
// nothing and stays open that long, for a picture of the whole window with
// its frame taken from outside (scripts/screenshot). With a rule file and
// "report" or "shelf" it loads the rule into the boxes and presses 检查规则
// or 书架, so that the report window (checking the rule's site for real) or
// the bookshelf window (the bookshelf of $XDG_DATA_HOME) opens beside it.
// Usage: take_screenshot OUTPUT.png
//        take_screenshot --stay SECONDS [RULEFILE report|shelf]
#include <QApplication>
#include <QPixmap>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "app/main_window.h"
#include "rules/rule_files.h"
#include "text/gbk.h"

using marrowleaf::MainWindow;
using marrowleaf::RuleField;

namespace {

// Loads the rule file into the boxes and presses 检查规则 or 书架.
bool OpenBeside(MainWindow& window, const char* rule_file, std::string_view which) {
  marrowleaf::NovelRule rule;
  std::string error;
  if (!marrowleaf::LoadRuleFile(rule_file, &rule, &error)) {
    std::fprintf(stderr, "take_screenshot: %s\n", error.c_str());
    return false;
  }
  for (int f = 0; f < marrowleaf::kRuleFieldCount; ++f) {
    auto field = static_cast<RuleField>(f);
    window.SetFieldText(field, rule.Field(field));
  }
  window.show();
  if (which == "report") {
    window.CheckRuleFields();
  } else if (which == "shelf") {
    window.ShowBookshelf();
  } else {
    std::fprintf(stderr, "take_screenshot: report or shelf, not %s\n", which.data());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  bool stay = (argc == 3 || argc == 5) && std::string_view(argv[1]) == "--stay";
  if (argc != 2 && !stay) {
    std::fprintf(stderr,
                 "usage: take_screenshot OUTPUT.png | "
                 "take_screenshot --stay SECONDS [RULEFILE report|shelf]\n");
    return 2;
  }
  MainWindow window;
  if (argc == 5) {
    if (!OpenBeside(window, argv[3], argv[4])) return 2;
    QTimer::singleShot(std::atoi(argv[2]) * 1000, &app, &QApplication::quit);
    return app.exec();
  }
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
