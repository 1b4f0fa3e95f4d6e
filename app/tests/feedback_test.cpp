// The added area at work: what the window says at each step of a download,
// stopping, where the file went, the settings reaching the download, and the
// rule actions (自动识别, 检查规则) against a novel site on loopback.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include "app/bookshelf_window.h"
#include "app/main_window.h"
#include "app/paths.h"
#include "app/tests/app_test_support.h"
#include "shelf/bookshelf.h"

namespace marrowleaf::test {

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kWait = 20000;  // ms; generous, a run takes well under a second

// Press a button the way a user does.
void Press(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

}  // namespace

class FeedbackTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    desktop_ = std::make_unique<QTemporaryDir>();
    QVERIFY(desktop_->isValid());
    opened_.clear();
    hooks_ = {};
    hooks_.workerOptions = [this] {
      WorkerOptions options;
      options.outputFolder = ToPath(desktop_->path());
      options.retries = 0;
      return options;
    };
    hooks_.ruleFolder = [this] { return ToPath(desktop_->path()); };
    hooks_.shelfFile = [this] { return ToPath(desktop_->filePath(u"shelf/bookshelf.sqlite3"_s)); };
    hooks_.openUrl = [this](const QUrl& address) {
      opened_ << address;
      return true;
    };
  }

  void cleanup() { desktop_.reset(); }

  // Fetching the catalog, the chapters found, each chapter, the end: each
  // shows while it happens; 停止 is enabled only while the download runs;
  // the path shown is the file written, and the buttons open it.
  void stepsOfADownload() {
    NovelSite site(3);
    site.HoldChapter(1);
    MainWindow window(hooks_);
    window.show();
    SetRule(window, {.address = site.CatalogUrl()});
    QVERIFY(!window.附加区->停止_按钮->isEnabled());
    QVERIFY(!window.附加区->打开文件_按钮->isEnabled());
    Press(window.开始_按钮);
    QCOMPARE(window.进度_标签->text(), u"正在获取目录页…"_s);
    QVERIFY(window.附加区->停止_按钮->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(window.进度_标签->text(), u"找到3章，正在下载…"_s, kWait);
    QCOMPARE(window.附加区->进度_进度条->format(), u"0/3"_s);
    QCOMPARE(window.附加区->进度_进度条->maximum(), 3);
    site.Release();
    QTRY_COMPARE_WITH_TIMEOUT(window.进度_标签->text(), u"完毕"_s, kWait);
    QTRY_VERIFY_WITH_TIMEOUT(!window.附加区->停止_按钮->isEnabled(), kWait);
    QCOMPARE(window.附加区->进度_进度条->value(), 3);
    QCOMPARE(window.附加区->进度_进度条->format(), u"3/3 标题3"_s);

    QString file = QDir(desktop_->path()).filePath(QString::fromUtf8(NovelSite::kTitle) + u".txt"_s);
    QCOMPARE(window.附加区->路径_编辑框->text(), file);
    QCOMPARE(window.附加区->位置_标签->text(), u"小说"_s);
    QCOMPARE(ReadAll(window.附加区->路径_编辑框->text()), NovelSite::Entries(1, 3));
    QVERIFY(window.附加区->路径_编辑框->isReadOnly());
    window.附加区->路径_编辑框->selectAll();
    QCOMPARE(window.附加区->路径_编辑框->selectedText(), file);
    Press(window.附加区->打开文件_按钮);
    Press(window.附加区->打开文件夹_按钮);
    QCOMPARE(opened_, (QList<QUrl>{QUrl::fromLocalFile(file), QUrl::fromLocalFile(desktop_->path())}));
  }

  // A catalog that keeps failing says so at each new try, not only at the
  // end.
  void retriesShowWhileTheyHappen() {
    TestServer server(SiteHandler([](const HttpRequest&) {
      return Response{503, "Service Unavailable", "Content-Type: text/html\r\n", "busy"};
    }));
    hooks_.workerOptions = [this] {
      WorkerOptions options;
      options.outputFolder = ToPath(desktop_->path());
      options.retries = 2;
      options.firstRetryPause = std::chrono::milliseconds(1500);
      options.laterRetryPause = std::chrono::milliseconds(1500);
      return options;
    };
    MainWindow window(hooks_);
    window.show();
    SetRule(window, {.address = server.Url("/book/1/")});
    Press(window.开始_按钮);
    QTRY_VERIFY_WITH_TIMEOUT(window.进度_标签->text().endsWith(u"正在重试（第2次，共3次）"_s), kWait);
    QVERIFY2(window.进度_标签->text().startsWith(u"目录页获取失败："_s),
             qPrintable(window.进度_标签->text()));
    QVERIFY(window.进度_标签->text().contains(u"503"_s));
    QTRY_VERIFY_WITH_TIMEOUT(window.进度_标签->text().endsWith(u"正在重试（第3次，共3次）"_s), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(!window.附加区->停止_按钮->isEnabled(), kWait);
    QVERIFY2(window.进度_标签->text().startsWith(u"目录页获取失败："_s) &&
                 !window.进度_标签->text().contains(u"重试"_s),
             qPrintable(window.进度_标签->text()));
    QCOMPARE(window.附加区->路径_编辑框->text(), QString());
  }

  // 停止 ends the download after the chapter in hand: whole entries only.
  void stopAfterTheChapterInHand() {
    NovelSite site(5);
    site.HoldChapter(2);
    MainWindow window(hooks_);
    window.show();
    SetRule(window, {.address = site.CatalogUrl()});
    Press(window.开始_按钮);
    QTRY_COMPARE_WITH_TIMEOUT(site.RequestCount("/book/1/2.html"), 1, kWait);
    QVERIFY(window.附加区->停止_按钮->isEnabled());
    Press(window.附加区->停止_按钮);
    site.Release();
    QTRY_COMPARE_WITH_TIMEOUT(window.进度_标签->text(), u"已停止，已写入2章"_s, kWait);
    QTRY_VERIFY_WITH_TIMEOUT(!window.附加区->停止_按钮->isEnabled(), kWait);
    QCOMPARE(ReadAll(window.附加区->路径_编辑框->text()), NovelSite::Entries(1, 2));
    QCOMPARE(site.RequestCount("/book/1/3.html"), 0);
  }

  // The format and the parallel fetches chosen in the window are the
  // download's: with 3 at once, chapter 4 is asked for while 2 is held; the
  // file is an EPUB.
  void settingsReachTheDownload() {
    NovelSite site(6);
    site.HoldChapter(2);
    MainWindow window(hooks_);
    window.show();
    SetRule(window, {.address = site.CatalogUrl()});
    window.附加区->格式_组合框->setCurrentIndex(window.附加区->格式_组合框->findData(u"epub"_s));
    QCOMPARE(window.ChosenFormat(), OutputFormat::kEpub);
    window.附加区->并行_数值框->setValue(3);
    Press(window.开始_按钮);
    // One at a time would wait for chapter 2 before asking for 3.
    QTRY_COMPARE_WITH_TIMEOUT(site.RequestCount("/book/1/4.html"), 1, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(site.RequestCount("/book/1/2.html"), 1, kWait);
    site.Release();
    QTRY_COMPARE_WITH_TIMEOUT(window.进度_标签->text(), u"完毕"_s, kWait);
    QString file =
        QDir(desktop_->path()).filePath(QString::fromUtf8(NovelSite::kTitle) + u".epub"_s);
    QTRY_COMPARE_WITH_TIMEOUT(window.附加区->路径_编辑框->text(), file, kWait);
    QVERIFY(ReadAll(file).startsWith("PK"));
  }

  // A download records into the bookshelf with the window's settings; 更新
  // then fetches only the chapters added since, with 停止 enabled while it
  // runs and a second press refused.
  void updateFetchesOnlyNewChapters() {
    NovelSite site(3);
    MainWindow window(hooks_);
    window.show();
    SetRule(window, {.address = site.CatalogUrl()});
    window.附加区->间隔_数值框->setValue(100);
    window.附加区->并行_数值框->setValue(2);
    Press(window.开始_按钮);
    QTRY_VERIFY_WITH_TIMEOUT(window.RunningDownloads() == 0 && window.进度_标签->text() == u"完毕"_s,
                             kWait);
    QString file = window.附加区->路径_编辑框->text();
    {
      Bookshelf shelf;
      std::string notice;
      QVERIFY(shelf.Open(hooks_.shelfFile(), &notice));
      std::optional<ShelfNovel> novel = shelf.NovelByFile(ToPath(file));
      QVERIFY(novel.has_value());
      QCOMPARE(novel->delay_ms, 100);
      QCOMPARE(novel->parallel, 2);
      QCOMPARE(novel->output_format, std::string("txt"));
      QCOMPARE(novel->chapters, 3);
    }

    site.SetChapters(5);
    site.HoldChapter(4);
    Press(window.附加区->更新_按钮);
    QVERIFY(window.TaskRunning());
    QTRY_COMPARE_WITH_TIMEOUT(site.RequestCount("/book/1/4.html"), 1, kWait);
    QVERIFY(window.附加区->停止_按钮->isEnabled());
    Press(window.附加区->更新_按钮);
    QCOMPARE(window.进度_标签->text(), u"正在更新，请等它完成"_s);
    site.Release();
    QTRY_VERIFY_WITH_TIMEOUT(!window.TaskRunning(), kWait);
    QVERIFY(!window.附加区->停止_按钮->isEnabled());
    QCOMPARE(ReadAll(file), NovelSite::Entries(1, 5));
    QCOMPARE(site.RequestCount("/book/1/1.html"), 1);
    QCOMPARE(window.附加区->路径_编辑框->text(), file);
  }

  // 更新 acts on the novel the boxes name, in the chosen format, whatever
  // the path row shows; when the shelf lacks it, the status names it.
  void updateActsOnTheNovelInTheBoxes() {
    NovelSite site(2);
    NovelSite other(3);
    MainWindow window(hooks_);
    window.show();
    Press(window.附加区->更新_按钮);
    QCOMPARE(window.进度_标签->text(), u"请先填写目录地址（或读入规则），再按更新"_s);

    SetRule(window, {.address = site.CatalogUrl()});
    Press(window.开始_按钮);
    QTRY_COMPARE_WITH_TIMEOUT(window.RunningDownloads(), 0, kWait);
    QString file = window.附加区->路径_编辑框->text();
    // Another novel's address: not the one the path row shows.
    SetRule(window, {.address = other.CatalogUrl()});
    Press(window.附加区->更新_按钮);
    QString address = QString::fromStdString(other.CatalogUrl());
    QCOMPARE(window.进度_标签->text(),
             u"书架上没有这本书（%1，文本 GBK格式）：请先按开始下载它"_s.arg(address));
    QVERIFY(!window.TaskRunning());
    QCOMPARE(other.RequestCount("/book/1/"), 0);
    // The first novel again, but as an EPUB: not on the shelf either.
    SetRule(window, {.address = site.CatalogUrl()});
    window.附加区->ChooseFormat(OutputFormat::kEpub);
    Press(window.附加区->更新_按钮);
    QVERIFY(window.进度_标签->text().startsWith(u"书架上没有这本书"_s));
    window.附加区->ChooseFormat(OutputFormat::kText);
    site.SetChapters(3);
    Press(window.附加区->更新_按钮);
    QTRY_VERIFY_WITH_TIMEOUT(!window.TaskRunning(), kWait);
    QCOMPARE(window.进度_标签->text(), u"完毕，新增1章"_s);
    QCOMPARE(ReadAll(file), NovelSite::Entries(1, 3));
  }

  // 书架 opens the bookshelf window; closing the main window still ends the
  // program.
  void bookshelfButtonOpensTheShelf() {
    MainWindow window(hooks_);
    window.show();
    Press(window.附加区->书架_按钮);
    BookshelfWindow* shelf = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (auto* found = qobject_cast<BookshelfWindow*>(top); found && found->isVisible()) shelf = found;
    }
    QVERIFY(shelf != nullptr);
    QVERIFY(!shelf->testAttribute(Qt::WA_QuitOnClose));
    shelf->close();
  }

  // After 写出规则 the row shows the rule file, whole.
  void ruleFileShown() {
    MainWindow window(hooks_);
    window.show();
    // A rule file holds each field on one line: the content head without its line break.
    SetRule(window, {.address = "http://127.0.0.1/book/1/", .contentHead = "<div id=\"content\">"});
    Press(window.写出规则_按钮);
    QStringList files = QDir(desktop_->path()).entryList({u"规则文本_*.txt"_s}, QDir::Files);
    QCOMPARE(files.size(), 1);
    QString file = QDir(desktop_->path()).filePath(files[0]);
    QCOMPARE(window.附加区->位置_标签->text(), u"规则"_s);
    QCOMPARE(window.附加区->路径_编辑框->text(), file);
    QVERIFY(QFileInfo(window.附加区->路径_编辑框->text()).isFile());
    Press(window.附加区->打开文件夹_按钮);
    QCOMPARE(opened_, QList<QUrl>{QUrl::fromLocalFile(desktop_->path())});
  }

  // 自动识别 fills the seven fields from the address alone; the rule then
  // downloads the novel. A second press while it runs is refused.
  void autoDetectFillsTheFields() {
    NovelSite site(12, true);
    site.HoldChapter(1);
    MainWindow window(hooks_);
    window.show();
    QTest::keyClicks(window.目录地址_编辑框, QString::fromStdString(site.CatalogUrl()));
    Press(window.附加区->自动识别_按钮);
    QVERIFY(window.TaskRunning());
    QTRY_COMPARE_WITH_TIMEOUT(site.RequestCount("/book/1/1.html"), 1, kWait);
    Press(window.附加区->自动识别_按钮);
    QCOMPARE(window.进度_标签->text(), u"正在自动识别，请等它完成"_s);
    Press(window.附加区->检查规则_按钮);
    QCOMPARE(window.进度_标签->text(), u"正在自动识别，请等它完成"_s);
    site.Release();
    QTRY_VERIFY_WITH_TIMEOUT(!window.TaskRunning(), kWait);
    QVERIFY2(window.进度_标签->text().startsWith(u"已识别，可信度 "_s),
             qPrintable(window.进度_标签->text()));
    for (int i = 0; i < kRuleFieldCount; ++i) {
      auto field = static_cast<RuleField>(i);
      if (field == RuleField::ContentTail) continue;  // may rightly be empty
      QVERIFY2(!window.FieldText(field).empty(), qPrintable(QString::number(i)));
    }
    QCOMPARE(window.目录地址_编辑框->text(), QString::fromStdString(site.CatalogUrl()));
    // The clean text at least goes into 更多规则.
    QVERIFY(!window.ExtraSettings().empty());
    Press(window.开始_按钮);
    QTRY_VERIFY_WITH_TIMEOUT(window.RunningDownloads() == 0 && window.进度_标签->text() == u"完毕"_s,
                             kWait);
    QByteArray novel = ReadAll(window.附加区->路径_编辑框->text());
    for (int n = 1; n <= 12; ++n) {
      QVERIFY2(novel.contains(GbkBytes("正文" + std::to_string(n) + "。")), qPrintable(QString::number(n)));
    }
  }

  void autoDetectSaysWhyItFailed() {
    NovelSite site(3);
    MainWindow window(hooks_);
    window.show();
    Press(window.附加区->自动识别_按钮);
    QCOMPARE(window.进度_标签->text(), u"请先填写目录地址"_s);
    window.目录地址_编辑框->setText(QString::fromStdString(site.CatalogUrl()) + u"missing.html"_s);
    Press(window.附加区->自动识别_按钮);
    QTRY_VERIFY_WITH_TIMEOUT(!window.TaskRunning(), kWait);
    QVERIFY2(window.进度_标签->text().startsWith(u"无法识别："_s), qPrintable(window.进度_标签->text()));
    QCOMPARE(window.FieldText(RuleField::TitleHead), std::string());
  }

  // A failed 自动识别 leaves no other site's rule behind: the boxes it would
  // have filled are emptied, the address stays.
  void failedAutoDetectClearsTheRule() {
    NovelSite site(3);
    MainWindow window(hooks_);
    window.show();
    SetRule(window, {.address = QString::fromStdString(site.CatalogUrl()).toStdString() + "none"});
    std::string address = window.FieldText(RuleField::CatalogAddress);
    Press(window.附加区->自动识别_按钮);
    QTRY_VERIFY_WITH_TIMEOUT(!window.TaskRunning(), kWait);
    QVERIFY(window.进度_标签->text().contains(u"规则栏已清空"_s));
    QCOMPARE(window.FieldText(RuleField::CatalogAddress), address);
    for (int i = 1; i < kRuleFieldCount; ++i) {
      QCOMPARE(window.FieldText(static_cast<RuleField>(i)), std::string());
    }
  }

  // 打开 and 文件夹 say so when nothing could open the file or folder.
  void openFailureIsReported() {
    hooks_.openUrl = [](const QUrl&) { return false; };
    MainWindow window(hooks_);
    window.show();
    window.ShowWritten(MainWindow::Written::kNovel, ToPath(desktop_->path() + u"/书.epub"_s));
    Press(window.附加区->打开文件_按钮);
    QVERIFY2(window.进度_标签->text().startsWith(u"无法打开文件："_s),
             qPrintable(window.进度_标签->text()));
    Press(window.附加区->打开文件夹_按钮);
    QVERIFY(window.进度_标签->text().startsWith(u"无法打开文件夹："_s));
  }

  // 检查规则 names the field at fault in its report and marks its box; a
  // click on the field's line puts the cursor in that box. Editing the box
  // takes the mark away.
  void checkNamesTheFaultyField() {
    NovelSite site(4);
    site.HoldChapter(1);
    MainWindow window(hooks_);
    window.show();
    SetRule(window, {.address = site.CatalogUrl(), .titleHead = "<h3>"});
    Press(window.附加区->检查规则_按钮);
    QTRY_COMPARE_WITH_TIMEOUT(site.RequestCount("/book/1/1.html"), 1, kWait);
    Press(window.附加区->检查规则_按钮);
    QCOMPARE(window.进度_标签->text(), u"正在检查规则，请等它完成"_s);
    site.Release();
    QTRY_VERIFY_WITH_TIMEOUT(window.reportWindow() != nullptr && window.reportWindow()->isVisible(),
                             kWait);
    QCOMPARE(window.进度_标签->text(), u"检查完毕：规则无法下载，问题在 标题头"_s);
    CheckReportWindow* report = window.reportWindow();
    QVERIFY2(report->结论_标签->text().contains(u"标题头"_s), qPrintable(report->结论_标签->text()));
    QVERIFY(window.markedFields().count(RuleField::TitleHead) == 1);
    QCOMPARE(window.标题_编辑框头->palette().color(QPalette::Base), QColor(255, 220, 220));
    QVERIFY(window.标题_编辑框尾->palette().color(QPalette::Base) != QColor(255, 220, 220));

    QListWidgetItem* line = nullptr;
    for (int i = 0; i < report->报告_列表->count() && line == nullptr; ++i) {
      if (report->报告_列表->item(i)->text().startsWith(u"  标题头 "_s)) line = report->报告_列表->item(i);
    }
    QVERIFY(line != nullptr);
    QVERIFY(line->text().contains(u"找不到"_s));
    QRect place = report->报告_列表->visualItemRect(line);
    QTest::mouseClick(report->报告_列表->viewport(), Qt::LeftButton, {}, place.center());
    QCOMPARE(window.focusWidget(), window.标题_编辑框头);

    Retype(window.标题_编辑框头, u"<h1>"_s);
    QVERIFY(window.markedFields().empty());
    QVERIFY(window.标题_编辑框头->palette().color(QPalette::Base) != QColor(255, 220, 220));
  }

 private:
  std::unique_ptr<QTemporaryDir> desktop_;
  MainWindow::Hooks hooks_;
  QList<QUrl> opened_;
};

MARROWLEAF_APP_TEST_SUITE("feedback", FeedbackTest);

}  // namespace marrowleaf::test

#include "feedback_test.moc"
