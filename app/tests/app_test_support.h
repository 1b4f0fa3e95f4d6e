// Shared pieces of the window tests: the suite registry, a small novel site
// on a loopback server, and helpers for GBK bytes and files.
#ifndef MARROWLEAF_APP_TESTS_APP_TEST_SUPPORT_H_
#define MARROWLEAF_APP_TESTS_APP_TEST_SUPPORT_H_

#include <QByteArray>
#include <QObject>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/main_window.h"
#include "tests/support/test_server.h"
#include "tests/support/test_support.h"

namespace marrowleaf::test {

// Test classes register themselves under a short name; `app_tests NAME`
// runs one of them, `app_tests` all.
struct AppTestSuite {
  const char* name;
  std::function<std::unique_ptr<QObject>()> make;
};
std::vector<AppTestSuite>& AppTestSuites();
struct RegisterAppTestSuite {
  RegisterAppTestSuite(const char* name, std::function<std::unique_ptr<QObject>()> make) {
    AppTestSuites().push_back({name, std::move(make)});
  }
};
#define MARROWLEAF_APP_TEST_SUITE(name, Class) \
  static ::marrowleaf::test::RegisterAppTestSuite register_##Class( \
      name, [] { return std::make_unique<Class>(); })

// GBK bytes as a QByteArray, for comparing with file contents.
QByteArray GbkBytes(std::string_view utf8);
// The whole file, or an empty array when it cannot be read.
QByteArray ReadAll(const QString& path);

// A novel of `chapters` chapters, served on 127.0.0.1 as GBK pages:
//   /book/1/            catalog, title 测试小说, links inside <div id="list">
//   /book/1/N.html      chapter N: <h1>标题N</h1><h2>副题N</h2>, CR LF, then
//                       <div id="content">, CR LF, 正文N。</div>
// One chapter can be held back until Release(). With `long_texts`, each
// chapter's text goes on after 正文N。 with a few hundred characters more, the
// title is <h1>第N章 标题N</h1> alone and the catalog's links show it, as on
// real sites (Entry() then no longer describes the entries).
class NovelSite {
 public:
  // Served on `address` (another loopback address is another site).
  explicit NovelSite(int chapters, bool long_texts = false,
                     const std::string& address = "127.0.0.1");
  ~NovelSite();

  static constexpr std::string_view kTitle = "测试小说";  // UTF-8

  std::string CatalogUrl() const { return server_->Url("/book/1/"); }
  // The reply to chapter `n` waits until Release() (or the site's end).
  void HoldChapter(int n);
  // The catalog lists `chapters` from now on (a novel that grows).
  void SetChapters(int chapters) { chapters_ = chapters; }
  void Release();
  // Chapter `n` is not found (404) from now on.
  void FailChapter(int n) { failing_ = n; }
  // How many requests for `target` ("/book/1/2.html") have come in.
  int RequestCount(const std::string& target) const;

  // GBK entry of chapter n as the file should hold it, with the <h1> title,
  // or with the <h2> title when `subtitle`.
  static QByteArray Entry(int n, bool subtitle = false);
  // Entries first..last, one after another.
  static QByteArray Entries(int first, int last);

 private:
  std::optional<Response> Route(const HttpRequest& request);

  std::atomic<int> chapters_;
  std::atomic<int> failing_{0};
  bool long_texts_;
  mutable std::mutex mutex_;
  std::condition_variable released_;
  int held_ = 0;
  std::unique_ptr<TestServer> server_;
};

// The rule for NovelSite, field by field (UTF-8); the content head ends in
// a line break.
struct SiteRule {
  std::string address;
  std::string catalogHead = "<div id=\"list\">";
  std::string catalogTail = "</div>";
  std::string linkPattern = "href=\"/book/1/\\d+\\.html\"";
  std::string titleHead = "<h1>";
  std::string titleTail = "</h1>";
  std::string contentHead = "<div id=\"content\">\n";
  std::string contentTail = "</div>";
};

// Types the rule into the window's boxes with key presses (Return for a
// line break).
void TypeRule(MainWindow& window, const SiteRule& rule);
// Sets the boxes directly.
void SetRule(MainWindow& window, const SiteRule& rule);

// Replaces the text of a box by typing.
void Retype(QWidget* box, const QString& text);

}  // namespace marrowleaf::test

#endif  // MARROWLEAF_APP_TESTS_APP_TEST_SUPPORT_H_
