// The open dialog on a crowded folder, and Qt's own texts in Chinese.
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLibraryInfo>
#include <QPushButton>
#include <QTemporaryDir>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QTranslator>

#include "app/main_window.h"
#include "app/paths.h"
#include "app/tests/app_test_support.h"
#include "app/translations.h"

namespace marrowleaf::test {

using namespace Qt::Literals::StringLiterals;

namespace {

// Makes `count` empty files in `folder`; false when one cannot be made.
bool MakeFiles(const QString& folder, int count) {
  QByteArray base = QFile::encodeName(folder);
  for (int i = 0; i < count; ++i) {
    QByteArray name = base + "/chapter-" + QByteArray::number(i) + (i % 3 == 0 ? ".txt" : ".html");
    int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    ::close(fd);
  }
  return true;
}

QString CancelText() {
  QDialogButtonBox box(QDialogButtonBox::Cancel);
  return box.button(QDialogButtonBox::Cancel)->text();
}

}  // namespace

class DialogTest : public QObject {
  Q_OBJECT

 private slots:
  // The open dialog on a folder of 60,000 files comes up at once and the
  // window's thread keeps running its events while the folder is read; a
  // rule file among them can be picked.
  void crowdedFolderStaysResponsive() {
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QVERIFY(MakeFiles(folder.path(), 60000));
    MainWindow::Hooks hooks;
    hooks.ruleFolder = [&] { return ToPath(folder.path()); };
    MainWindow window(hooks);
    window.show();
    // A rule file holds each field on one line: the content head without its line break.
    SetRule(window, {.address = "http://127.0.0.1/book/1/", .contentHead = "<div id=\"content\">"});
    window.WriteRuleFile();
    QStringList rules = QDir(folder.path()).entryList({u"规则文本_*.txt"_s}, QDir::Files);
    QCOMPARE(rules.size(), 1);
    window.目录地址_编辑框->clear();

    // A timer that should tick every 20 ms: the longest gap between two
    // ticks is the longest time the window's thread was busy.
    QElapsedTimer clock;
    qint64 last_tick = 0, longest_gap = 0, shown_after = -1;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, &window, [&] {
      qint64 now = clock.elapsed();
      longest_gap = std::max(longest_gap, now - last_tick);
      last_tick = now;
      auto* dialog = qobject_cast<OpenFileDialog*>(QApplication::activeModalWidget());
      if (dialog == nullptr) return;
      if (shown_after < 0) shown_after = now;
      // Keep it open while the folder is read, then pick the rule file.
      if (now - shown_after < 4000) return;
      dialog->selectFile(QDir(folder.path()).filePath(rules[0]));
      static_cast<QDialog*>(dialog)->accept();
    });
    // Should the dialog never come up, the test ends instead of hanging.
    QTimer::singleShot(60000, &window, [&] {
      if (auto* opened = window.findChild<OpenFileDialog*>()) opened->reject();
    });
    clock.start();
    ticker.start(20);
    QTest::mouseClick(window.规则_按钮, Qt::LeftButton);
    ticker.stop();
    qInfo("dialog shown after %lld ms; longest stall %lld ms", shown_after, longest_gap);
    QVERIFY2(shown_after >= 0, "no modal file dialog came up");
    QVERIFY2(shown_after < 1000, qPrintable(QString::number(shown_after)));
    QVERIFY2(longest_gap < 1000, qPrintable(QString::number(longest_gap)));
    QCOMPARE(window.目录地址_编辑框->text(), u"http://127.0.0.1/book/1/"_s);
  }

  // Qt's own buttons speak Chinese, as the rest of the program does,
  // whatever the user's locale.
  void qtTextsInChinese() {
    QLocale user = QLocale();
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    QVERIFY(InstallQtTranslations());
    QCOMPARE(CancelText(), u"取消"_s);
    QLocale::setDefault(user);
  }

  // The cursor starts in the file-name box; a whole path typed (or pasted)
  // in either box and Enter open the file, or show the folder; a wrong one
  // is reported in Chinese and keeps the dialog open.
  void typedPathsOpen() {
    QTemporaryDir start, other;
    QVERIFY(MakeFiles(other.path(), 2));
    QString file = QDir(other.path()).filePath(QDir(other.path()).entryList(QDir::Files)[0]);
    struct Case {
      const char* box;
      QString typed;
      bool accepted;
      QString folder_after;
      QString state_starts;
    };
    const Case cases[] = {
        {"文件名", file, true, other.path(), {}},
        {"查找范围", file, true, other.path(), {}},
        {"文件名", other.path(), false, other.path(), {}},
        {"文件名", other.path() + u"/无此文件.txt"_s, false, start.path(), u"找不到文件或文件夹"_s},
        {"查找范围", other.path() + u"/无此文件夹"_s, false, start.path(), u"找不到文件或文件夹"_s},
    };
    for (const Case& c : cases) {
      OpenFileDialog dialog(nullptr, u"文本文件(*.txt)"_s, start.path());
      dialog.show();
      QVERIFY(QTest::qWaitForWindowActive(&dialog));
      QCOMPARE(QApplication::focusWidget()->objectName(), u"文件名"_s);
      auto* box = dialog.findChild<QLineEdit*>(QString::fromUtf8(c.box));
      box->setText(c.typed);  // pasted
      QTest::keyClick(box, Qt::Key_Return);
      QCOMPARE(dialog.result() == QDialog::Accepted, c.accepted);
      if (c.accepted) QCOMPARE(dialog.selectedFiles(), QStringList{file});
      QCOMPARE(dialog.directory().absolutePath(), QDir(c.folder_after).absolutePath());
      QString state = dialog.findChild<QLabel*>(u"读取状态"_s)->text();
      if (!c.state_starts.isEmpty()) QVERIFY2(state.startsWith(c.state_starts), qPrintable(state));
    }
  }
};

MARROWLEAF_APP_TEST_SUITE("dialog", DialogTest);

}  // namespace marrowleaf::test

#include "dialog_test.moc"
