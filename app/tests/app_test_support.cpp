/*
 * Backs the window tests with four pieces. A registry collects each suite as its file's static
 * object is built. GBK and file-reading helpers compare results with files. NovelSite answers
 * catalog and chapter requests, and a chapter can be held on a condition variable until released,
 * or made to fail. Helpers put a SiteRule into a MainWindow either by simulated typing, with ASCII
 * as key presses and other text as input-method commits, or by setting the fields directly.
 */
#include "app/tests/app_test_support.h"

#include <QApplication>
#include <QFile>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include "app/gbk_text.h"
#include "text/gbk.h"

namespace marrowleaf::test {

// A function-local static, so registrations made by other files' static objects find the vector
// already built, whatever order those files initialize in.
std::vector<AppTestSuite>& AppTestSuites() {
  static std::vector<AppTestSuite> suites;
  return suites;
}

QByteArray GbkBytes(std::string_view utf8) {
  std::string gbk = GbkFrom(utf8);
  return QByteArray(gbk.data(), static_cast<qsizetype>(gbk.size()));
}

QByteArray ReadAll(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

// server_ is declared last, so the mutex, condition variable and counters that the handler reaches
// through this are built before the server can answer.
NovelSite::NovelSite(int chapters, bool long_texts, const std::string& address)
    : chapters_(chapters),
      long_texts_(long_texts),
      server_(std::make_unique<TestServer>(
          SiteHandler([this](const HttpRequest& request) { return Route(request); }), 0,
          address)) {}

// Release first wakes any Route call blocked on a held chapter, so no handler is left waiting on
// released_ when the server goes away.
NovelSite::~NovelSite() {
  Release();
  server_.reset();
}

void NovelSite::HoldChapter(int n) {
  std::lock_guard<std::mutex> lock(mutex_);
  held_ = n;
}

void NovelSite::Release() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = 0;
  }
  // Notified outside the lock. With held_ at 0, every waiter's test held_ != n holds, since
  // chapter numbers start at 1.
  released_.notify_all();
}

int NovelSite::RequestCount(const std::string& target) const {
  int count = 0;
  for (const HttpRequest& request : server_->Requests()) count += request.target == target;
  return count;
}

// For n = 2: 第2章 标题2, a blank line, 正文2。 and a blank line, all with CR LF, in GBK.
QByteArray NovelSite::Entry(int n, bool subtitle) {
  std::string number = std::to_string(n);
  std::string title = (subtitle ? "副题" : "标题") + number;
  return GbkBytes("第" + number + "章 " + title + "\r\n\r\n正文" + number + "。\r\n\r\n");
}

QByteArray NovelSite::Entries(int first, int last) {
  QByteArray all;
  for (int n = first; n <= last; ++n) all += Entry(n);
  return all;
}

std::optional<Response> NovelSite::Route(const HttpRequest& request) {
  const std::string head =
      "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=gbk\">";
  if (request.target == "/book/1/") {
    std::string page = head + "<title>" + std::string(kTitle) +
                       "</title></head>\r\n<body><div id=\"list\">\r\n";
    for (int n = 1; n <= chapters_; ++n) {
      std::string number = std::to_string(n);
      std::string shown = long_texts_ ? "第" + number + "章 标题" + number : "第" + number + "章";
      page += "<dd><a href=\"/book/1/" + number + ".html\">" + shown + "</a></dd>\r\n";
    }
    page += "</div></body></html>";
    return Response{200, "OK", "Content-Type: text/html\r\n", GbkFrom(page)};
  }
  for (int n = 1; n <= chapters_; ++n) {
    std::string number = std::to_string(n);
    if (request.target != "/book/1/" + number + ".html") continue;
    // A failing chapter is answered before the hold, so it never waits. Its nullopt is the same
    // not-found reply as for any unknown target.
    if (n == failing_) return std::nullopt;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // Blocks this request until the held chapter is another one. The predicate also guards
      // against spurious wake-ups.
      released_.wait(lock, [&] { return held_ != n; });
    }
    std::string more;
    if (long_texts_) {
      for (int line = 0; line < 12; ++line) {
        more += "<br />\r\n第" + number + "章第" + std::to_string(line + 1) +
                "段，夜行舟过寒霜灯下，梦里歌声远，剑影星河云风雪。";
      }
    }
    std::string heading = long_texts_ ? "<h1>第" + number + "章 标题" + number + "</h1>"
                                      : "<h1>标题" + number + "</h1><h2>副题" + number + "</h2>";
    std::string page = head + "<title>章节" + number + "</title></head>\r\n<body>" + heading +
                       "\r\n<div id=\"content\">\r\n正文" + number + "。" + more +
                       "</div>\r\n</body></html>";
    return Response{200, "OK", "Content-Type: text/html\r\n", GbkFrom(page)};
  }
  return std::nullopt;
}

namespace {

// ASCII goes in as key presses, a line break as Return, anything else as
// text committed by an input method, the way Chinese is typed.
void TypeText(QWidget* box, const std::string& utf8) {
  QString text = QString::fromUtf8(utf8);
  qsizetype i = 0;
  while (i < text.size()) {
    if (text[i] == u'\n') {
      QTest::keyClick(box, Qt::Key_Return);
      ++i;
      continue;
    }
    // Splits the text into runs that are all ASCII or all not, cut at each line break. "ab中\n"
    // goes in as key presses for ab, a committed 中, then Return.
    bool ascii = text[i].unicode() < 0x80;
    qsizetype end = i;
    while (end < text.size() && text[end] != u'\n' && (text[end].unicode() < 0x80) == ascii) ++end;
    QString run = text.mid(i, end - i);
    if (ascii) {
      QTest::keyClicks(box, run);
    } else {
      QInputMethodEvent event;
      event.setCommitString(run);
      QApplication::sendEvent(box, &event);
    }
    i = end;
  }
}

}  // namespace

void Retype(QWidget* box, const QString& text) {
  if (auto* line = qobject_cast<QLineEdit*>(box)) line->clear();
  if (auto* plain = qobject_cast<QPlainTextEdit*>(box)) plain->clear();
  TypeText(box, text.toStdString());
}

void TypeRule(MainWindow& window, const SiteRule& rule) {
  TypeText(window.目录地址_编辑框, rule.address);
  TypeText(window.目录页_编辑框头, rule.catalogHead);
  TypeText(window.目录页_编辑框尾, rule.catalogTail);
  TypeText(window.正则_编辑框, rule.linkPattern);
  TypeText(window.标题_编辑框头, rule.titleHead);
  TypeText(window.标题_编辑框尾, rule.titleTail);
  TypeText(window.内容_编辑框头, rule.contentHead);
  TypeText(window.内容_编辑框尾, rule.contentTail);
}

void SetRule(MainWindow& window, const SiteRule& rule) {
  // Listed in RuleField order, which the cast in the loop relies on to pair each text with its
  // box.
  const std::string* texts[] = {&rule.address,     &rule.catalogHead, &rule.catalogTail,
                                &rule.linkPattern, &rule.titleHead,   &rule.titleTail,
                                &rule.contentHead, &rule.contentTail};
  for (int i = 0; i < kRuleFieldCount; ++i) {
    std::string text = *texts[i];
    // Resuming at at + 2 skips the CR LF just written, so "a\nb" becomes "a\r\nb" and its line
    // break is not found again.
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2)) {
      text.replace(at, 1, "\r\n");
    }
    window.SetFieldText(static_cast<RuleField>(i), GbkFrom(text));
  }
}

}  // namespace marrowleaf::test
