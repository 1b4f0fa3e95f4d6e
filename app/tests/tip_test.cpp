// The tip window and the banner's site link.
#include <QApplication>
#include <QTest>

#include "app/main_window.h"
#include "app/tests/app_test_support.h"
#include "app/tip_window.h"

namespace marrowleaf::test {

using namespace Qt::Literals::StringLiterals;

namespace {

QList<TipWindow*> OpenTipWindows() {
  QList<TipWindow*> open;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* tip = qobject_cast<TipWindow*>(widget); tip && tip->isVisible()) open << tip;
  }
  return open;
}

}  // namespace

class TipTest : public QObject {
  Q_OBJECT

 private slots:
  void tipWindowContent() {
    TipWindow tip;
    tip.show();
    QCOMPARE(tip.windowTitle(), u"Marrowleaf-Tallyquill"_s);
    QCOMPARE(tip.size(), TipWindow::kClientSize);
    QCOMPARE(tip.maximumSize(), TipWindow::kClientSize);
    QCOMPARE(tip.公众号_标签->objectName(), u"公众号_标签"_s);
    QCOMPARE(tip.公众号_标签->geometry(), QRect(8, 8, 392, 32));
    QCOMPARE(tip.公众号_标签->text(), u"微信赞赏码：一分也是爱"_s);
    QCOMPARE(tip.公众号_标签->alignment(), Qt::AlignCenter);
    QFont font = tip.公众号_标签->font();
    QCOMPARE(font.family(), u"Verdana"_s);
    QCOMPARE(font.pixelSize(), 16);
    QCOMPARE(font.weight(), QFont::Bold);
    QCOMPARE(tip.公众号_标签->palette().color(QPalette::WindowText), QColor(0, 128, 128));
    QCOMPARE(tip.图片框2->objectName(), u"图片框2"_s);
    QCOMPARE(tip.图片框2->geometry(), QRect(8, 48, 392, 368));
    QVERIFY(tip.图片框2->hasScaledContents());
    QCOMPARE(tip.图片框2->pixmap().size(), QSize(768, 768));
    QVERIFY(tip.rect().contains(tip.图片框2->geometry()));
  }

  // The tip window has no owner and does not keep the program running.
  void tipWindowStandsAlone() {
    MainWindow window;
    window.show();
    QTest::mouseClick(window.公众号_超级按钮, Qt::LeftButton);
    QCOMPARE(OpenTipWindows().size(), 1);
    TipWindow* tip = window.tipWindow();
    QVERIFY(tip != nullptr);
    QCOMPARE(tip->parentWidget(), nullptr);
    QVERIFY(tip->isWindow());
    QVERIFY(!tip->isModal());
    QVERIFY(!tip->testAttribute(Qt::WA_QuitOnClose));
    // The main window stays usable.
    QTest::keyClicks(window.目录地址_编辑框, u"http://"_s);
    QCOMPARE(window.目录地址_编辑框->text(), u"http://"_s);
  }

  // A second press shows the open window rather than a new one; once it is
  // closed, a press opens a fresh one.
  void tipWindowExistsOnce() {
    MainWindow window;
    window.show();
    QTest::mouseClick(window.公众号_超级按钮, Qt::LeftButton);
    QPointer<TipWindow> first = window.tipWindow();
    first->hide();
    QTest::mouseClick(window.公众号_超级按钮, Qt::LeftButton);
    QCOMPARE(window.tipWindow(), first.data());
    QVERIFY(first->isVisible());
    QCOMPARE(OpenTipWindows().size(), 1);

    first->close();
    QTRY_VERIFY(first.isNull());
    QCOMPARE(window.tipWindow(), nullptr);
    QTest::mouseClick(window.公众号_超级按钮, Qt::LeftButton);
    QVERIFY(window.tipWindow() != nullptr);
    QCOMPARE(OpenTipWindows().size(), 1);
  }

  void tipWindowClosesWithTheMainWindow() {
    QPointer<TipWindow> tip;
    {
      MainWindow window;
      window.show();
      window.ShowTipWindow();
      tip = window.tipWindow();
      QVERIFY(!tip.isNull());
    }
    QVERIFY(tip.isNull());
  }

  // Each left-button press asks once, at the press; releases and the right
  // button ask nothing.
  void bannerOpensThePublisherAddress() {
    QList<QUrl> opened;
    MainWindow::Hooks hooks;
    hooks.openUrl = [&](const QUrl& url) {
      opened << url;
      return true;
    };
    MainWindow window(hooks);
    window.show();
    QPoint middle = window.图片框1->rect().center();

    QTest::mousePress(window.图片框1, Qt::LeftButton, {}, middle);
    QCOMPARE(opened, QList<QUrl>{QUrl(u"https://marrowleaf.example.org"_s)});
    QTest::mouseRelease(window.图片框1, Qt::LeftButton, {}, middle);
    QCOMPARE(opened.size(), 1);

    QTest::mouseClick(window.图片框1, Qt::RightButton, {}, middle);
    QTest::mouseClick(window.图片框1, Qt::MiddleButton, {}, middle);
    QCOMPARE(opened.size(), 1);

    QTest::mouseClick(window.图片框1, Qt::LeftButton, {}, middle);
    QCOMPARE(opened.size(), 2);
    // A double click is two presses: the second comes as a double-click
    // event in place of a press.
    QTest::mouseClick(window.图片框1, Qt::LeftButton, {}, middle);
    QTest::mouseDClick(window.图片框1, Qt::LeftButton, {}, middle);
    QCOMPARE(opened.size(), 4);
    // Pressing elsewhere on the window opens nothing.
    QTest::mouseClick(&window, Qt::LeftButton, {}, QPoint(200, 390));
    QCOMPARE(opened.size(), 4);
  }
};

MARROWLEAF_APP_TEST_SUITE("tip", TipTest);

}  // namespace marrowleaf::test

#include "tip_test.moc"
