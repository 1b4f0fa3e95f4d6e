// Downloads started from the window, against a novel site on loopback.
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include "app/main_window.h"
#include "app/paths.h"
#include "app/tests/app_test_support.h"

namespace marrowleaf::test {

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kWait = 20000;  // ms; generous, a run takes well under a second

}  // namespace

class DownloadTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    desktop_ = std::make_unique<QTemporaryDir>();
    QVERIFY(desktop_->isValid());
    hooks_ = {};
    hooks_.workerOptions = [this] {
      WorkerOptions options;
      options.outputFolder = ToPath(desktop_->path());
      options.retries = 0;
      return options;
    };
  }

  void cleanup() { desktop_.reset(); }

  // Fields typed, start pressed: every chapter lands in the novel's file on
  // the desktop and the label ends at 完毕.
  void downloadThroughTheWindow() {
    NovelSite site(3);
    MainWindow window(hooks_);
    window.show();
    TypeRule(window, {.address = site.CatalogUrl()});
    QTest::mouseClick(window.开始_按钮, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(window.进度_标签->text(), u"完毕"_s, kWait);
    QCOMPARE(ReadAll(NovelFile()), NovelSite::Entries(1, 3));
    QCOMPARE(QDir(desktop_->path()).entryList(QDir::Files),
             QStringList{QString::fromUtf8(NovelSite::kTitle) + u".txt"_s});
  }

  // A second press while the novel is downloading queues a second copy: it
  // starts when the first ends, so the file holds two whole copies one
  // after the other, and the shelf records them as the file holds them.
  void secondPressQueuesACopy() {
    NovelSite site(4);
    site.HoldChapter(2);
    MainWindow window(hooks_);
    window.show();
    SetRule(window, {.address = site.CatalogUrl()});
    QTest::mouseClick(window.开始_按钮, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(site.RequestCount("/book/1/2.html"), 1, kWait);
    QTest::mouseClick(window.开始_按钮, Qt::LeftButton);
    QVERIFY2(window.进度_标签->text().contains(u"已排队"_s), qPrintable(window.进度_标签->text()));
    QCOMPARE(window.WaitingDownloads(), 1);
    QCOMPARE(window.RunningDownloads(), 1);
    // Another novel (another format is another file) does not wait.
    window.附加区->格式_组合框->setCurrentIndex(1);
    QTest::mouseClick(window.开始_按钮, Qt::LeftButton);
    QCOMPARE(window.RunningDownloads(), 2);
    QCOMPARE(window.WaitingDownloads(), 1);
    site.Release();
    QTRY_COMPARE_WITH_TIMEOUT(window.RunningDownloads(), 0, kWait);
    QCOMPARE(window.进度_标签->text(), u"完毕"_s);
    QCOMPARE(ReadAll(NovelFile()), NovelSite::Entries(1, 4) + NovelSite::Entries(1, 4));
    QCOMPARE(site.RequestCount("/book/1/"), 3);
    Bookshelf shelf;
    QVERIFY(shelf.Open(Bookshelf::DefaultPath(), nullptr));
    std::optional<ShelfNovel> novel = shelf.NovelByFile(ToPath(NovelFile()));
    QVERIFY(novel.has_value());
    QCOMPARE(novel->chapters, 8);
  }

  // 停止 also drops the copies waiting their turn.
  void stopDropsQueuedCopies() {
    NovelSite site(3);
    site.HoldChapter(1);
    MainWindow window(hooks_);
    window.show();
    SetRule(window, {.address = site.CatalogUrl()});
    QTest::mouseClick(window.开始_按钮, Qt::LeftButton);
    QTest::mouseClick(window.开始_按钮, Qt::LeftButton);
    QCOMPARE(window.WaitingDownloads(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(site.RequestCount("/book/1/1.html"), 1, kWait);
    QTest::mouseClick(window.附加区->停止_按钮, Qt::LeftButton);
    QVERIFY(window.进度_标签->text().contains(u"排队的1份不再下载"_s));
    site.Release();
    QTRY_COMPARE_WITH_TIMEOUT(window.RunningDownloads(), 0, kWait);
    QCOMPARE(window.WaitingDownloads(), 0);
    QCOMPARE(site.RequestCount("/book/1/"), 1);
    // The bar no longer shows a download under way.
    QVERIFY(window.附加区->进度_进度条->maximum() > 0);
  }

  // The title markers are read anew for each chapter: changing them while a
  // chapter is on its way changes that chapter and the ones after it. The
  // window stays usable while the download waits.
  void editingTitleMarkersDuringARun() {
    NovelSite site(3);
    site.HoldChapter(2);
    MainWindow window(hooks_);
    window.show();
    TypeRule(window, {.address = site.CatalogUrl()});
    QTest::mouseClick(window.开始_按钮, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(site.RequestCount("/book/1/2.html"), 1, kWait);
    Retype(window.标题_编辑框头, u"<h2>"_s);
    Retype(window.标题_编辑框尾, u"</h2>"_s);
    site.Release();
    QTRY_COMPARE_WITH_TIMEOUT(window.进度_标签->text(), u"完毕"_s, kWait);
    QCOMPARE(ReadAll(NovelFile()), NovelSite::Entry(1) + NovelSite::Entry(2, true) +
                                       NovelSite::Entry(3, true));
  }

  // Bad input ends in a clear status, never in 完毕 or a frozen window.
  void failingRunsSayWhatWentWrong_data() {
    QTest::addColumn<bool>("emptyFields");
    QTest::addColumn<bool>("missingFolder");
    QTest::addColumn<QString>("contentHead");
    QTest::addColumn<QString>("status");
    QTest::newRow("all fields empty")
        << true << false << QString() << u"目录页获取失败：701 解析URL地址失败!"_s;
    QTest::newRow("output folder missing")
        << false << true << QString()
        << u"无法写入输出文件夹：%1/gone/桌面：文件或文件夹不存在"_s;
    // Markers that cut no text stop the run after the first chapters
    // instead of writing a novel of empty chapters.
    QTest::newRow("content markers cut nothing")
        << false << false << u"<div id=\"nowhere\">"_s
        << u"前3章都没有截出正文，已停止：请改正内容头或内容尾，可先用“检查规则”查看"_s;
  }

  void failingRunsSayWhatWentWrong() {
    QFETCH(bool, emptyFields);
    QFETCH(bool, missingFolder);
    QFETCH(QString, contentHead);
    QFETCH(QString, status);
    status = status.arg(desktop_->path());
    NovelSite site(5);
    if (missingFolder) {
      hooks_.workerOptions = [this] {
        WorkerOptions options;
        options.outputFolder = ToPath(desktop_->filePath(u"gone/桌面"_s));
        options.retries = 0;
        return options;
      };
    }
    MainWindow window(hooks_);
    window.show();
    SiteRule rule{.address = site.CatalogUrl()};
    if (!contentHead.isEmpty()) rule.contentHead = contentHead.toStdString();
    if (!emptyFields) SetRule(window, rule);
    QTest::mouseClick(window.开始_按钮, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(window.进度_标签->text(), status, kWait);
    QVERIFY(!window.进度_标签->text().contains(u"完毕"_s));
    QVERIFY(window.附加区->进度_进度条->maximum() > 0);  // not left busy
    if (contentHead.isEmpty()) QVERIFY(QDir(desktop_->path()).isEmpty());
    QTest::keyClicks(window.目录地址_编辑框, u"x"_s);
    QVERIFY(window.目录地址_编辑框->text().endsWith(u'x'));
  }

 private:
  QString NovelFile() const {
    return QDir(desktop_->path()).filePath(QString::fromUtf8(NovelSite::kTitle) + u".txt"_s);
  }

  std::unique_ptr<QTemporaryDir> desktop_;
  MainWindow::Hooks hooks_;
};

MARROWLEAF_APP_TEST_SUITE("download", DownloadTest);

}  // namespace marrowleaf::test

#include "download_test.moc"
