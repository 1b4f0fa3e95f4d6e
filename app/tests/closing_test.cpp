// Closing the window while a download runs: the program ends at once with
// exit code 0 and the novel's file holds whole entries. The program runs as
// a child process (this test binary, through the program's own start-up).
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "app/application.h"
#include "app/main_window.h"
#include "app/tests/app_test_support.h"

namespace marrowleaf::test {

using namespace Qt::Literals::StringLiterals;

// argv: app_tests --close-during-download CATALOG_URL [tip]
// Types the site's rule, presses start, and closes the window as soon as
// the novel's file on the desktop ($HOME/Desktop) holds anything; with
// "tip", the tip window is open at that moment.
void RunCloseDuringDownloadChild(int& argc, char** argv) {
  std::string address = argc > 2 ? argv[2] : "";
  bool with_tip = argc > 3 && std::string_view(argv[3]) == "tip";
  RunApplication(argc, argv, [address, with_tip](MainWindow& window) {
    SetRule(window, {.address = address});
    if (with_tip) window.ShowTipWindow();
    window.开始_按钮->click();
    auto* poll = new QTimer(&window);
    QString file = QDir::home().filePath(u"Desktop/"_s + QString::fromUtf8(NovelSite::kTitle) +
                                         u".txt"_s);
    QObject::connect(poll, &QTimer::timeout, &window, [&window, file] {
      if (QFileInfo(file).size() > 0) window.close();
    });
    poll->start(5);
  });
}

class ClosingTest : public QObject {
  Q_OBJECT

 private slots:
  void closeWhileDownloading_data() {
    QTest::addColumn<int>("chapters");
    QTest::addColumn<int>("held");  // chapter whose reply never comes, or 0
    QTest::addColumn<bool>("tip");
    QTest::newRow("chapter fetch hanging") << 3 << 2 << false;
    QTest::newRow("chapter fetch hanging, tip window open") << 3 << 2 << true;
    // Chapters keep coming while the window closes: the worker is busy
    // calling into the window at that moment. The same row three times, as
    // the moment of the close falls differently on each run.
    for (int i = 1; i <= 3; ++i) {
      QTest::addRow("chapters streaming %d", i) << 400 << 0 << false;
    }
  }

  void closeWhileDownloading() {
    QFETCH(int, chapters);
    QFETCH(int, held);
    QFETCH(bool, tip);
    NovelSite site(chapters);
    if (held) site.HoldChapter(held);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QVERIFY(QDir(home.path()).mkpath(u"Desktop"_s));

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"HOME"_s, home.path());
    env.insert(u"XDG_CONFIG_HOME"_s, home.filePath(u"config"_s));
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList args{u"--close-during-download"_s, QString::fromStdString(site.CatalogUrl())};
    if (tip) args << u"tip"_s;
    QElapsedTimer clock;
    clock.start();
    child.start(QCoreApplication::applicationFilePath(), args);
    QVERIFY(child.waitForStarted());
    // A program that waited for its download would hang here on the held
    // chapter.
    QVERIFY2(child.waitForFinished(15000), "the program did not end");
    qInfo("child ran for %lld ms", static_cast<long long>(clock.elapsed()));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);

    QByteArray file = ReadAll(QDir(home.path()).filePath(
        u"Desktop/"_s + QString::fromUtf8(NovelSite::kTitle) + u".txt"_s));
    QVERIFY(!file.isEmpty());
    if (held) {
      QCOMPARE(file, NovelSite::Entries(1, held - 1));
      return;
    }
    // Whole entries 1..k, nothing cut off.
    QByteArray expected;
    int n = 0;
    while (expected.size() < file.size() && n < chapters) expected += NovelSite::Entry(++n);
    QCOMPARE(file, expected);
    QVERIFY2(n < chapters, "the download finished before the window closed");
  }
};

MARROWLEAF_APP_TEST_SUITE("closing", ClosingTest);

}  // namespace marrowleaf::test

#include "closing_test.moc"
