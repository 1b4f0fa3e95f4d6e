// The main window's controls, their places and captions, and the pictures.
#include <QAbstractButton>
#include <QPushButton>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTest>

#include "app/main_window.h"
#include "app/paths.h"
#include "app/screen_fit.h"
#include "app/tests/app_test_support.h"

namespace marrowleaf::test {

using namespace Qt::Literals::StringLiterals;

namespace {

// The number of colour components in a JPEG's frame header, or -1.
int JpegComponents(const QByteArray& jpeg) {
  for (qsizetype i = 2; i + 9 < jpeg.size();) {
    if (static_cast<uchar>(jpeg[i]) != 0xFF) return -1;
    auto marker = static_cast<uchar>(jpeg[i + 1]);
    int length = (static_cast<uchar>(jpeg[i + 2]) << 8) | static_cast<uchar>(jpeg[i + 3]);
    if (marker >= 0xC0 && marker <= 0xC3) return static_cast<uchar>(jpeg[i + 9]);
    i += 2 + length;
  }
  return -1;
}

}  // namespace

class LayoutTest : public QObject {
  Q_OBJECT

 private slots:
  void controls_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    struct Row {
      const char* name;
      const char* kind;
      QRect geometry;
      const char* text;
    };
    const Row rows[] = {
        {"目录地址_标签", "QLabel", {8, 8, 47, 18}, "目录地址"},
        {"目录地址_编辑框", "QLineEdit", {62, 8, 296, 28}, ""},
        {"目录头_标签", "QLabel", {8, 47, 40, 18}, "目录头:"},
        {"目录页_编辑框头", "QPlainTextEdit", {62, 47, 120, 72}, ""},
        {"目录尾_标签", "QLabel", {190, 47, 40, 18}, "目录尾:"},
        {"目录页_编辑框尾", "QPlainTextEdit", {238, 47, 120, 72}, ""},
        {"正则_标签", "QLabel", {8, 134, 40, 18}, "正则式"},
        {"正则_编辑框", "QPlainTextEdit", {62, 128, 296, 40}, ""},
        {"标题头_标签", "QLabel", {8, 180, 40, 18}, "标题头"},
        {"标题_编辑框头", "QPlainTextEdit", {62, 180, 120, 72}, ""},
        {"标题尾_标签", "QLabel", {190, 180, 40, 18}, "标题尾"},
        {"标题_编辑框尾", "QPlainTextEdit", {238, 180, 120, 72}, ""},
        {"内容头_标签", "QLabel", {8, 268, 40, 18}, "内容头"},
        {"内容_编辑框头", "QPlainTextEdit", {62, 268, 120, 72}, ""},
        {"内容尾_标签", "QLabel", {190, 268, 40, 18}, "内容尾"},
        {"内容_编辑框尾", "QPlainTextEdit", {238, 268, 120, 72}, ""},
        {"图片框1", "QLabel", {2, 352, 56, 32}, ""},
        {"进度_标签", "QLabel", {64, 353, 296, 24}, "进度条"},
        {"公众号_超级按钮", "marrowleaf::HyperButton", {0, 402, 40, 24}, "赞赏"},
        {"写出规则_按钮", "QPushButton", {40, 398, 88, 34}, "写出规则"},
        {"规则_按钮", "QPushButton", {155, 398, 88, 34}, "读入规则"},
        {"开始_按钮", "QPushButton", {270, 398, 88, 34}, "开始"},
    };
    for (const Row& row : rows) {
      QTest::newRow(row.name) << QString::fromUtf8(row.kind) << row.geometry
                              << QString::fromUtf8(row.text);
    }
  }

  void controls() {
    QFETCH(QString, kind);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    MainWindow window;
    window.show();
    QString name = QString::fromUtf8(QTest::currentDataTag());
    auto* control = window.findChild<QWidget*>(name);
    QVERIFY2(control != nullptr, qPrintable(name));
    QCOMPARE(QString::fromLatin1(control->metaObject()->className()), kind);
    QCOMPARE(control->parentWidget(), &window);
    QCOMPARE(control->geometry(), geometry);
    QVERIFY(window.rect().contains(control->geometry()));
    QVERIFY(control->isVisible());
    QString shown;
    if (auto* label = qobject_cast<QLabel*>(control)) shown = label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(control)) shown = button->text();
    if (auto* line = qobject_cast<QLineEdit*>(control)) shown = line->text();
    if (auto* plain = qobject_cast<QPlainTextEdit*>(control)) shown = plain->toPlainText();
    QCOMPARE(shown, text);
    bool hand = name == u"图片框1"_s || name == u"公众号_超级按钮"_s;
    QCOMPARE(control->cursor().shape() == Qt::PointingHandCursor, hand);
  }

  void window() {
    MainWindow window;
    window.show();
    QCOMPARE(window.windowTitle(), u"Marrowleaf-https://marrowleaf.example.org"_s);
    // It opens as the original 367 by 438 area with the added area whole
    // below it, and may be resized.
    QCOMPARE(window.width(), std::max(367, window.附加区->minimumSizeHint().width()));
    QCOMPARE(window.附加区_滚动区->geometry().top(), 438);
    QCOMPARE(window.height(), 438 + window.附加区->sizeHint().height());
    QVERIFY(window.maximumSize().width() > 2000);
    QCOMPARE(window.minimumSize().width(), 367);
    QCOMPARE(window.进度_标签->alignment(), Qt::AlignCenter);
    QCOMPARE(window.目录地址_标签->alignment(), Qt::AlignLeft | Qt::AlignVCenter);
    // The file dialog exists only once it is needed.
    QVERIFY(window.findChild<OpenFileDialog*>() == nullptr);
  }

  // Made larger, the original controls stay put at their sizes while the
  // status line and the added area take the extra width; made shorter, the
  // added area scrolls, so every control in it can still be reached.
  void resizing() {
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    int opening = window.width();
    window.resize(opening + 333, 800);
    QTRY_COMPARE(window.附加区->width(), opening + 333);
    QCOMPARE(window.进度_标签->geometry(), QRect(64, 353, 296 + 333, 24));
    QCOMPARE(window.开始_按钮->geometry(), QRect(270, 398, 88, 34));
    QCOMPARE(window.正则_编辑框->geometry(), QRect(62, 128, 296, 40));

    window.resize(window.minimumSize());
    QTest::qWait(50);
    QCOMPARE(window.height(), 438 + 48);
    QTRY_VERIFY(window.附加区_滚动区->verticalScrollBar()->maximum() > 0);
    QCOMPARE(window.进度_标签->width(), 296);
    QWidget* viewport = window.附加区_滚动区->viewport();
    for (QWidget* control : std::initializer_list<QWidget*>{
             window.附加区->打开文件夹_按钮, window.附加区->进度_进度条,
             window.附加区->间隔_数值框}) {
      window.附加区_滚动区->ensureWidgetVisible(control, 0, 0);
      QTest::qWait(0);
      // Its middle, where a click lands, is in view.
      QPoint middle = control->mapTo(viewport, control->rect().center());
      QVERIFY2(viewport->rect().contains(middle), qPrintable(control->objectName()));
    }
  }

  // A window too big for the screen, or off it, is brought onto it whole,
  // frame included, down to its minimum size. The screen: 1366 by 768 at
  // 150 %, 911 by 512 pixels as the window counts them; the frame: as
  // openbox draws it there.
  void fitsOnTheScreen_data() {
    QTest::addColumn<QRect>("client");
    QTest::addColumn<QRect>("fitted");
    QTest::newRow("fits") << QRect(50, 25, 367, 486) << QRect(50, 25, 367, 486);
    QTest::newRow("too tall") << QRect(10, 40, 367, 700) << QRect(10, 24, 367, 487);
    QTest::newRow("off to the right") << QRect(800, 30, 400, 486) << QRect(510, 25, 400, 486);
    QTest::newRow("off the top left") << QRect(-100, -50, 367, 486) << QRect(1, 24, 367, 486);
  }

  void fitsOnTheScreen() {
    QFETCH(QRect, client);
    QFETCH(QRect, fitted);
    const QSize minimum = MainWindow().minimumSize();
    QCOMPARE(minimum, QSize(367, 486));
    QCOMPARE(FitClientArea(client, QMargins(1, 24, 1, 1), minimum, QRect(0, 0, 911, 512)), fitted);
  }

  // Format, parallel fetches, pause and the window's place and size are
  // remembered from one start to the next in the configuration folder; a
  // first start looks as it always did.
  void settingsRemembered() {
    QString file = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                   u"/marrowleaf/marrowleaf.conf"_s;
    QFile::remove(file);
    {
      MainWindow first;
      first.show();
      QCOMPARE(first.ChosenFormat(), OutputFormat::kText);
      QCOMPARE(first.附加区->并行_数值框->value(), 1);
      QCOMPARE(first.附加区->间隔_数值框->value(), 0);
      QCOMPARE(first.height(), 438 + first.附加区->sizeHint().height());
      first.附加区->ChooseFormat(OutputFormat::kEpub);
      first.附加区->并行_数值框->setValue(3);
      first.附加区->间隔_数值框->setValue(500);
      first.resize(500, 620);
      first.close();
    }
    QVERIFY(QFile::exists(file));
    MainWindow second;
    second.show();
    QCOMPARE(second.ChosenFormat(), OutputFormat::kEpub);
    QCOMPARE(second.附加区->并行_数值框->value(), 3);
    QCOMPARE(second.附加区->间隔_数值框->value(), 500);
    QCOMPARE(second.size(), QSize(500, 620));
    // Later windows of this run start afresh.
    QFile::remove(file);
  }

  // The status line loses the middle of a long text, not its ends, and
  // shows it whole on hover; the path row shows the file name's end.
  void longTextsShowTheirEnds() {
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QString status = u"开头"_s + QString(80, u'中') + u"结尾"_s;
    window.SetStatus(status);
    QCOMPARE(window.进度_标签->text(), status);
    QCOMPARE(window.进度_标签->toolTip(), status);
    QString long_folder = u"/home/reader/"_s + QString(60, u'a') + u"/"_s;
    window.ShowWritten(MainWindow::Written::kNovel, ToPath(long_folder + u"书.epub"_s));
    QLineEdit* path = window.附加区->路径_编辑框;
    QCOMPARE(path->cursorPosition(), static_cast<int>(path->text().size()));
    QVERIFY(path->text().endsWith(u"书.epub"_s));
  }

  // Every new action has a shortcut and says what it does.
  void actionsHaveShortcutsAndTips() {
    MainWindow window;
    QPushButton* buttons[] = {window.附加区->自动识别_按钮, window.附加区->检查规则_按钮, window.附加区->更新_按钮,
                              window.附加区->停止_按钮,     window.附加区->书架_按钮,     window.附加区->打开文件_按钮,
                              window.附加区->打开文件夹_按钮};
    for (QPushButton* button : buttons) {
      QVERIFY2(!button->shortcut().isEmpty(), qPrintable(button->objectName()));
      QVERIFY2(!button->toolTip().isEmpty(), qPrintable(button->objectName()));
    }
    QWidget* settings[] = {window.附加区->格式_组合框, window.附加区->并行_数值框, window.附加区->间隔_数值框};
    for (QWidget* setting : settings) QVERIFY(!setting->toolTip().isEmpty());
    QCOMPARE(window.附加区->并行_数值框->minimum(), 1);
    QCOMPARE(window.附加区->并行_数值框->maximum(), 16);
    QCOMPARE(window.附加区->格式_组合框->count(), 3);
  }

  // Examples show in the empty boxes and are never part of their text.
  void placeholdersAreNotText() {
    MainWindow window;
    window.show();
    QVERIFY(!window.目录地址_编辑框->placeholderText().isEmpty());
    for (QPlainTextEdit* box : {window.目录页_编辑框头, window.目录页_编辑框尾, window.正则_编辑框,
                                window.标题_编辑框头, window.标题_编辑框尾, window.内容_编辑框头,
                                window.内容_编辑框尾}) {
      QVERIFY2(!box->placeholderText().isEmpty(), qPrintable(box->objectName()));
    }
    for (int i = 0; i < kRuleFieldCount; ++i) {
      QCOMPARE(window.FieldText(static_cast<RuleField>(i)), std::string());
    }
  }

  // The status label shows worker texts as they are, never as markup.
  void statusIsPlainText() {
    MainWindow window;
    window.show();
    window.SetStatus(u"<b>第1章</b> &amp;"_s);
    QCOMPARE(window.进度_标签->textFormat(), Qt::PlainText);
    QCOMPARE(window.进度_标签->text(), u"<b>第1章</b> &amp;"_s);
    QCOMPARE(window.进度_标签->toolTip(), QString());
    // Too wide for the label: the tool tip holds it whole.
    QString failure = u"目录页获取失败："_s + QString(60, u'错');
    window.SetStatus(failure);
    QCOMPARE(window.进度_标签->toolTip(), failure);
  }

  void editBoxesShowNoScrollBars() {
    MainWindow window;
    window.show();
    QString many_lines;
    for (int i = 0; i < 40; ++i) many_lines += u"一行很长很长很长很长很长很长很长很长的文字\n"_s;
    for (QPlainTextEdit* box : window.findChildren<QPlainTextEdit*>()) {
      box->setPlainText(many_lines);
      QTest::qWait(0);
      QVERIFY2(!box->verticalScrollBar()->isVisible(), qPrintable(box->objectName()));
      QVERIFY2(!box->horizontalScrollBar()->isVisible(), qPrintable(box->objectName()));
    }
  }

  // The address box takes an address of any length.
  void addressHasNoLengthLimit() {
    MainWindow window;
    QString address = u"http://example.com/"_s + QString(40000, u'a');
    window.目录地址_编辑框->setText(address);
    QCOMPARE(window.目录地址_编辑框->text(), address);
  }

  void pictures() {
    MainWindow window;
    window.show();
    QPixmap banner = window.图片框1->pixmap();
    QCOMPARE(banner.size(), QSize(677, 269));
    QVERIFY(banner.hasAlphaChannel());
    QVERIFY(window.图片框1->hasScaledContents());

    QByteArray tip = ReadAll(u":/marrowleaf/tip.jpg"_s);
    QVERIFY(tip.startsWith("\xFF\xD8"));
    QVERIFY(tip.mid(6, 5) == QByteArray("JFIF", 5));
    QCOMPARE(JpegComponents(tip), 3);
    QImage tip_image = QImage::fromData(tip, "JPEG");
    QCOMPARE(tip_image.size(), QSize(768, 768));

    QImage icon(u":/marrowleaf/icon.png"_s);
    QCOMPARE(icon.size(), QSize(128, 128));
    QVERIFY(!window.windowIcon().isNull());
  }

  // The tip button is drawn in its own colours: blue on light grey.
  void tipButtonColours() {
    MainWindow window;
    window.show();
    QImage image = window.公众号_超级按钮->grab().toImage();
    QCOMPARE(QColor(image.pixel(1, 1)), QColor(240, 240, 240));
    bool blue = false;
    for (int y = 0; y < image.height() && !blue; ++y) {
      for (int x = 0; x < image.width() && !blue; ++x) {
        QColor c(image.pixel(x, y));
        blue = c.blue() > 200 && c.red() < 90 && c.green() < 90;
      }
    }
    QVERIFY(blue);
  }
};

MARROWLEAF_APP_TEST_SUITE("layout", LayoutTest);

}  // namespace marrowleaf::test

#include "layout_test.moc"
