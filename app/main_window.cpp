/*
 * Builds the main window from fixed-position rule boxes, a status label and buttons, with an
 * AddedArea in a scroll area below them. Rule fields move between the boxes and the core as GBK
 * through FieldText and SetFieldText, and Box maps each RuleField to its widget. The window's
 * event filter paints the status label, cutting the middle out of long text, and turns left
 * presses on the banner into opening the publisher site. RestoreSettings at construction and
 * SaveSettings at close keep the format, parallel count, delay, dialog folder and geometry in
 * QSettings. Hooks can replace the rule folder, the file picker and the URL opener.
 */
#include "app/main_window.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QIcon>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSettings>
#include <QStyle>
#include <algorithm>
#include <limits>

#include "app/gbk_text.h"
#include "app/open_dialog.h"
#include "app/paths.h"
#include "app/screen_fit.h"
#include "app/more_rules_window.h"
#include "rules/rule_files.h"

namespace marrowleaf {

using namespace Qt::Literals::StringLiterals;

namespace {

// Labels are plain text, left aligned and unwrapped, at the exact geometry given.
QLabel* MakeLabel(QWidget* parent, const QString& name, QRect geometry,
                  const QString& text) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  label->setGeometry(geometry);
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  label->setWordWrap(false);
  return label;
}

// Scroll bars stay hidden. Tab moves focus instead of inserting a tab, which the tab order set in
// the constructor relies on.
QPlainTextEdit* MakeTextBox(QWidget* parent, const QString& name, QRect geometry) {
  auto* box = new QPlainTextEdit(parent);
  box->setObjectName(name);
  box->setGeometry(geometry);
  box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  box->setTabChangesFocus(true);
  return box;
}

QPushButton* MakeButton(QWidget* parent, const QString& name, QRect geometry,
                        const QString& text) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(name);
  button->setGeometry(geometry);
  // The button never becomes the default when focused, so Enter in a box does not press it.
  button->setAutoDefault(false);
  return button;
}

}  // namespace

MainWindow::MainWindow(Hooks hooks)
    : 目录地址_标签(MakeLabel(this, u"目录地址_标签"_s, {8, 8, 47, 18}, u"目录地址"_s)),
      目录地址_编辑框(new QLineEdit(this)),
      目录头_标签(MakeLabel(this, u"目录头_标签"_s, {8, 47, 40, 18}, u"目录头:"_s)),
      目录页_编辑框头(MakeTextBox(this, u"目录页_编辑框头"_s, {62, 47, 120, 72})),
      目录尾_标签(MakeLabel(this, u"目录尾_标签"_s, {190, 47, 40, 18}, u"目录尾:"_s)),
      目录页_编辑框尾(MakeTextBox(this, u"目录页_编辑框尾"_s, {238, 47, 120, 72})),
      正则_标签(MakeLabel(this, u"正则_标签"_s, {8, 134, 40, 18}, u"正则式"_s)),
      正则_编辑框(MakeTextBox(this, u"正则_编辑框"_s, {62, 128, 296, 40})),
      标题头_标签(MakeLabel(this, u"标题头_标签"_s, {8, 180, 40, 18}, u"标题头"_s)),
      标题_编辑框头(MakeTextBox(this, u"标题_编辑框头"_s, {62, 180, 120, 72})),
      标题尾_标签(MakeLabel(this, u"标题尾_标签"_s, {190, 180, 40, 18}, u"标题尾"_s)),
      标题_编辑框尾(MakeTextBox(this, u"标题_编辑框尾"_s, {238, 180, 120, 72})),
      内容头_标签(MakeLabel(this, u"内容头_标签"_s, {8, 268, 40, 18}, u"内容头"_s)),
      内容_编辑框头(MakeTextBox(this, u"内容_编辑框头"_s, {62, 268, 120, 72})),
      内容尾_标签(MakeLabel(this, u"内容尾_标签"_s, {190, 268, 40, 18}, u"内容尾"_s)),
      内容_编辑框尾(MakeTextBox(this, u"内容_编辑框尾"_s, {238, 268, 120, 72})),
      图片框1(new QLabel(this)),
      进度_标签(MakeLabel(this, u"进度_标签"_s, {64, 353, 296, 24}, u"进度条"_s)),
      公众号_超级按钮(new HyperButton(u"赞赏"_s, this)),
      写出规则_按钮(MakeButton(this, u"写出规则_按钮"_s, {40, 398, 88, 34}, u"写出规则"_s)),
      规则_按钮(MakeButton(this, u"规则_按钮"_s, {155, 398, 88, 34}, u"读入规则"_s)),
      开始_按钮(MakeButton(this, u"开始_按钮"_s, {270, 398, 88, 34}, u"开始"_s)),
      hooks_(std::move(hooks)) {
  setObjectName(u"MainWindow"_s);
  setWindowTitle(u"Marrowleaf-"_s + kPublisherAddress.toString());
  setWindowIcon(QIcon(u":/marrowleaf/icon.png"_s));

  目录地址_编辑框->setObjectName(u"目录地址_编辑框"_s);
  目录地址_编辑框->setGeometry(62, 8, 296, 28);
  // Lifts QLineEdit's default 32767-character cap so a long catalog address is never cut.
  目录地址_编辑框->setMaxLength(std::numeric_limits<int>::max());

  图片框1->setObjectName(u"图片框1"_s);
  图片框1->setGeometry(2, 352, 56, 32);
  图片框1->setScaledContents(true);
  图片框1->setPixmap(QPixmap(u":/marrowleaf/banner.png"_s));
  图片框1->setCursor(Qt::PointingHandCursor);
  // Mouse presses on the banner go to eventFilter, which opens the publisher site.
  图片框1->installEventFilter(this);

  进度_标签->setAlignment(Qt::AlignCenter);

  公众号_超级按钮->setObjectName(u"公众号_超级按钮"_s);
  公众号_超级按钮->setGeometry(0, 402, 40, 24);

  // Tab order: the fields in rule order, then the buttons.
  QWidget* order[] = {目录地址_编辑框, 目录页_编辑框头, 目录页_编辑框尾, 正则_编辑框,
                      标题_编辑框头,   标题_编辑框尾,   内容_编辑框头,   内容_编辑框尾,
                      公众号_超级按钮, 写出规则_按钮,   规则_按钮,       开始_按钮};
  // Links each widget to the next in the array; its 12 entries make 11 links, from 目录地址_编辑框 to
  // 开始_按钮.
  for (size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);

  connect(开始_按钮, &QPushButton::clicked, this, [this] { StartDownload(); });
  connect(写出规则_按钮, &QPushButton::clicked, this, [this] { WriteRuleFile(); });
  connect(规则_按钮, &QPushButton::clicked, this, [this] { ReadRuleFile(); });
  connect(公众号_超级按钮, &QAbstractButton::clicked, this, [this] { ShowTipWindow(); });

  // Examples of what goes in each box, shown only while it is empty.
  目录地址_编辑框->setPlaceholderText(u"例：https://www.example.com/book/12/"_s);
  const std::pair<QPlainTextEdit*, QString> examples[] = {
      {目录页_编辑框头, u"例：<div id=\"list\">"_s}, {目录页_编辑框尾, u"例：</div>"_s},
      {正则_编辑框, u"例：href=\"/book/12/\\d+\\.html\""_s},
      {标题_编辑框头, u"例：<h1>"_s}, {标题_编辑框尾, u"例：</h1>"_s},
      {内容_编辑框头, u"例：<div id=\"content\">"_s}, {内容_编辑框尾, u"例：</div>"_s}};
  for (const auto& [box, example] : examples) box->setPlaceholderText(example);

  // The status line draws itself, so that a long text loses its middle
  // rather than both ends.
  进度_标签->installEventFilter(this);

  // setWidgetResizable lets 附加区 stretch to the viewport width.
  附加区_滚动区 = new QScrollArea(this);
  附加区_滚动区->setObjectName(u"附加区_滚动区"_s);
  附加区_滚动区->setFrameShape(QFrame::NoFrame);
  附加区_滚动区->setWidgetResizable(true);
  附加区 = new AddedArea;
  附加区_滚动区->setWidget(附加区);
  // This call must come after 附加区 exists, since it wires that area's controls.
  ConnectAddedArea();

  // Opens as the original area with the added one below it, made to fit
  // the screen; it may be made larger, or smaller down to the original
  // area and a little of the added one (which then scrolls).
  setMinimumSize(kClientSize.width(), kClientSize.height() + 48);
  // Polishing applies the style and font before sizeHint is read, so the opening height uses the
  // final size.
  附加区->ensurePolished();
  QSize added = 附加区->sizeHint();
  // The window opens at least 367 wide, and wider if the added area needs it. PlaceAddedArea
  // measures extra width from this value.
  opening_width_ = std::max(kClientSize.width(), 附加区->minimumSizeHint().width());
  resize(opening_width_, kClientSize.height() + added.height());
  // Runs last, so a stored geometry overrides the opening size and stored values replace the spin
  // boxes' defaults.
  RestoreSettings();
}

// The tip window has no parent, so it is deleted here. data() is null once it has been destroyed,
// and deleting null does nothing.
MainWindow::~MainWindow() { delete tip_window_.data(); }

void MainWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  PlaceAddedArea();
}

void MainWindow::PlaceAddedArea() {
  // The original controls keep their places and sizes; the status line,
  // the one among them that holds texts of any length, takes the extra
  // width, and the added area takes all that is below them.
  int extra = std::max(0, width() - opening_width_);
  // Example: with an opening width of 367, a 500-wide window gives 133 extra and a 429-pixel
  // label. A narrower window clamps extra to 0, keeping 296.
  进度_标签->resize(296 + extra, 进度_标签->height());
  附加区_滚动区->setGeometry(0, kClientSize.height(), width(),
                           std::max(0, height() - kClientSize.height()));
  // Setting the same text again rechecks whether it is cut at the new width, so the tool tip
  // appears or goes.
  SetStatus(进度_标签->text());
}

void MainWindow::closeEvent(QCloseEvent* event) {
  SaveSettings();
  QWidget::closeEvent(event);
}

namespace {

// The settings file: marrowleaf/marrowleaf.conf in the user's configuration
// folder (XDG_CONFIG_HOME, by default ~/.config).
std::unique_ptr<QSettings> WindowSettings() {
  return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                     u"marrowleaf"_s, u"marrowleaf"_s);
}

}  // namespace

void MainWindow::RestoreSettings() {
  std::unique_ptr<QSettings> stored = WindowSettings();
  QSettings& settings = *stored;
  std::string format = settings.value(u"download/format"_s).toString().toStdString();
  // A missing or unknown stored name leaves the format as the area chose it.
  if (std::optional<OutputFormat> chosen = ParseOutputFormat(format)) {
    附加区->ChooseFormat(*chosen);
  }
  // Defaults apply when nothing is stored: 1 parallel download and a 0 ms delay.
  附加区->并行_数值框->setValue(settings.value(u"download/parallel"_s, 1).toInt());
  附加区->间隔_数值框->setValue(settings.value(u"download/delay_ms"_s, 0).toInt());
  dialog_folder_ = settings.value(u"dialog/folder"_s).toString();
  QRect place = settings.value(u"window/geometry"_s).toRect();
  // With no stored geometry the QRect is invalid and the opening size stays. A stored size is
  // never allowed below the minimum size.
  if (place.isValid()) {
    resize(place.size().expandedTo(minimumSize()));
    move(place.topLeft());
  }
  FitOnScreen(this);
}

void MainWindow::SaveSettings() const {
  std::unique_ptr<QSettings> stored = WindowSettings();
  QSettings& settings = *stored;
  settings.setValue(u"download/format"_s, QString::fromLatin1(OutputFormatName(ChosenFormat())));
  settings.setValue(u"download/parallel"_s, 附加区->并行_数值框->value());
  settings.setValue(u"download/delay_ms"_s, 附加区->间隔_数值框->value());
  // An empty folder is not written, so a session that never opened the dialog keeps the folder
  // stored earlier.
  if (!dialog_folder_.isEmpty()) settings.setValue(u"dialog/folder"_s, dialog_folder_);
  settings.setValue(u"window/geometry"_s, QRect(pos(), size()));
}

QPlainTextEdit* MainWindow::Box(RuleField field) const {
  // The array is indexed by RuleField value. Entry 0, the catalog address, is null because that
  // field is a QLineEdit rather than a box.
  QPlainTextEdit* const boxes[] = {nullptr,       目录页_编辑框头, 目录页_编辑框尾,
                                   正则_编辑框,   标题_编辑框头,   标题_编辑框尾,
                                   内容_编辑框头, 内容_编辑框尾};
  // The value is used directly as an index. FieldText, SetFieldText and FieldWidget therefore
  // handle CatalogAddress before calling here.
  return boxes[static_cast<int>(field)];
}

std::string MainWindow::FieldText(RuleField field) const {
  if (field == RuleField::CatalogAddress) return ToGbk(目录地址_编辑框->text());
  // The box keeps line breaks as LF; the rule set has them as CR LF.
  QString text = Box(field)->toPlainText();
  // Example: "a\nb" becomes "a\r\nb" before the GBK conversion.
  text.replace(u'\n', u"\r\n"_s);
  return ToGbk(text);
}

void MainWindow::SetFieldText(RuleField field, const std::string& gbk) {
  if (field == RuleField::CatalogAddress) {
    目录地址_编辑框->setText(FromGbk(gbk));
    return;
  }
  Box(field)->setPlainText(FromGbk(gbk));
}

void MainWindow::SetStatus(const QString& text) {
  进度_标签->setText(text);
  // A text too wide for the label can still be read in full.
  bool cut = 进度_标签->fontMetrics().horizontalAdvance(text) > 进度_标签->contentsRect().width();
  进度_标签->setToolTip(cut ? text : QString());
}

bool MainWindow::PaintStatus() {
  QPainter painter(进度_标签);
  QRect room = 进度_标签->contentsRect();
  // ElideMiddle keeps both ends of the text, for example a long path's start and its file name,
  // with an ellipsis between them.
  QString shown = 进度_标签->fontMetrics().elidedText(进度_标签->text(), Qt::ElideMiddle,
                                                      room.width());
  进度_标签->style()->drawItemText(&painter, room, static_cast<int>(进度_标签->alignment()),
                                   进度_标签->palette(), 进度_标签->isEnabled(), shown,
                                   进度_标签->foregroundRole());
  // Returning true tells eventFilter the paint is done, so QLabel's own drawing is skipped.
  return true;
}

QWidget* MainWindow::FieldWidget(RuleField field) const {
  if (field == RuleField::CatalogAddress) return 目录地址_编辑框;
  return Box(field);
}

void MainWindow::MarkFields(const std::set<RuleField>& fields) {
  marked_fields_ = fields;
  // Every field is visited, so boxes not in `fields` return to the application palette. An empty
  // set clears all marks.
  for (int i = 0; i < kRuleFieldCount; ++i) {
    auto field = static_cast<RuleField>(i);
    QWidget* box = FieldWidget(field);
    QPalette palette = QApplication::palette(box);
    if (fields.count(field) != 0) palette.setColor(QPalette::Base, QColor(255, 220, 220));
    box->setPalette(palette);
  }
}

void MainWindow::FocusField(RuleField field) {
  QWidget* box = FieldWidget(field);
  // Brings this window forward, for example from behind the report window, before focus moves to
  // the box.
  activateWindow();
  raise();
  box->setFocus(Qt::OtherFocusReason);
}

void MainWindow::WriteRuleFile() {
  NovelRule rule = CurrentRule();
  std::filesystem::path folder = hooks_.ruleFolder ? hooks_.ruleFolder() : RuleFolder();
  std::string error;
  std::filesystem::path written = marrowleaf::WriteRuleFile(rule, folder, &error);
  // An empty path means the write failed. The error text is added only when the writer supplied
  // one.
  if (written.empty()) {
    QString status = u"规则保存失败"_s;
    if (!error.empty()) status += u"："_s + QString::fromStdString(error);
    SetStatus(status);
    return;
  }
  SetStatus(u"已保存规则："_s + FromPath(written.filename()));
  // Set after SetStatus, which may have cleared the tool tip, so hovering always shows the full
  // path.
  进度_标签->setToolTip(FromPath(written));
  ShowWritten(Written::kRule, written);
}

void MainWindow::ReadRuleFile() {
  QString chosen = hooks_.pickRuleFile ? hooks_.pickRuleFile() : PickRuleFileWithDialog();
  if (chosen.isEmpty()) return;
  QString name = QFileInfo(chosen).fileName();
  NovelRule rule;
  RuleFileFailure failure = RuleFileFailure::kUnreadable;
  // A failed load returns before any box changes. Only the kUnreadable case names the file.
  if (!LoadRuleFile(ToPath(chosen), &rule, nullptr, &failure)) {
    SetStatus(failure == RuleFileFailure::kUnreadable ? u"无法读取规则文件："_s + name
                                                      : u"不是规则文件"_s);
    return;
  }
  // Every field is replaced, including those the file leaves empty, and the extra settings are
  // taken over whole.
  for (int i = 0; i < kRuleFieldCount; ++i) {
    auto field = static_cast<RuleField>(i);
    SetFieldText(field, rule.Field(field));
  }
  extra_settings_ = rule.settings;
  SetStatus(u"已读入规则："_s + name);
}

void MainWindow::EditMoreRules() {
  MoreRulesWindow window(this, extra_settings_);
  // Anything other than acceptance keeps the previous settings.
  if (window.exec() == QDialog::Accepted) extra_settings_ = window.Settings();
}

QString MainWindow::PickRuleFileWithDialog() {
  // The dialog is built once and reused, so each later opening starts where the previous one was
  // left.
  if (通用对话框1 == nullptr) {
    // Where it was left last time, or else where rule files are written.
    QString start = dialog_folder_;
    // A stored folder that is no longer a directory falls back to the rule folder, or to no start
    // folder when that path is empty.
    if (start.isEmpty() || !QFileInfo(start).isDir()) {
      std::filesystem::path folder = hooks_.ruleFolder ? hooks_.ruleFolder() : RuleFolder();
      start = folder.empty() ? QString() : FromPath(folder);
    }
    通用对话框1 = new OpenFileDialog(this, u"文本文件(*.txt)"_s, start);
    通用对话框1->setObjectName(u"通用对话框1"_s);
  }
  bool accepted = 通用对话框1->exec() == QDialog::Accepted;
  // The folder is recorded even on cancel, so SaveSettings stores wherever the user last browsed.
  dialog_folder_ = 通用对话框1->directory().absolutePath();
  if (!accepted) return {};
  // value(0) gives an empty string for an empty selection, which callers treat as cancelled.
  return 通用对话框1->selectedFiles().value(0);
}

void MainWindow::ShowTipWindow() {
  // tip_window_ is a QPointer, so a destroyed tip window reads as null and a new one is made.
  if (tip_window_ == nullptr) tip_window_ = new TipWindow();
  tip_window_->show();
  tip_window_->raise();
  tip_window_->activateWindow();
}

void MainWindow::OpenSiteLink() {
  OpenUrl(QUrl(kPublisherAddress.toString()));
}

bool MainWindow::OpenUrl(const QUrl& address) {
  return hooks_.openUrl ? hooks_.openUrl(address) : QDesktopServices::openUrl(address);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  // The site opens as the left button goes down. The second press of a
  // double click arrives as a double-click event: it is a press all the same.
  if (watched == 进度_标签 && event->type() == QEvent::Paint) return PaintStatus();
  if (watched == 图片框1 && (event->type() == QEvent::MouseButtonPress ||
                             event->type() == QEvent::MouseButtonDblClick)) {
    // Presses of other buttons are swallowed as well, so only the left button opens the site and
    // none reach the label.
    if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) OpenSiteLink();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace marrowleaf
