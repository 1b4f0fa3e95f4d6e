// The rule-file buttons: saving the fields and loading them back.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "app/main_window.h"
#include "app/more_rules_window.h"
#include "app/paths.h"
#include "app/tests/app_test_support.h"

namespace marrowleaf::test {

using namespace Qt::Literals::StringLiterals;

namespace {

// A sample rule with non-ASCII text, quotes, regex escapes, a trailing full-width space and an
// empty tail, so saving and loading are checked on each kind of value.
const SiteRule kRule = {
    .address = "https://书.example.com/book/12/",
    .catalogHead = "<div id=#引号list#引号>",
    .catalogTail = "</div>",
    .linkPattern = "href=\"/book/12/\\d+\\.html\"",
    .titleHead = "<h1>",
    .titleTail = "</h1>",
    .contentHead = "<div id=\"content\">　",
    .contentTail = "",
};

// Reads every box in RuleField order as the window's own bytes, so comparing two results checks
// all boxes at once.
std::vector<std::string> Fields(const MainWindow& window) {
  std::vector<std::string> fields;
  for (int i = 0; i < kRuleFieldCount; ++i) fields.push_back(window.FieldText(static_cast<RuleField>(i)));
  return fields;
}

// Only files matching 规则文本_*.txt directly in the folder count, so rule.txt or not-a-folder never
// show up here.
QStringList RuleFiles(const QString& folder) {
  return QDir(folder).entryList({u"规则文本_*.txt"_s}, QDir::Files);
}

}  // namespace

class RulesTest : public QObject {
  Q_OBJECT

 private slots:
  // Runs before each test, so every test gets a fresh empty folder and no saved file from one test
  // is counted in the next.
  void init() {
    folder_ = std::make_unique<QTemporaryDir>();
    QVERIFY(folder_->isValid());
    picked_.clear();
    hooks_ = {};
    hooks_.ruleFolder = [this] { return ToPath(folder_->path()); };
    // picked_ is read when the hook is called, not when it is set, so a test may set it after
    // building the window. An empty picked_ stands for a cancelled dialog.
    hooks_.pickRuleFile = [this] { return picked_; };
  }

  // What is saved is every box in rule order, and loading it brings every
  // box back.
  void saveThenLoad() {
    MainWindow window(hooks_);
    window.show();
    TypeRule(window, kRule);
    std::vector<std::string> typed = Fields(window);
    QTest::mouseClick(window.写出规则_按钮, Qt::LeftButton);

    QStringList files = RuleFiles(folder_->path());
    QCOMPARE(files.size(), 1);
    // A five-digit number with no leading zero, e.g. 规则文本_10000.txt up to 规则文本_99999.txt.
    QVERIFY(QRegularExpression(u"^规则文本_[1-9]\\d{4}\\.txt$"_s).match(files[0]).hasMatch());
    QCOMPARE(window.进度_标签->text(), u"已保存规则："_s + files[0]);
    // Each field's raw bytes are wrapped as 规则头|…|规则尾, and the lines are joined by CR LF with none
    // after the last. For example, the title head becomes 规则头|<h1>|规则尾.
    QByteArray expected;
    for (int i = 0; i < kRuleFieldCount; ++i) {
      if (i > 0) expected += "\r\n";
      expected += GbkBytes("规则头|");
      expected += QByteArray(typed[i].data(), static_cast<qsizetype>(typed[i].size()));
      expected += GbkBytes("|规则尾");
    }
    QString saved = QDir(folder_->path()).filePath(files[0]);
    QCOMPARE(ReadAll(saved), expected);

    // A second save makes a second file.
    QTest::mouseClick(window.写出规则_按钮, Qt::LeftButton);
    QCOMPARE(RuleFiles(folder_->path()).size(), 2);

    // Emptying every box first means matching fields after the load can only come from the file.
    for (QPlainTextEdit* box : window.findChildren<QPlainTextEdit*>()) box->clear();
    window.目录地址_编辑框->clear();
    picked_ = saved;
    QTest::mouseClick(window.规则_按钮, Qt::LeftButton);
    QCOMPARE(Fields(window), typed);
    QCOMPARE(window.进度_标签->text(), u"已读入规则："_s + files[0]);
  }

  void loadRejects_data() {
    // An empty but non-null QByteArray is still written, as a zero-length file; only a null one
    // leaves the file missing.
    QTest::addColumn<QByteArray>("content");  // null: the file is missing
    QTest::addColumn<QString>("status");
    QTest::newRow("no rule line") << QByteArray("hello\r\nworld\r\n") << u"不是规则文件"_s;
    QTest::newRow("empty file") << QByteArray("") << u"不是规则文件"_s;
    QTest::newRow("missing file") << QByteArray() << u"无法读取规则文件：rule.txt"_s;
  }

  // Lines after the eighth come with the file, show in 更多规则, and go out
  // again with the next save, a key this version does not know included.
  void moreRulesComeAndGoWithTheFile() {
    MainWindow window(hooks_);
    window.show();
    QVERIFY(window.附加区->更多规则_按钮 != nullptr);
    QByteArray bytes;
    // Only the first line carries a value. Lines end in CR LF except the very last, matching how a
    // save joins lines, so the re-saved file can equal these bytes exactly.
    for (int i = 0; i < kRuleFieldCount; ++i) bytes += GbkBytes(i == 0 ? "规则头|http://a.example/b/|规则尾\r\n" : "规则头||规则尾\r\n");
    bytes += GbkBytes("规则头|章节下页=<a id=\"next\">|规则尾\r\n规则头|将来的键=x|规则尾\r\n"
                      "规则头|净化=广告|规则尾");
    picked_ = QDir(folder_->path()).filePath(u"rule.txt"_s);
    QFile file(picked_);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    QTest::mouseClick(window.规则_按钮, Qt::LeftButton);
    // The three lines past the box fields are kept as extra settings, the unknown key among them.
    QCOMPARE(window.ExtraSettings().size(), size_t{3});

    MoreRulesWindow more(&window, window.ExtraSettings());
    QCOMPARE(more.章节下页_编辑框->text(), u"<a id=\"next\">"_s);
    QCOMPARE(more.净化_编辑框->toPlainText(), u"广告"_s);
    // The file has no 净化文本 line, so the box starts unchecked.
    QVERIFY(!more.净化文本_复选框->isChecked());
    more.净化文本_复选框->setChecked(true);
    more.净化_编辑框->setPlainText(u"广告\n\n一秒记住"_s);
    std::vector<RuleSetting> edited = more.Settings();
    // Collects every value stored under a key. Keys are compared as GBK bytes, the form the
    // settings hold.
    auto value = [&](std::string_view key) {
      std::vector<std::string> values;
      for (const RuleSetting& setting : edited) {
        if (setting.key == GbkBytes(key).toStdString()) values.push_back(setting.value);
      }
      return values;
    };
    QCOMPARE(value("将来的键"), std::vector<std::string>{"x"});
    // The three-line text, its middle line blank, is expected as two 净化 values.
    QCOMPARE(value("净化").size(), size_t{2});
    QCOMPARE(value("净化文本"), std::vector<std::string>{GbkBytes("开").toStdString()});
    // A key neither in the file nor edited yields no setting at all.
    QCOMPARE(value("章节页上限").size(), size_t{0});

    // The save is expected to give back the loaded bytes unchanged, unknown key included. It makes
    // one file, since rule.txt does not match the rule-file pattern.
    QTest::mouseClick(window.写出规则_按钮, Qt::LeftButton);
    QStringList files = RuleFiles(folder_->path());
    QCOMPARE(files.size(), 1);
    QCOMPARE(ReadAll(QDir(folder_->path()).filePath(files[0])), bytes);
  }

  // A file that is not a rule file changes no box.
  void loadRejects() {
    QFETCH(QByteArray, content);
    QFETCH(QString, status);
    MainWindow window(hooks_);
    window.show();
    // Boxes are filled first so a rejected load can be seen to leave them as they were.
    SetRule(window, kRule);
    std::vector<std::string> before = Fields(window);
    picked_ = QDir(folder_->path()).filePath(u"rule.txt"_s);
    if (!content.isNull()) {
      QFile file(picked_);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write(content);
    }
    QTest::mouseClick(window.规则_按钮, Qt::LeftButton);
    QCOMPARE(window.进度_标签->text(), status);
    QCOMPARE(Fields(window), before);
  }

  void cancelledDialogChangesNothing() {
    MainWindow window(hooks_);
    window.show();
    SetRule(window, kRule);
    std::vector<std::string> before = Fields(window);
    // The label still holds its opening caption, so nothing was reported either.
    picked_.clear();
    QTest::mouseClick(window.规则_按钮, Qt::LeftButton);
    QCOMPARE(Fields(window), before);
    QCOMPARE(window.进度_标签->text(), u"进度条"_s);
  }

  // A folder that cannot take the file: the label says so, nothing is made.
  void saveIntoUnwritableFolder() {
    // A plain file where the folder's parent should be, so blocker/rules cannot be created.
    QString blocker = QDir(folder_->path()).filePath(u"not-a-folder"_s);
    QFile file(blocker);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    hooks_.ruleFolder = [blocker] { return ToPath(blocker + u"/rules"_s); };
    MainWindow window(hooks_);
    window.show();
    SetRule(window, kRule);
    QTest::mouseClick(window.写出规则_按钮, Qt::LeftButton);
    QVERIFY2(window.进度_标签->text().startsWith(u"规则保存失败"_s),
             qPrintable(window.进度_标签->text()));
    // The blocker stays the only file; the failed save left nothing behind.
    QCOMPARE(QDir(folder_->path()).entryList(QDir::Files), QStringList{u"not-a-folder"_s});
  }

  // Without a test hook the button opens the open dialog 通用对话框1, for
  // text files, in the rule folder.
  void realOpenDialog() {
    // Only ruleFolder is carried over; without pickRuleFile the button must use the real dialog.
    MainWindow::Hooks hooks;
    hooks.ruleFolder = hooks_.ruleFolder;
    MainWindow window(hooks);
    window.show();
    SetRule(window, kRule);
    QString saved;
    {
      // Called directly to get a saved file in the temp folder to load back.
      window.WriteRuleFile();
      QStringList files = RuleFiles(folder_->path());
      QCOMPARE(files.size(), 1);
      saved = QDir(folder_->path()).filePath(files[0]);
    }
    std::vector<std::string> expected = Fields(window);
    // Clearing two boxes makes the final comparison show that the load restored them.
    window.目录地址_编辑框->clear();
    window.正则_编辑框->clear();

    QString filter;
    QString directory;
    bool answered = false;
    // Answers the dialog once it is up. Should no modal dialog come up, the
    // one the button made is closed after a while, so that the test fails
    // here instead of waiting in exec() until the time-out.
    QTimer poll;
    QElapsedTimer waited;
    waited.start();
    // The modal dialog's exec() runs its own event loop inside mouseClick, which is why this timer
    // still fires while the click is blocked.
    connect(&poll, &QTimer::timeout, &window, [&] {
      auto* dialog = qobject_cast<OpenFileDialog*>(QApplication::activeModalWidget());
      if (dialog == nullptr) {
        if (waited.elapsed() < 5000) return;
        poll.stop();
        // After five seconds with no modal dialog, rejecting any open dialog lets exec() return so
        // the test can fail.
        if (auto* opened = window.findChild<OpenFileDialog*>()) opened->reject();
        return;
      }
      poll.stop();
      answered = true;
      filter = dialog->nameFilters().join(u';');
      directory = dialog->directory().absolutePath();
      dialog->selectFile(saved);
      static_cast<QDialog*>(dialog)->accept();
    });
    poll.start(10);
    QTest::mouseClick(window.规则_按钮, Qt::LeftButton);
    // Stops polling in case the click returned before an answer was given.
    poll.stop();
    QVERIFY2(answered, "no modal file dialog came up");
    QVERIFY(window.通用对话框1 != nullptr);
    QCOMPARE(window.通用对话框1->objectName(), u"通用对话框1"_s);
    QCOMPARE(filter, u"文本文件(*.txt)"_s);
    QCOMPARE(directory, QDir(folder_->path()).absolutePath());
    QCOMPARE(Fields(window), expected);
  }

 private:
  std::unique_ptr<QTemporaryDir> folder_;
  // The path the pick hook hands back; empty means the dialog was cancelled.
  QString picked_;
  // Reset in init and pointed at folder_; a test may change ruleFolder before building its window.
  MainWindow::Hooks hooks_;
};

MARROWLEAF_APP_TEST_SUITE("rules", RulesTest);

}  // namespace marrowleaf::test

#include "rules_test.moc"
