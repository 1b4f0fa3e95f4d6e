// The 书架 window over a real shelf file and a loopback novel site.
#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <chrono>
#include <thread>

#include "app/bookshelf_window.h"
#include "app/paths.h"
#include "app/tests/app_test_support.h"
#include "download/worker.h"
#include "shelf/update.h"
#include "text/gbk.h"
#include "tests/support/scoped_temp_dir.h"

namespace marrowleaf::test {

using namespace Qt::Literals::StringLiterals;

namespace {

// Builds the rule as NovelRule fields. Each LF becomes CR LF before the GBK conversion, so the
// content head "<div id=\"content\">\n" matches the CR LF the site sends after that tag.
NovelRule RuleOf(const SiteRule& site) {
  auto gbk = [](std::string utf8) {
    std::string crlf;
    for (char c : utf8) {
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    return GbkFrom(crlf);
  };
  NovelRule rule;
  rule.CatalogAddress = gbk(site.address);
  rule.CatalogHead = gbk(site.catalogHead);
  rule.CatalogTail = gbk(site.catalogTail);
  rule.LinkPattern = gbk(site.linkPattern);
  rule.TitleHead = gbk(site.titleHead);
  rule.TitleTail = gbk(site.titleTail);
  rule.ContentHead = gbk(site.contentHead);
  rule.ContentTail = gbk(site.contentTail);
  return rule;
}

// Stops the download after chapter `last`.
class StopAfter : public StatusSink {
 public:
  // Raises the stop flag once a chapter numbered last or higher is reported. DownloadPart then
  // expects exactly `last` chapters written, for example 2 of a 5-chapter site.
  StopAfter(int last, std::atomic<bool>* stop) : last_(last), stop_(stop) {}
  void SetStatus(const std::string&) override {}
  void OnChapter(const ChapterProgress& progress) override {
    if (progress.number >= last_) *stop_ = true;
  }

 private:
  int last_;
  std::atomic<bool>* stop_;
};

}  // namespace

// All tests share dir_, which holds the shelf file and, by default, the novel file. init empties
// it before each test function.
class BookshelfWindowTest : public QObject {
  Q_OBJECT

 private:
  // Downloads the first `chapters` of `site` into `folder` (the test's
  // folder when empty), recorded on the shelf.
  void DownloadPart(NovelSite& site, int chapters, const std::filesystem::path& folder = {}) {
    Bookshelf shelf;
    QVERIFY(shelf.Open(shelf_file(), nullptr));
    SiteRule site_rule;
    site_rule.address = site.CatalogUrl();
    NovelRule rule = RuleOf(site_rule);
    FixedRuleSource fields(rule);
    std::atomic<bool> stop{false};
    StopAfter status(chapters, &stop);
    WorkerOptions options;
    // The default folder is the test's dir_, where novel_file() looks for 测试小说.txt.
    options.outputFolder = folder.empty() ? dir_.path() : folder;
    options.stop = &stop;
    WebPageFetcher fetcher({});
    TextNovelFile file;
    ShelfNovel settings;
    settings.rule = rule;
    std::string error;
    WorkerResult result =
        RecordedDownload(fields, status, options, fetcher, file, &shelf, settings, &error);
    QCOMPARE(QString::fromStdString(error), QString());
    QCOMPARE(result.writtenChapters, chapters);
  }
  std::filesystem::path shelf_file() const { return dir_ / "bookshelf.sqlite3"; }
  QString novel_file() const { return FromPath(dir_.path()) + u"/测试小说.txt"_s; }

  ScopedTempDir dir_;

 private slots:
  // Qt Test runs init before each test function. The entries are removed but the folder is kept,
  // and removal errors are ignored.
  void init() {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      std::filesystem::remove_all(entry.path(), ignored);
    }
  }

  void listsNovelsAndUpdatesTheSelectedOne() {
    NovelSite site(5);
    // Two of five chapters are on the shelf, so the update should add three, bringing column 2 to
    // 5 and the file to entries 1 to 5.
    DownloadPart(site, 2);
    BookshelfWindow window(shelf_file());
    window.show();
    QCOMPARE(window.书架_表格->rowCount(), 1);
    QCOMPARE(window.书架_表格->item(0, 0)->text(), u"测试小说"_s);
    QCOMPARE(window.书架_表格->item(0, 1)->text(), u"文本 GBK"_s);
    QCOMPARE(window.书架_表格->item(0, 2)->text(), u"2"_s);
    QCOMPARE(window.书架_表格->item(0, 3)->text(), u"0"_s);
    QCOMPARE(window.书架_表格->item(0, 5)->text(), novel_file());
    // At rest the bar says so, rather than showing a count.
    QCOMPARE(window.进度_进度条->text(), u"未在更新"_s);
    QVERIFY(!window.更新_按钮->isEnabled());
    QVERIFY(!window.停止_按钮->isEnabled());

    // The update button needs a selected row, and selecting one enables it.
    window.书架_表格->selectRow(0);
    QVERIFY(window.更新_按钮->isEnabled());
    QTest::mouseClick(window.更新_按钮, Qt::LeftButton);
    // QTRY retries while the event loop runs, since the table refresh follows the end of the
    // runner.
    QTRY_VERIFY(!window.runner()->running());
    QTRY_COMPARE(window.书架_表格->item(0, 2)->text(), u"5"_s);
    QCOMPARE(ReadAll(novel_file()), NovelSite::Entries(1, 5));
    QCOMPARE(window.进度_进度条->text(), u"更新已结束"_s);
    QCOMPARE(window.状态_标签->text(), u"《测试小说》完毕，新增3章"_s);
    QCOMPARE(window.SelectedNovel(), window.书架_表格->item(0, 0)->data(Qt::UserRole).toLongLong());
  }

  void stopEndsTheUpdateAfterTheChapterInHand() {
    NovelSite site(6);
    DownloadPart(site, 1);
    BookshelfWindow window(shelf_file());
    window.show();
    window.书架_表格->selectRow(0);
    // With chapter 3 held, one request for it means the update is waiting inside that chapter.
    // Pressing stop and then releasing lets that chapter finish, so chapters 2 and 3 are added and
    // 4 is never asked for.
    site.HoldChapter(3);
    QTest::mouseClick(window.全部更新_按钮, Qt::LeftButton);
    QTRY_VERIFY(window.停止_按钮->isEnabled());
    QTRY_COMPARE(site.RequestCount("/book/1/3.html"), 1);
    QTest::mouseClick(window.停止_按钮, Qt::LeftButton);
    site.Release();
    QTRY_VERIFY(!window.runner()->running());
    QTRY_COMPARE(window.状态_标签->text(), u"《测试小说》已停止：新增2章"_s);
    QCOMPARE(ReadAll(novel_file()), NovelSite::Entries(1, 3));
    QCOMPARE(site.RequestCount("/book/1/4.html"), 0);
    QVERIFY(!window.停止_按钮->isEnabled());
  }

  // Closing the window while an update waits on a chapter returns at once;
  // the update ends after that chapter, on its own.
  void closingDuringAnUpdateDoesNotWait() {
    NovelSite site(6);
    DownloadPart(site, 1);
    // ShowShelf's window is deleted on close, which the QPointer shows by becoming null.
    QPointer<BookshelfWindow> window = BookshelfWindow::ShowShelf(shelf_file());
    site.HoldChapter(3);
    QTest::mouseClick(window->全部更新_按钮, Qt::LeftButton);
    QTRY_COMPARE(site.RequestCount("/book/1/3.html"), 1);
    // Should the close wait for the chapter, the chapter comes after 2 s.
    std::thread release([&site] {
      std::this_thread::sleep_for(std::chrono::seconds(2));
      site.Release();
    });
    QElapsedTimer clock;
    clock.start();
    window->close();
    qint64 took = clock.elapsed();
    QTRY_VERIFY(window.isNull());
    release.join();
    QVERIFY2(took < 1000, qPrintable(QString::number(took)));
    // Chapter 3 is finished and stored; nothing after it is fetched.
    QTRY_COMPARE(ReadAll(novel_file()), NovelSite::Entries(1, 3));
    // Waits a little, so that a fetch of chapter 4 would have time to show in the count.
    QTest::qWait(300);
    QCOMPARE(site.RequestCount("/book/1/4.html"), 0);
    QCOMPARE(ReadAll(novel_file()), NovelSite::Entries(1, 3));
  }

  // 全部更新 updates the novels of different sites side by side and reports
  // each with its new and failed chapters.
  void updateAllRunsSitesSideBySideAndReportsEachNovel() {
    NovelSite near(5);
    // A second loopback address makes a second site, so 全部更新 can run the two novels side by side.
    NovelSite far(5, false, "127.0.0.2");
    // Separate folders, because both novels have the same title and so the same file name.
    for (const char* folder : {"a", "b"}) std::filesystem::create_directory(dir_ / folder);
    DownloadPart(near, 2, dir_ / "a");
    DownloadPart(far, 2, dir_ / "b");
    near.HoldChapter(3);
    far.HoldChapter(3);
    far.FailChapter(4);
    BookshelfWindow window(shelf_file());
    window.show();
    QCOMPARE(window.书架_表格->rowCount(), 2);
    QTest::mouseClick(window.全部更新_按钮, Qt::LeftButton);
    // Each site is asked for its chapter 3 while the other's is held.
    QTRY_COMPARE(near.RequestCount("/book/1/3.html"), 1);
    QTRY_COMPARE(far.RequestCount("/book/1/3.html"), 1);
    near.Release();
    far.Release();
    QTRY_VERIFY(!window.runner()->running());
    QString report = window.更新结果_文本框->toPlainText();
    QVERIFY2(report.contains(u"《测试小说》完毕：新增3章\n    取到：第3-5章"_s), qPrintable(report));
    // CatalogUrl ends in /book/1/, so appending 4.html gives the address of the failed chapter.
    QVERIFY2(report.contains(u"《测试小说》有章节失败：新增3章，失败1章\n    取到：第3、5章\n"
                             u"    第4章失败  "_s +
                             QString::fromStdString(far.CatalogUrl()) + u"4.html"_s),
             qPrintable(report));
    // The totals add both novels: 3 + 3 new chapters and 1 failed.
    QVERIFY2(report.endsWith(u"共2本：新增6章，失败1章"_s), qPrintable(report));
    QCOMPARE(window.状态_标签->text(), u"全部更新结束，共2本：新增6章，失败1章"_s);
    QCOMPARE(window.进度_进度条->text(), u"更新已结束"_s);
    QTRY_COMPARE(window.书架_表格->item(0, 2)->text(), u"5"_s);
    QCOMPARE(window.书架_表格->item(1, 2)->text(), u"5"_s);
    QCOMPARE(ReadAll(FromPath(dir_ / "a" / "测试小说.txt")), NovelSite::Entries(1, 5));
  }

  // What an update came to, as the status line says it.
  void updateStatusTexts() {
    using Outcome = UpdateResult::Outcome;
    struct Case {
      Outcome outcome;
      int new_chapters, appended, retried, repaired, failed;
      const char16_t* text;
    };
    // The text counts appended chapters, not new_chapters: the stopped case has 5 new but reads
    // 新增2章. 补回 follows repaired, so 2 retried with 1 repaired reads 补回1章.
    const Case cases[] = {
        {Outcome::kDone, 0, 0, 0, 0, 0, u"已是最新"},
        {Outcome::kDone, 3, 3, 0, 0, 0, u"完毕，新增3章"},
        {Outcome::kDone, 0, 0, 1, 1, 0, u"完毕，新增0章，补回1章"},
        {Outcome::kSomeFailed, 2, 2, 2, 1, 1, u"有1章失败（可再按更新重取）：新增2章，补回1章"},
        {Outcome::kStopped, 5, 2, 0, 0, 0, u"已停止：新增2章"},
    };
    for (const Case& c : cases) {
      UpdateResult result;
      result.outcome = c.outcome;
      result.new_chapters = c.new_chapters;
      result.appended = c.appended;
      result.retried = c.retried;
      result.repaired = c.repaired;
      result.failed = c.failed;
      QCOMPARE(UpdateStatusText(result), QString::fromUtf16(c.text));
    }
    // A refused update joins its GBK status and its UTF-8 message with a full-width colon.
    UpdateResult refused;
    refused.outcome = Outcome::kFileMissing;
    refused.status = Utf8ToGbk("文件不见了");
    refused.message = "它被移走或删除了";
    QCOMPARE(UpdateStatusText(refused), u"文件不见了：它被移走或删除了"_s);
  }

  void opensFileAndFolderAndRemovesKeepingTheFile() {
    NovelSite site(2);
    DownloadPart(site, 2);
    QList<QUrl> opened;
    QStringList asked;
    BookshelfWindow::Hooks hooks;
    // The hooks stand in for the desktop opener and the removal question, and record what was
    // asked.
    hooks.openUrl = [&](const QUrl& url) {
      opened << url;
      return true;
    };
    hooks.confirmRemove = [&](const QString& title) {
      asked << title;
      return asked.size() > 1;  // no the first time, yes the second
    };
    BookshelfWindow window(shelf_file(), hooks);
    window.show();
    window.书架_表格->selectRow(0);
    QTest::mouseClick(window.打开文件_按钮, Qt::LeftButton);
    QTest::mouseClick(window.打开文件夹_按钮, Qt::LeftButton);
    QCOMPARE(opened, (QList<QUrl>{QUrl::fromLocalFile(novel_file()),
                                  QUrl::fromLocalFile(FromPath(dir_.path()))}));
    // The first removal is declined and the row stays. The second is accepted, and the file is
    // still on disk afterwards.
    QTest::mouseClick(window.移出书架_按钮, Qt::LeftButton);
    QCOMPARE(window.书架_表格->rowCount(), 1);
    QTest::mouseClick(window.移出书架_按钮, Qt::LeftButton);
    QCOMPARE(asked, (QStringList{u"测试小说"_s, u"测试小说"_s}));
    QCOMPARE(window.书架_表格->rowCount(), 0);
    QCOMPARE(ReadAll(novel_file()), NovelSite::Entries(1, 2));
  }

  void showsTheFailedChaptersOfTheSelectedNovel() {
    NovelSite site(2);
    DownloadPart(site, 2);
    {
      // A chapter that failed, as a download records it.
      Bookshelf shelf;
      QVERIFY(shelf.Open(shelf_file(), nullptr));
      ShelfChapter failed;
      failed.number = 3;
      failed.address = "http://127.0.0.1:1/book/1/3.html";
      failed.reason = "404 Not Found";
      // The offset is the byte length of entries 1 and 2, the end of the file as downloaded.
      failed.offset = static_cast<std::uint64_t>(NovelSite::Entries(1, 2).size());
      QVERIFY(shelf.RecordChapter(shelf.Novels().front().id, failed, nullptr));
    }
    BookshelfWindow window(shelf_file());
    window.show();
    // Column 3 counts failures at once, while the failed-chapter table fills only when a row is
    // selected.
    QCOMPARE(window.书架_表格->item(0, 3)->text(), u"1"_s);
    QCOMPARE(window.失败章节_表格->rowCount(), 0);
    window.书架_表格->selectRow(0);
    QCOMPARE(window.失败章节_表格->rowCount(), 1);
    QCOMPARE(window.失败章节_表格->item(0, 0)->text(), u"3"_s);
    QCOMPARE(window.失败章节_表格->item(0, 1)->text(), u"http://127.0.0.1:1/book/1/3.html"_s);
    QCOMPARE(window.失败章节_表格->item(0, 2)->text(), u"404 Not Found"_s);
  }

  void showShelfKeepsOneWindow() {
    // A second ShowShelf gives back the open window rather than a new one.
    BookshelfWindow* first = BookshelfWindow::ShowShelf(shelf_file());
    BookshelfWindow* second = BookshelfWindow::ShowShelf(shelf_file());
    QCOMPARE(first, second);
    QVERIFY(first->isVisible());
    QCOMPARE(first->windowTitle(), u"书架"_s);
    QPointer<BookshelfWindow> watch(first);
    first->close();
    QTRY_VERIFY(watch.isNull());
  }
};

// Registered as "bookshelf", so app_tests bookshelf runs this suite alone.
MARROWLEAF_APP_TEST_SUITE("bookshelf", BookshelfWindowTest);

}  // namespace marrowleaf::test

#include "bookshelf_test.moc"
