// Worker access to the window's boxes and status label, and the folder the
// novels go to.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <thread>

#include "app/main_window.h"
#include "app/paths.h"
#include "app/tests/app_test_support.h"
#include "app/window_fields.h"

namespace marrowleaf::test {

using namespace Qt::Literals::StringLiterals;

namespace {

// Runs `work` on a thread of its own while this thread keeps serving the
// event loop (a worker waits on it), then joins the thread.
bool RunOnWorkerThread(const std::function<void()>& work) {
  std::atomic<bool> done = false;
  std::thread thread([&] {
    work();
    done = true;
  });
  bool finished = QTest::qWaitFor([&] { return done.load(); }, 5000);
  if (finished) {
    thread.join();
  } else {
    thread.detach();
  }
  return finished;
}

}  // namespace

class FieldsTest : public QObject {
  Q_OBJECT

 private slots:
  // Each field comes from its own box, as GBK, with the boxes' line breaks
  // as CR LF; the status reaches the label.
  void workerReadsEveryBoxAndSetsTheLabel() {
    MainWindow window;
    window.show();
    const char* typed[] = {"http://例子.com/书/1/",  "目录\n头", "目录尾\n", "正则\r\n式",
                           "标题头 #引号",         "标题\r尾", "\n内容头",  "内容\n\n尾"};
    const char* expected[] = {"http://例子.com/书/1/",  "目录\r\n头", "目录尾\r\n",
                              "正则\r\n式",            "标题头 #引号", "标题\r\n尾",
                              "\r\n内容头",            "内容\r\n\r\n尾"};
    QWidget* boxes[] = {window.目录地址_编辑框, window.目录页_编辑框头, window.目录页_编辑框尾,
                        window.正则_编辑框,     window.标题_编辑框头,   window.标题_编辑框尾,
                        window.内容_编辑框头,   window.内容_编辑框尾};
    for (int i = 0; i < kRuleFieldCount; ++i) {
      QString text = QString::fromUtf8(typed[i]);
      if (auto* line = qobject_cast<QLineEdit*>(boxes[i])) line->setText(text);
      if (auto* plain = qobject_cast<QPlainTextEdit*>(boxes[i])) plain->setPlainText(text);
    }
    WindowFields fields(&window, &window);
    std::vector<std::string> read(kRuleFieldCount);
    QVERIFY(RunOnWorkerThread([&] {
      for (int i = 0; i < kRuleFieldCount; ++i) read[i] = fields.ReadField(static_cast<RuleField>(i));
      fields.SetStatus(GbkFrom("第1章 天地&nbsp;初开"));
    }));
    for (int i = 0; i < kRuleFieldCount; ++i) {
      QVERIFY2(read[i] == GbkFrom(expected[i]), typed[i]);
    }
    QCOMPARE(window.进度_标签->text(), u"第1章 天地&nbsp;初开"_s);
  }

  // Typed line breaks arrive as CR LF too.
  void typedLineBreaksArriveAsCrLf() {
    MainWindow window;
    window.show();
    Retype(window.内容_编辑框头, u"<div>\n正文"_s);
    QCOMPARE(window.FieldText(RuleField::ContentHead), GbkFrom("<div>\r\n正文"));
  }

  // A worker that outlives its window reads empty fields and changes
  // nothing.
  void workerOutlivingTheWindow() {
    auto* window = new MainWindow;
    window->目录地址_编辑框->setText(u"http://example.com/"_s);
    WindowFields fields(window, window);
    delete window;
    std::string address = "unchanged";
    QVERIFY(RunOnWorkerThread([&] {
      address = fields.ReadField(RuleField::CatalogAddress);
      fields.SetStatus(GbkFrom("完毕"));
    }));
    QCOMPARE(address, std::string());
  }

  void desktopFolder_data() {
    QTest::addColumn<QString>("userDirs");  // user-dirs.dirs, or none
    QTest::addColumn<QStringList>("folders");  // made below the home folder
    QTest::addColumn<QString>("expected");  // below the home folder
    QTest::newRow("configured desktop") << u"XDG_DESKTOP_DIR=\"$HOME/桌面\"\n"_s
                                        << QStringList{u"桌面"_s} << u"桌面"_s;
    QTest::newRow("configured desktop missing") << u"XDG_DESKTOP_DIR=\"$HOME/桌面\"\n"_s
                                                << QStringList{} << QString();
    QTest::newRow("standard desktop") << QString() << QStringList{u"Desktop"_s} << u"Desktop"_s;
    QTest::newRow("no desktop") << QString() << QStringList{} << QString();
  }

  // The novel goes to the desktop folder, or the home folder when there is
  // no desktop folder.
  void desktopFolder() {
    QFETCH(QString, userDirs);
    QFETCH(QStringList, folders);
    QFETCH(QString, expected);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QDir(home.path()).mkpath(u"config"_s);
    for (const QString& folder : folders) QVERIFY(QDir(home.path()).mkpath(folder));
    if (!userDirs.isEmpty()) {
      QFile file(home.filePath(u"config/user-dirs.dirs"_s));
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write(userDirs.toUtf8());
    }
    ScopedEnv home_env("HOME", QFile::encodeName(home.path()).constData());
    ScopedEnv config_env("XDG_CONFIG_HOME",
                         QFile::encodeName(home.filePath(u"config"_s)).constData());
    QString want = expected.isEmpty() ? home.path() : home.filePath(expected);
    QCOMPARE(FromPath(DesktopFolder()), want);
  }
};

MARROWLEAF_APP_TEST_SUITE("fields", FieldsTest);

}  // namespace marrowleaf::test

#include "fields_test.moc"
