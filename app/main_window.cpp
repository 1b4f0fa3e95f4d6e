#include "app/main_window.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <initializer_list>
#include <QHBoxLayout>
#include <QIcon>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <limits>
#include <system_error>
#include <thread>

#include "app/gbk_text.h"
#include "app/open_dialog.h"
#include "app/paths.h"
#include "app/window_fields.h"
#include "app/bookshelf_window.h"
#include "download/page_fetcher.h"
#include "download/polite_fetcher.h"
#include "rules/rule_check.h"
#include "web/url.h"
#include "rules/rule_files.h"
#include "rules/rule_infer.h"
#include "shelf/bookshelf.h"
#include "shelf/update.h"

namespace marrowleaf {

using namespace Qt::Literals::StringLiterals;

namespace {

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
  目录地址_编辑框->setMaxLength(std::numeric_limits<int>::max());

  图片框1->setObjectName(u"图片框1"_s);
  图片框1->setGeometry(2, 352, 56, 32);
  图片框1->setScaledContents(true);
  图片框1->setPixmap(QPixmap(u":/marrowleaf/banner.png"_s));
  图片框1->setCursor(Qt::PointingHandCursor);
  图片框1->installEventFilter(this);

  进度_标签->setAlignment(Qt::AlignCenter);

  公众号_超级按钮->setObjectName(u"公众号_超级按钮"_s);
  公众号_超级按钮->setGeometry(0, 402, 40, 24);

  // Tab order: the fields in rule order, then the buttons.
  QWidget* order[] = {目录地址_编辑框, 目录页_编辑框头, 目录页_编辑框尾, 正则_编辑框,
                      标题_编辑框头,   标题_编辑框尾,   内容_编辑框头,   内容_编辑框尾,
                      公众号_超级按钮, 写出规则_按钮,   规则_按钮,       开始_按钮};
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

  BuildAddedArea();
}

MainWindow::~MainWindow() { delete tip_window_.data(); }

QPlainTextEdit* MainWindow::Box(RuleField field) const {
  QPlainTextEdit* const boxes[] = {nullptr,       目录页_编辑框头, 目录页_编辑框尾,
                                   正则_编辑框,   标题_编辑框头,   标题_编辑框尾,
                                   内容_编辑框头, 内容_编辑框尾};
  return boxes[static_cast<int>(field)];
}

std::string MainWindow::FieldText(RuleField field) const {
  if (field == RuleField::CatalogAddress) return ToGbk(目录地址_编辑框->text());
  // The box keeps line breaks as LF; the rule set has them as CR LF.
  QString text = Box(field)->toPlainText();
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
  bool cut = 进度_标签->fontMetrics().horizontalAdvance(text) > 进度_标签->width();
  进度_标签->setToolTip(cut ? text : QString());
}

WorkerOptions MainWindow::BaseOptions() const {
  WorkerOptions options;
  if (hooks_.workerOptions) {
    options = hooks_.workerOptions();
  } else {
    options.outputFolder = DesktopFolder();
  }
  return options;
}

OutputFormat MainWindow::ChosenFormat() const {
  std::string name = 格式_组合框->currentData().toString().toStdString();
  return ParseOutputFormat(name).value_or(OutputFormat::kText);
}

void MainWindow::StartDownload() {
  WorkerOptions options = BaseOptions();
  options.parallel = 并行_数值框->value();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  options.stop = stop.get();
  OutputFormat format = ChosenFormat();
  // What the shelf remembers of the novel; the rule as it is now.
  ShelfNovel settings;
  settings.rule = CurrentRule();
  settings.output_format = OutputFormatName(format);
  settings.parallel = options.parallel;
  settings.delay_ms = 间隔_数值框->value();
  settings.retries = options.retries;
  std::filesystem::path shelf_file = ShelfFile();
  QPointer<MainWindow> self(this);
  // Said at once: the catalog fetch may take a while on a slow site.
  ShowCatalogFetch();
  try {
    std::thread([fields = WindowFields(this), options, stop, format, settings, shelf_file,
                 self]() mutable {
      std::filesystem::path written;
      try {
        // The download goes on without the shelf when it cannot be had.
        Bookshelf shelf;
        std::string notice;
        if (!shelf_file.empty()) shelf.Open(shelf_file, &notice);
        PoliteFetcher polite({.timeout_seconds = options.timeoutSeconds,
                              .max_page_bytes = options.maxPageBytes,
                              .unicode_text = KeepsUnicode(format)},
                             {std::chrono::milliseconds(settings.delay_ms), options.parallel},
                             options.stop);
        std::unique_ptr<NovelFile> file = MakeNovelFile(format);
        std::string shelf_error;
        written = RecordedDownload(fields, fields, options, polite, *file,
                                   shelf.is_open() ? &shelf : nullptr, settings, &shelf_error)
                      .outputFile;
      } catch (const std::exception& error) {
        fields.SetStatus(ToGbk(u"下载中断："_s + QString::fromUtf8(error.what())));
      }
      QMetaObject::invokeMethod(
          qApp, [self, stop, written] {
            if (self) self->DownloadFinished(stop, written);
          },
          Qt::QueuedConnection);
    }).detach();
  } catch (const std::system_error&) {
    SetStatus(u"下载未能开始：无法启动线程"_s);
    return;
  }
  ++downloads_running_;
  stop_flags_.push_back(stop);
  UpdateButtons();
}

void MainWindow::DownloadFinished(const std::shared_ptr<std::atomic<bool>>& stop,
                                  const std::filesystem::path& output_file) {
  --downloads_running_;
  std::erase(stop_flags_, stop);
  if (!output_file.empty()) ShowWritten(Written::kNovel, output_file);
  UpdateButtons();
}

std::filesystem::path MainWindow::ShelfFile() const {
  return hooks_.shelfFile ? hooks_.shelfFile() : Bookshelf::DefaultPath();
}

void MainWindow::UpdateNovel() {
  if (TaskRunning()) {
    StartTask({}, {});  // refused, with the status
    return;
  }
  std::filesystem::path shelf_file = ShelfFile();
  std::optional<ShelfNovel> novel;
  {
    Bookshelf shelf;
    std::string notice;
    if (shelf_file.empty() || !shelf.Open(shelf_file, &notice)) {
      SetStatus(u"无法打开书架："_s + QString::fromStdString(notice));
      return;
    }
    if (written_ == Written::kNovel) novel = shelf.NovelByFile(written_path_);
    if (!novel) {
      std::vector<ShelfNovel> found =
          shelf.NovelsByAddress(TrimAddress(FieldText(RuleField::CatalogAddress)));
      if (found.size() > 1) {
        SetStatus(u"这个目录地址在书架上有%1本，请在书架里选一本更新"_s.arg(found.size()));
        return;
      }
      if (!found.empty()) novel = found.front();
    }
  }
  if (!novel) {
    SetStatus(u"书架上没有这本书：请先按开始下载它"_s);
    return;
  }
  UpdateOptions options;
  WorkerOptions base = BaseOptions();
  options.timeout_seconds = base.timeoutSeconds;
  options.max_page_bytes = base.maxPageBytes;
  options.delay_ms = 间隔_数值框->value();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  options.stop = stop.get();
  QPointer<MainWindow> self(this);
  std::int64_t id = novel->id;
  auto work = [fields = WindowFields(this), shelf_file, id, options, stop, self]() mutable {
    UpdateResult result;
    try {
      Bookshelf books;
      std::string why;
      if (books.Open(shelf_file, &why)) {
        result = marrowleaf::UpdateNovel(books, id, fields, options);
      } else {
        result.outcome = UpdateResult::Outcome::kShelfFailed;
        result.status = ToGbk(u"无法打开书架"_s);
        result.message = why;
        fields.SetStatus(result.status);
      }
    } catch (const std::exception& error) {
      result.outcome = UpdateResult::Outcome::kShelfFailed;
      result.status = ToGbk(u"更新中断"_s);
      result.message = error.what();
    }
    QMetaObject::invokeMethod(
        qApp, [self, stop, result] {
          if (!self) return;
          self->TaskFinished();
          self->DownloadFinished(stop, result.output_file);
          QString status = FromGbk(result.status);
          if (!result.message.empty()) status += u"："_s + QString::fromStdString(result.message);
          self->SetStatus(status);
        },
        Qt::QueuedConnection);
  };
  if (StartTask(u"更新"_s, std::move(work))) {
    ++downloads_running_;
    stop_flags_.push_back(stop);
    SetStatus(u"正在更新：%1"_s.arg(FromGbk(novel->title)));
    UpdateButtons();
  }
}

void MainWindow::ShowBookshelf() {
  BookshelfWindow::Hooks hooks;
  hooks.openUrl = hooks_.openUrl;
  BookshelfWindow* shelf = BookshelfWindow::ShowShelf(ShelfFile(), hooks);
  // Closing the main window ends the program even while the shelf is open.
  shelf->setAttribute(Qt::WA_QuitOnClose, false);
}

void MainWindow::StopDownloads() {
  if (stop_flags_.empty()) return;
  for (const auto& stop : stop_flags_) stop->store(true);
  SetStatus(u"正在停止：写完手头的章节就停"_s);
}

void MainWindow::ShowCatalogFetch() {
  SetStatus(u"正在获取目录页…"_s);
  进度_进度条->setRange(0, 0);
  进度_进度条->setValue(0);
  进度_进度条->setFormat(u"正在获取目录页…"_s);
}

void MainWindow::ShowRetry(bool catalog, int next_try, int tries, const QString& failure) {
  SetStatus((catalog ? u"目录页获取失败："_s : u"章节获取失败："_s) + failure +
            u"，正在重试（第%1次，共%2次）"_s.arg(next_try).arg(tries));
}

void MainWindow::ShowCatalog(int chapters) {
  SetStatus(u"找到%1章，正在下载…"_s.arg(chapters));
  进度_进度条->setRange(0, std::max(chapters, 1));
  进度_进度条->setValue(0);
  进度_进度条->setFormat(u"0/%1"_s.arg(chapters));
}

void MainWindow::ShowChapter(int number, int total, const QString& title, bool failed) {
  if (进度_进度条->maximum() != std::max(total, 1)) 进度_进度条->setRange(0, std::max(total, 1));
  进度_进度条->setValue(std::min(number, 进度_进度条->maximum()));
  QString text = u"%1/%2 "_s.arg(number).arg(total);
  if (failed) text += u"（失败）"_s;
  int room = std::max(0, 进度_进度条->width() - 16 - fontMetrics().horizontalAdvance(text));
  text += fontMetrics().elidedText(title, Qt::ElideRight, room);
  进度_进度条->setFormat(text);
}

void MainWindow::ShowWritten(Written kind, const std::filesystem::path& path) {
  written_ = kind;
  std::error_code error;
  std::filesystem::path full = std::filesystem::absolute(path, error);
  written_path_ = error ? path : full;
  位置_标签->setText(kind == Written::kRule ? u"规则"_s : u"小说"_s);
  路径_编辑框->setText(FromPath(written_path_));
  路径_编辑框->setCursorPosition(0);
  路径_编辑框->setToolTip(FromPath(written_path_));
  UpdateButtons();
}

void MainWindow::OpenWrittenFile() {
  if (written_path_.empty()) return;
  QUrl address = QUrl::fromLocalFile(FromPath(written_path_));
  if (hooks_.openUrl) hooks_.openUrl(address);
  else QDesktopServices::openUrl(address);
}

void MainWindow::OpenWrittenFolder() {
  if (written_path_.empty()) return;
  QUrl address = QUrl::fromLocalFile(FromPath(written_path_.parent_path()));
  if (hooks_.openUrl) hooks_.openUrl(address);
  else QDesktopServices::openUrl(address);
}

NovelRule MainWindow::CurrentRule() const {
  NovelRule rule;
  for (int i = 0; i < kRuleFieldCount; ++i) {
    auto field = static_cast<RuleField>(i);
    rule.Field(field) = FieldText(field);
  }
  return rule;
}

bool MainWindow::StartTask(const QString& name, std::function<void()> work) {
  if (TaskRunning()) {
    SetStatus(u"正在%1，请等它完成"_s.arg(task_));
    return false;
  }
  try {
    std::thread(std::move(work)).detach();
  } catch (const std::system_error&) {
    SetStatus(name + u"未能开始：无法启动线程"_s);
    return false;
  }
  task_ = name;
  UpdateButtons();
  return true;
}

void MainWindow::TaskFinished() {
  task_.clear();
  UpdateButtons();
}

void MainWindow::AutoDetect() {
  if (TaskRunning()) {
    StartTask({}, {});  // refused, with the status
    return;
  }
  if (downloads_running_ > 0) {
    SetStatus(u"下载进行中：自动识别会改动它正在读的栏，请等下载完成或先停止"_s);
    return;
  }
  std::string address = FieldText(RuleField::CatalogAddress);
  if (QString::fromStdString(address).trimmed().isEmpty()) {
    SetStatus(u"请先填写目录地址"_s);
    目录地址_编辑框->setFocus();
    return;
  }
  WorkerOptions options = BaseOptions();
  QPointer<MainWindow> self(this);
  auto work = [address, options, self] {
    InferResult result;
    try {
      WebPageFetcher fetcher({.timeout_seconds = options.timeoutSeconds,
                              .max_page_bytes = options.maxPageBytes,
                              .describe_charset = true});
      InferOptions infer;
      infer.fetch = options;
      result = InferRule(address, fetcher, infer);
    } catch (const std::exception& error) {
      result.ok = false;
      result.failure = error.what();
    }
    QMetaObject::invokeMethod(
        qApp, [self, result = std::move(result)] {
          if (!self) return;
          self->TaskFinished();
          if (!result.ok) {
            self->SetStatus(u"无法识别："_s + QString::fromUtf8(result.failure));
            return;
          }
          bool kept = true;
          for (int i = 1; i < kRuleFieldCount; ++i) {
            auto field = static_cast<RuleField>(i);
            self->SetFieldText(field, result.rule.Field(field));
            kept = kept && self->FieldText(field) == result.rule.Field(field);
          }
          self->MarkFields({});
          QString status = u"已识别，可信度 %1"_s.arg(result.confidence, 0, 'f', 2);
          // The boxes write every line break as CR LF: a marker with a bare
          // LF or CR cannot be kept exactly.
          if (!kept) status += u"（有标记含单独的换行符，栏里无法原样保存）"_s;
          self->SetStatus(status);
        },
        Qt::QueuedConnection);
  };
  if (StartTask(u"自动识别"_s, std::move(work))) SetStatus(u"正在自动识别：获取目录页和章节页…"_s);
}

void MainWindow::CheckRuleFields() {
  NovelRule rule = CurrentRule();
  WorkerOptions options = BaseOptions();
  QPointer<MainWindow> self(this);
  auto work = [rule, options, self] {
    RuleReport report;
    QString failure;
    try {
      WebPageFetcher fetcher({.timeout_seconds = options.timeoutSeconds,
                              .max_page_bytes = options.maxPageBytes,
                              .describe_charset = true});
      CheckOptions check;
      check.fetch = options;
      report = CheckRule(rule, fetcher, check);
    } catch (const std::exception& error) {
      failure = QString::fromUtf8(error.what());
    }
    QMetaObject::invokeMethod(
        qApp, [self, report = std::move(report), failure] {
          if (!self) return;
          self->TaskFinished();
          if (!failure.isEmpty()) {
            self->SetStatus(u"检查中断："_s + failure);
            return;
          }
          std::set<RuleField> faulty = FaultyFields(report);
          self->MarkFields(faulty);
          if (self->report_window_ == nullptr) {
            self->report_window_ = new CheckReportWindow(self);
            connect(self->report_window_, &CheckReportWindow::fieldChosen, self,
                    [window = self.data()](int field) {
                      window->FocusField(static_cast<RuleField>(field));
                    });
          }
          self->report_window_->ShowReport(report);
          self->report_window_->show();
          self->report_window_->raise();
          QString status = report.WouldDownload() ? u"检查完毕：规则可以下载"_s
                                                  : u"检查完毕：规则无法下载"_s;
          if (!faulty.empty()) {
            QStringList names;
            for (RuleField field : faulty) names << FieldCaption(field);
            status += u"，问题在 "_s + names.join(u"、"_s);
          }
          self->SetStatus(status);
        },
        Qt::QueuedConnection);
  };
  if (StartTask(u"检查规则"_s, std::move(work))) SetStatus(u"正在检查规则…"_s);
}

void MainWindow::BuildAddedArea() {
  附加区 = new QWidget(this);
  附加区->setObjectName(u"附加区"_s);

  进度_进度条 = new QProgressBar(附加区);
  进度_进度条->setObjectName(u"进度_进度条"_s);
  进度_进度条->setRange(0, 1);
  进度_进度条->setValue(0);
  进度_进度条->setTextVisible(true);
  进度_进度条->setFormat(u"尚未下载"_s);
  进度_进度条->setToolTip(u"下载进度：第几章/共几章，和章节标题"_s);

  auto make_button = [this](QWidget* parent, const QString& name, const QString& text,
                            const QString& tip) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setAutoDefault(false);
    button->setToolTip(tip);
    return button;
  };

  自动识别_按钮 = make_button(附加区, u"自动识别_按钮"_s, u"自动识别(&A)"_s,
                              u"只填目录地址，其余七栏由程序从目录页和章节页找出 (Alt+A)"_s);
  检查规则_按钮 = make_button(附加区, u"检查规则_按钮"_s, u"检查规则(&K)"_s,
                              u"不下载，试一遍这套规则，报告哪一栏有问题 (Alt+K)"_s);
  更新_按钮 = make_button(附加区, u"更新_按钮"_s, u"更新(&U)"_s,
                          u"只下载这本书上次以来的新章节，并重取失败的章节 (Alt+U)"_s);
  停止_按钮 = make_button(附加区, u"停止_按钮"_s, u"停止(&S)"_s,
                          u"写完手头的章节后停止正在进行的下载 (Alt+S)"_s);
  书架_按钮 = make_button(附加区, u"书架_按钮"_s, u"书架(&B)"_s,
                          u"打开书架：下载过的书、更新、失败的章节 (Alt+B)"_s);

  格式_组合框 = new QComboBox(附加区);
  格式_组合框->setObjectName(u"格式_组合框"_s);
  for (OutputFormat format : OutputFormats()) {
    QString name = QString::fromLatin1(OutputFormatName(format));
    QString caption = format == OutputFormat::kText       ? u"txt GBK"_s
                      : format == OutputFormat::kUtf8Text ? u"txt UTF-8"_s
                                                          : u"epub"_s;
    格式_组合框->addItem(caption, name);
  }
  格式_组合框->setToolTip(
      u"小说文件的格式：GBK 文本（向来如此）、UTF-8 文本或 EPUB 电子书 (Alt+F)"_s);
  并行_数值框 = new QSpinBox(附加区);
  并行_数值框->setObjectName(u"并行_数值框"_s);
  并行_数值框->setRange(1, kMaxParallel);
  并行_数值框->setValue(1);
  并行_数值框->setToolTip(
      u"同时获取几个章节页（1-16）；许多网站会封禁并发的客户端，默认 1 (Alt+P)"_s);
  间隔_数值框 = new QSpinBox(附加区);
  间隔_数值框->setObjectName(u"间隔_数值框"_s);
  间隔_数值框->setRange(0, static_cast<int>(PoliteFetcher::kMaxDelay.count()));
  间隔_数值框->setSingleStep(100);
  间隔_数值框->setSuffix(u" 毫秒"_s);
  间隔_数值框->setToolTip(u"两次请求之间的停顿（上下浮动 25%），对网站客气些 (Alt+D)"_s);
  auto make_caption = [this](const QString& text, QWidget* buddy) {
    auto* label = new QLabel(text, 附加区);
    if (buddy != nullptr) label->setBuddy(buddy);
    return label;
  };

  位置_标签 = make_caption(u"文件"_s, nullptr);
  位置_标签->setObjectName(u"位置_标签"_s);
  路径_编辑框 = new QLineEdit(附加区);
  路径_编辑框->setObjectName(u"路径_编辑框"_s);
  路径_编辑框->setReadOnly(true);
  路径_编辑框->setPlaceholderText(u"下载或写出规则后，这里是文件的完整路径"_s);
  打开文件_按钮 = make_button(附加区, u"打开文件_按钮"_s, u"打开(&O)"_s,
                              u"用桌面默认的程序打开这个文件 (Alt+O)"_s);
  打开文件夹_按钮 = make_button(附加区, u"打开文件夹_按钮"_s, u"文件夹(&L)"_s,
                                u"打开文件所在的文件夹 (Alt+L)"_s);

  // Rows with a caption each: progress; rule actions; download actions and
  // their settings; where the last file went.
  auto row = [](std::initializer_list<QWidget*> widgets, bool stretch) {
    auto* layout = new QHBoxLayout;
    for (QWidget* widget : widgets) layout->addWidget(widget);
    if (stretch) layout->addStretch(1);
    return layout;
  };
  auto* grid = new QGridLayout(附加区);
  grid->setContentsMargins(8, 2, 9, 8);
  grid->setVerticalSpacing(4);
  grid->addWidget(make_caption(u"进度"_s, nullptr), 0, 0);
  grid->addWidget(进度_进度条, 0, 1);
  grid->addWidget(make_caption(u"规则"_s, nullptr), 1, 0);
  grid->addLayout(row({自动识别_按钮, 检查规则_按钮}, true), 1, 1);
  grid->addWidget(make_caption(u"下载"_s, nullptr), 2, 0);
  grid->addLayout(row({更新_按钮, 停止_按钮, 书架_按钮}, true), 2, 1);
  // The settings of the downloads, below their actions; their captions
  // start at the row captions' column.
  grid->addLayout(row({make_caption(u"格式(&F)"_s, 格式_组合框), 格式_组合框,
                       make_caption(u"并行(&P)"_s, 并行_数值框), 并行_数值框,
                       make_caption(u"间隔(&D)"_s, 间隔_数值框), 间隔_数值框},
                      true),
                  3, 0, 1, 2);
  grid->addWidget(位置_标签, 4, 0);
  grid->addWidget(路径_编辑框, 4, 1);
  grid->addLayout(row({打开文件_按钮, 打开文件夹_按钮}, true), 5, 1);
  grid->setColumnStretch(1, 1);

  // The original controls keep their places: the window is their area with
  // the added one below, and takes the size the two need.
  auto* window_layout = new QVBoxLayout(this);
  window_layout->setContentsMargins(0, 0, 0, 0);
  window_layout->setSpacing(0);
  window_layout->addSpacerItem(new QSpacerItem(kClientSize.width(), kClientSize.height(),
                                               QSizePolicy::Fixed, QSizePolicy::Fixed));
  window_layout->addWidget(附加区);
  window_layout->setSizeConstraint(QLayout::SetFixedSize);

  connect(自动识别_按钮, &QPushButton::clicked, this, [this] { AutoDetect(); });
  connect(检查规则_按钮, &QPushButton::clicked, this, [this] { CheckRuleFields(); });
  connect(停止_按钮, &QPushButton::clicked, this, [this] { StopDownloads(); });
  connect(更新_按钮, &QPushButton::clicked, this, [this] { UpdateNovel(); });
  connect(书架_按钮, &QPushButton::clicked, this, [this] { ShowBookshelf(); });
  connect(打开文件_按钮, &QPushButton::clicked, this, [this] { OpenWrittenFile(); });
  connect(打开文件夹_按钮, &QPushButton::clicked, this, [this] { OpenWrittenFolder(); });
  // A box that is edited loses the check's mark.
  for (int i = 0; i < kRuleFieldCount; ++i) {
    auto field = static_cast<RuleField>(i);
    auto unmark = [this, field] {
      if (marked_fields_.count(field) == 0) return;
      std::set<RuleField> rest = marked_fields_;
      rest.erase(field);
      MarkFields(rest);
    };
    if (field == RuleField::CatalogAddress) {
      connect(目录地址_编辑框, &QLineEdit::textEdited, this, unmark);
    } else {
      connect(Box(field), &QPlainTextEdit::textChanged, this, unmark);
    }
  }
  UpdateButtons();
}

QWidget* MainWindow::FieldWidget(RuleField field) const {
  if (field == RuleField::CatalogAddress) return 目录地址_编辑框;
  return Box(field);
}

void MainWindow::MarkFields(const std::set<RuleField>& fields) {
  marked_fields_ = fields;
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
  activateWindow();
  raise();
  box->setFocus(Qt::OtherFocusReason);
}

void MainWindow::UpdateButtons() {
  停止_按钮->setEnabled(downloads_running_ > 0);
  打开文件_按钮->setEnabled(!written_path_.empty());
  打开文件夹_按钮->setEnabled(!written_path_.empty());
}

void MainWindow::WriteRuleFile() {
  NovelRule rule = CurrentRule();
  std::filesystem::path folder = hooks_.ruleFolder ? hooks_.ruleFolder() : RuleFolder();
  std::string error;
  std::filesystem::path written = marrowleaf::WriteRuleFile(rule, folder, &error);
  if (written.empty()) {
    QString status = u"规则保存失败"_s;
    if (!error.empty()) status += u"："_s + QString::fromStdString(error);
    SetStatus(status);
    return;
  }
  SetStatus(u"已保存规则："_s + FromPath(written.filename()));
  进度_标签->setToolTip(FromPath(written));
  ShowWritten(Written::kRule, written);
}

void MainWindow::ReadRuleFile() {
  QString chosen = hooks_.pickRuleFile ? hooks_.pickRuleFile() : PickRuleFileWithDialog();
  if (chosen.isEmpty()) return;
  QString name = QFileInfo(chosen).fileName();
  NovelRule rule;
  RuleFileFailure failure = RuleFileFailure::kUnreadable;
  if (!LoadRuleFile(ToPath(chosen), &rule, nullptr, &failure)) {
    SetStatus(failure == RuleFileFailure::kUnreadable ? u"无法读取规则文件："_s + name
                                                      : u"不是规则文件"_s);
    return;
  }
  for (int i = 0; i < kRuleFieldCount; ++i) {
    auto field = static_cast<RuleField>(i);
    SetFieldText(field, rule.Field(field));
  }
  SetStatus(u"已读入规则："_s + name);
}

QString MainWindow::PickRuleFileWithDialog() {
  if (通用对话框1 == nullptr) {
    std::filesystem::path folder = hooks_.ruleFolder ? hooks_.ruleFolder() : RuleFolder();
    通用对话框1 = new OpenFileDialog(this, u"文本文件(*.txt)"_s,
                                     folder.empty() ? QString() : FromPath(folder));
    通用对话框1->setObjectName(u"通用对话框1"_s);
  }
  if (通用对话框1->exec() != QDialog::Accepted) return {};
  return 通用对话框1->selectedFiles().value(0);
}

void MainWindow::ShowTipWindow() {
  if (tip_window_ == nullptr) tip_window_ = new TipWindow();
  tip_window_->show();
  tip_window_->raise();
  tip_window_->activateWindow();
}

void MainWindow::OpenSiteLink() {
  QUrl address(kPublisherAddress.toString());
  if (hooks_.openUrl) {
    hooks_.openUrl(address);
  } else {
    QDesktopServices::openUrl(address);
  }
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  // The site opens as the left button goes down. The second press of a
  // double click arrives as a double-click event: it is a press all the same.
  if (watched == 图片框1 && (event->type() == QEvent::MouseButtonPress ||
                             event->type() == QEvent::MouseButtonDblClick)) {
    if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) OpenSiteLink();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace marrowleaf
