/*
 * Builds the strip of controls under the main window and shows whatever state it is given. The
 * constructor first creates every child widget with its object name and tooltip, then places them
 * in a grid, then sets the button states. The progress bar has three modes. ShowBusy sets an empty
 * range, which Qt draws as an animation. ShowChapters shows a chapter count. ShowAtRest keeps a
 * range with room in it. ShowWritten records the kind and absolute path of the last file, and both
 * it and SetStoppable enable the two open buttons from that path.
 */
#include "app/added_area.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <algorithm>
#include <initializer_list>
#include <system_error>

#include "app/paths.h"
#include "download/polite_fetcher.h"
#include "download/worker.h"

namespace marrowleaf {

using namespace Qt::Literals::StringLiterals;

namespace {

// Turning auto-default off keeps a focused button from becoming the default that Enter presses
// when the widget sits inside a dialog.
QPushButton* MakeButton(QWidget* parent, const QString& name, const QString& text,
                        const QString& tip) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(name);
  button->setAutoDefault(false);
  button->setToolTip(tip);
  return button;
}

// Widgets side by side, with the row's spare room after them when `stretch`.
QHBoxLayout* Row(std::initializer_list<QWidget*> widgets, bool stretch) {
  auto* layout = new QHBoxLayout;
  for (QWidget* widget : widgets) layout->addWidget(widget);
  if (stretch) layout->addStretch(1);
  return layout;
}

}  // namespace

// A value outside the three cases falls through the switch and gets an empty caption.
QString FormatCaption(OutputFormat format) {
  switch (format) {
    case OutputFormat::kText: return u"文本 GBK"_s;
    case OutputFormat::kUtf8Text: return u"文本 UTF-8"_s;
    case OutputFormat::kEpub: return u"EPUB 电子书"_s;
  }
  return {};
}

// MakeControls must run before LayOut, which adds the members it creates. SetStoppable runs last,
// while written_path_ is still empty, so 停止 and both open buttons start disabled.
AddedArea::AddedArea(QWidget* parent) : QWidget(parent) {
  setObjectName(u"附加区"_s);
  MakeControls();
  LayOut();
  SetStoppable(false);
}

void AddedArea::MakeControls() {
  进度_进度条 = new QProgressBar(this);
  进度_进度条->setObjectName(u"进度_进度条"_s);
  进度_进度条->setTextVisible(true);
  进度_进度条->setToolTip(u"下载进度：第几章/共几章，和章节标题"_s);
  // Gives the bar its resting text before any download, with a range of at least 1 so it does not
  // animate.
  ShowAtRest(u"尚未下载"_s);

  自动识别_按钮 = MakeButton(this, u"自动识别_按钮"_s, u"自动识别(&A)"_s,
                             u"只填目录地址，其余七栏由程序从目录页和章节页找出 (Alt+A)"_s);
  检查规则_按钮 = MakeButton(this, u"检查规则_按钮"_s, u"检查规则(&K)"_s,
                             u"不下载，试一遍这套规则，报告哪一栏有问题 (Alt+K)"_s);
  更多规则_按钮 = MakeButton(this, u"更多规则_按钮"_s, u"更多规则(&M)"_s,
                             u"分页的章节和目录、净化：规则文件第八行之后的设置 (Alt+M)"_s);
  更新_按钮 = MakeButton(this, u"更新_按钮"_s, u"更新(&U)"_s,
                         u"只下载栏里这本书上次以来的新章节，并重取失败的章节 (Alt+U)"_s);
  停止_按钮 = MakeButton(this, u"停止_按钮"_s, u"停止(&S)"_s,
                         u"写完手头的章节后停止正在进行的下载 (Alt+S)"_s);
  书架_按钮 = MakeButton(this, u"书架_按钮"_s, u"书架(&B)"_s,
                         u"打开书架：下载过的书、更新、失败的章节 (Alt+B)"_s);

  格式_组合框 = new QComboBox(this);
  格式_组合框->setObjectName(u"格式_组合框"_s);
  // Each item carries the format's name as its data. ChosenFormat and ChooseFormat look items up
  // by that name, so the order of the list does not matter.
  for (OutputFormat format : OutputFormats()) {
    格式_组合框->addItem(FormatCaption(format), QString::fromLatin1(OutputFormatName(format)));
  }
  格式_组合框->setToolTip(
      u"小说文件的格式：GBK 文本（向来如此）、UTF-8 文本或 EPUB 电子书 (Alt+F)"_s);
  并行_数值框 = new QSpinBox(this);
  并行_数值框->setObjectName(u"并行_数值框"_s);
  并行_数值框->setRange(1, kMaxParallel);
  并行_数值框->setValue(1);
  并行_数值框->setToolTip(
      u"同时获取几个章节页（1-16）；许多网站会封禁并发的客户端，默认 1 (Alt+P)"_s);
  间隔_数值框 = new QSpinBox(this);
  间隔_数值框->setObjectName(u"间隔_数值框"_s);
  // The upper bound is the count of PoliteFetcher::kMaxDelay, so the box cannot ask for more than
  // that value; each arrow press moves 100.
  间隔_数值框->setRange(0, static_cast<int>(PoliteFetcher::kMaxDelay.count()));
  间隔_数值框->setSingleStep(100);
  间隔_数值框->setSuffix(u" 毫秒"_s);
  间隔_数值框->setToolTip(u"两次请求之间的停顿（上下浮动 25%），对网站客气些 (Alt+D)"_s);

  位置_标签 = new QLabel(u"文件"_s, this);
  位置_标签->setObjectName(u"位置_标签"_s);
  路径_编辑框 = new QLineEdit(this);
  路径_编辑框->setObjectName(u"路径_编辑框"_s);
  // Read-only but still selectable, so the path can be copied.
  路径_编辑框->setReadOnly(true);
  路径_编辑框->setPlaceholderText(u"下载或写出规则后，这里是文件的完整路径"_s);
  打开文件_按钮 = MakeButton(this, u"打开文件_按钮"_s, u"打开(&O)"_s,
                             u"用桌面默认的程序打开这个文件 (Alt+O)"_s);
  打开文件夹_按钮 = MakeButton(this, u"打开文件夹_按钮"_s, u"文件夹(&L)"_s,
                               u"打开文件所在的文件夹 (Alt+L)"_s);
}

// With a buddy, the & letter in the caption's text moves focus to that widget; row captions pass
// null and have no buddy.
QLabel* AddedArea::Caption(const QString& text, QWidget* buddy) {
  auto* label = new QLabel(text, this);
  if (buddy != nullptr) label->setBuddy(buddy);
  return label;
}

void AddedArea::LayOut() {
  // Rows with a caption each: progress; rule actions; download actions and
  // their settings; where the last file went.
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(8, 2, 9, 8);
  grid->setVerticalSpacing(4);
  grid->addWidget(Caption(u"进度"_s, nullptr), 0, 0);
  grid->addWidget(进度_进度条, 0, 1);
  grid->addWidget(Caption(u"规则"_s, nullptr), 1, 0);
  grid->addLayout(Row({自动识别_按钮, 检查规则_按钮, 更多规则_按钮}, true), 1, 1);
  grid->addWidget(Caption(u"下载"_s, nullptr), 2, 0);
  grid->addLayout(Row({更新_按钮, 停止_按钮, 书架_按钮}, true), 2, 1);
  // The settings of the downloads, below their actions; their captions
  // start at the row captions' column.
  grid->addLayout(Row({Caption(u"格式(&F)"_s, 格式_组合框), 格式_组合框,
                       Caption(u"并行(&P)"_s, 并行_数值框), 并行_数值框,
                       Caption(u"间隔(&D)"_s, 间隔_数值框), 间隔_数值框},
                      true),
                  3, 0, 1, 2);
  grid->addWidget(位置_标签, 4, 0);
  grid->addWidget(路径_编辑框, 4, 1);
  grid->addLayout(Row({打开文件_按钮, 打开文件夹_按钮}, true), 5, 1);
  // Only column 1 takes spare width, so the caption column stays as narrow as its widest caption.
  grid->setColumnStretch(1, 1);
}

OutputFormat AddedArea::ChosenFormat() const {
  std::string name = 格式_组合框->currentData().toString().toStdString();
  // Data that does not parse as a format name falls back to kText.
  return ParseOutputFormat(name).value_or(OutputFormat::kText);
}

void AddedArea::ChooseFormat(OutputFormat format) {
  int index = 格式_组合框->findData(QString::fromLatin1(OutputFormatName(format)));
  // findData gives -1 when no item carries the name; the current choice then stays as it was.
  if (index >= 0) 格式_组合框->setCurrentIndex(index);
}

void AddedArea::ShowBusy(const QString& text) {
  进度_进度条->setRange(0, 0);
  进度_进度条->setValue(0);
  进度_进度条->setFormat(text);
}

void AddedArea::ShowChapters(int done, int total, const QString& text) {
  // A total of 0 becomes a maximum of 1, because an empty range would turn on the busy animation.
  // done is clamped: done 5 of total 3 shows 3, and -1 shows 0.
  int maximum = std::max(total, 1);
  if (进度_进度条->maximum() != maximum) 进度_进度条->setRange(0, maximum);
  进度_进度条->setValue(std::clamp(done, 0, maximum));
  // The title takes the room the numbers leave.
  QFontMetrics metrics = 进度_进度条->fontMetrics();
  // The title is elided to the bar's width less 16 pixels; a bar 200 wide leaves 184 for the text.
  int room = std::max(0, 进度_进度条->width() - 16);
  进度_进度条->setFormat(metrics.elidedText(text, Qt::ElideRight, room));
}

void AddedArea::ShowAtRest(const QString& text) {
  // A range with room in it: an empty one (0, 0) is the busy animation.
  int value = 进度_进度条->maximum() > 0 ? 进度_进度条->value() : 0;
  进度_进度条->setRange(0, std::max(进度_进度条->maximum(), 1));
  进度_进度条->setValue(value);
  进度_进度条->setFormat(text);
}

void AddedArea::ShowWritten(Written kind, const std::filesystem::path& path) {
  written_ = kind;
  std::error_code error;
  // The error_code overload does not throw; if absolute() fails, the path is kept as given.
  std::filesystem::path full = std::filesystem::absolute(path, error);
  written_path_ = error ? path : full;
  位置_标签->setText(kind == Written::kRule ? u"规则"_s : u"小说"_s);
  QString shown = FromPath(written_path_);
  路径_编辑框->setText(shown);
  // The end of the path is what tells files apart: its name and type.
  路径_编辑框->setCursorPosition(static_cast<int>(shown.size()));
  路径_编辑框->setToolTip(shown);
  // An empty path leaves both open buttons disabled.
  打开文件_按钮->setEnabled(!written_path_.empty());
  打开文件夹_按钮->setEnabled(!written_path_.empty());
}

// The open buttons are set again from written_path_ on every call, so they stay disabled until
// ShowWritten records a non-empty path.
void AddedArea::SetStoppable(bool stoppable) {
  停止_按钮->setEnabled(stoppable);
  打开文件_按钮->setEnabled(!written_path_.empty());
  打开文件夹_按钮->setEnabled(!written_path_.empty());
}

}  // namespace marrowleaf
