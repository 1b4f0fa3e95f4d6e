// Saves a picture of the main window as a user sees it after typing a rule
// set, for the documentation. Run it on a real display (Xvfb will do).
// Usage: take_screenshot OUTPUT.png
#include <QApplication>
#include <QPixmap>
#include <QTimer>
#include <cstdio>

#include "app/main_window.h"
#include "text/gbk.h"

using marrowleaf::MainWindow;
using marrowleaf::RuleField;

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: take_screenshot OUTPUT.png\n");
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
