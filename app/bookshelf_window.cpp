/*
 * Shows the shelf's novels and runs their updates away from the UI thread. ShelfUpdateRunner hands
 * UpdateNovels to RunDetached. The worker reports through a RunnerListener, which uses Post to
 * queue lambdas onto the application thread. Those lambdas emit the runner's signals only if the
 * runner still exists. A Run object, shared between the runner and its thread, holds the stop flag
 * whose address goes into UpdateOptions. BookshelfWindow keeps its own Bookshelf open on the same
 * file, and ConnectRunner routes the signals to the progress bar, status label and report. When a
 * run finishes the table is read again, and a static QPointer keeps a single window open.
 */
#include "app/bookshelf_window.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QVBoxLayout>

#include "app/added_area.h"
#include "app/detached_task.h"
#include "app/gbk_text.h"
#include "app/paths.h"
#include "app/screen_fit.h"

namespace marrowleaf {

using namespace Qt::Literals::StringLiterals;

namespace {

// Tells the runner's signals what the updates do: the chapters of a run of
// one novel, the novels done of a run of several (they run side by side,
// and call from their threads at once).
class RunnerListener : public ShelfRunListener {
 public:
  using Post = std::function<void(std::function<void(ShelfUpdateRunner&)>)>;
  // The novel count picks the mode: one novel reports chapters and status texts, and several
  // report only novels done.
  RunnerListener(Post post, int novels) : post_(std::move(post)), novels_(novels) {}
  void OnStatus(const ShelfNovel&, const std::string& text) override {
    // Statuses from several novels running at once would interleave, so they are dropped unless
    // the run has one novel.
    if (novels_ > 1) return;
    post_([text = FromGbk(text)](ShelfUpdateRunner& runner) { emit runner.statusText(text); });
  }
  void OnCatalog(const ShelfNovel&, int chapters) override {
    if (novels_ > 1) return;
    // The catalog resets the count. A catalog of 40 chapters shows 0/40, and each OnChapter then
    // adds one.
    total_ = chapters;
    done_ = 0;
    Progress();
  }
  void OnChapter(const ShelfNovel&, const ChapterProgress&) override {
    if (novels_ > 1) return;
    ++done_;
    Progress();
  }
  void NovelFinished(const NovelRunReport& report) override {
    QStringList lines;
    for (const std::string& line : NovelReport(report)) lines << QString::fromStdString(line);
    post_([id = report.novel.id, status = UpdateStatusText(report.result),
           lines](ShelfUpdateRunner& runner) { emit runner.novelFinished(id, status, lines); });
    // finished_ is atomic because novels finish on their own threads. Each ++finished_ yields a
    // distinct count, so three novels post 1/3, 2/3 and 3/3.
    if (novels_ > 1) {
      post_([done = ++finished_, total = novels_](ShelfUpdateRunner& runner) {
        emit runner.novelsDone(done, total);
      });
    }
  }

 private:
  void Progress() {
    // The counters are captured by value when the lambda is posted, because it runs later on the
    // application thread while they keep changing.
    post_([done = done_, total = total_](ShelfUpdateRunner& runner) {
      emit runner.progress(done, total);
    });
  }

  Post post_;
  const int novels_;
  // total_ and done_ change only when the run has one novel, which is why they are plain ints.
  int total_ = 0;  // of the one novel
  int done_ = 0;
  std::atomic<int> finished_{0};
};

QPushButton* MakeButton(QWidget* parent, const QString& name, const QString& text) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(name);
  return button;
}

// Read-only rows with whole-row single selection let SelectedNovel read the id from column 0 of
// any selected cell's row.
QTableWidget* MakeTable(QWidget* parent, const QString& name, const QStringList& columns) {
  auto* table = new QTableWidget(0, static_cast<int>(columns.size()), parent);
  table->setObjectName(name);
  table->setHorizontalHeaderLabels(columns);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setSelectionMode(QAbstractItemView::SingleSelection);
  table->verticalHeader()->setVisible(false);
  table->horizontalHeader()->setStretchLastSection(true);
  return table;
}

QTableWidgetItem* Cell(const QString& text) { return new QTableWidgetItem(text); }

QString FormatCaptionOf(const std::string& format_name) {
  std::optional<OutputFormat> format = ParseOutputFormat(format_name);
  // A name that does not parse as a format is shown as it is stored.
  return format ? FormatCaption(*format) : QString::fromStdString(format_name);
}

QPointer<BookshelfWindow>& OpenShelfWindow() {
  // The QPointer becomes null once the window deletes itself on close, so the next ShowShelf
  // creates a new window.
  static QPointer<BookshelfWindow> window;
  return window;
}

}  // namespace

QString UpdateStatusText(const UpdateResult& result) {
  using Outcome = UpdateResult::Outcome;
  // Counts come first and the outcome picks the wording. For example, kDone with appended 3 and
  // repaired 1 gives 完毕，新增3章，补回1章, while kDone with no new or retried chapters gives 已是最新. Other
  // outcomes show the GBK status plus any message.
  QString counts = u"新增%1章"_s.arg(result.appended);
  if (result.repaired > 0) counts += u"，补回%1章"_s.arg(result.repaired);
  switch (result.outcome) {
    case Outcome::kDone:
      if (result.new_chapters == 0 && result.retried == 0) return u"已是最新"_s;
      return u"完毕，"_s + counts;
    case Outcome::kSomeFailed:
      return u"有%1章失败（可再按更新重取）："_s.arg(result.failed) + counts;
    case Outcome::kStopped:
      return u"已停止："_s + counts;
    default:
      break;
  }
  QString status = FromGbk(result.status);
  if (!result.message.empty()) status += u"："_s + QString::fromStdString(result.message);
  return status;
}

struct ShelfUpdateRunner::Run {
  // The QPointer lets queued signals check that the runner still exists. Because the thread holds
  // a shared_ptr, the stop flag outlives the runner.
  QPointer<ShelfUpdateRunner> runner;
  std::filesystem::path shelf_file;
  std::atomic<bool> stop{false};
};

ShelfUpdateRunner::ShelfUpdateRunner(std::filesystem::path shelf_file, QObject* parent)
    : QObject(parent), shelf_file_(std::move(shelf_file)) {}

// Only raises the stop flag and does not wait; signals the thread posts afterwards are dropped
// because the QPointer is then null.
ShelfUpdateRunner::~ShelfUpdateRunner() { Stop(); }

void ShelfUpdateRunner::Stop() {
  if (run_) run_->stop = true;
}

void ShelfUpdateRunner::Post(const std::shared_ptr<Run>& run,
                             std::function<void(ShelfUpdateRunner&)> signal) {
  // Queuing onto the application object makes the lambda run in the UI thread's event loop, where
  // the runner is checked at the moment it runs.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [runner = run->runner, signal = std::move(signal)] {
        if (runner) signal(*runner);
      },
      Qt::QueuedConnection);
}

void ShelfUpdateRunner::Work(const std::shared_ptr<Run>& run,
                             const std::vector<std::int64_t>& ids, const UpdateOptions& options) {
  {
    // The shelf is opened once to report a failure as status text before any update starts; the
    // block closes it again.
    Bookshelf shelf;
    std::string notice;
    if (!shelf.Open(run->shelf_file, &notice)) {
      Post(run, [text = u"无法打开书架："_s + QString::fromStdString(notice)](
                    ShelfUpdateRunner& runner) { emit runner.statusText(text); });
      return;
    }
  }
  RunnerListener listener([run](auto signal) { Post(run, std::move(signal)); },
                          static_cast<int>(ids.size()));
  std::vector<NovelRunReport> reports =
      UpdateNovels(run->shelf_file, ids, options, kDefaultJobs, listener);
  // The summary is the last signal the work posts, after every novel has reported.
  Post(run, [text = QString::fromStdString(RunSummary(reports, ids.size()))](
                ShelfUpdateRunner& runner) { emit runner.summary(text); });
}

bool ShelfUpdateRunner::Start(std::vector<std::int64_t> novel_ids, UpdateOptions options) {
  // One run at a time. The runner's stop flag replaces any flag in the options, so Stop reaches
  // the thread. run_ and running_ are set only once RunDetached has accepted the work.
  if (running_) return false;
  auto run = std::make_shared<Run>();
  run->runner = this;
  run->shelf_file = shelf_file_;
  options.stop = &run->stop;
  auto work = [run, ids = std::move(novel_ids), options] { Work(run, ids, options); };
  auto done = [this](const QString& failure) {
    // A non-empty failure text is shown as 更新中断; running_ and run_ are then cleared before
    // finished is emitted.
    if (!failure.isEmpty()) emit statusText(u"更新中断："_s + failure);
    running_ = false;
    run_.reset();
    emit finished();
  };
  if (!RunDetached(this, std::move(work), std::move(done))) return false;
  run_ = std::move(run);
  running_ = true;
  return true;
}

// runner_ is built from shelf_file_, which is declared and initialized before it; an empty path
// becomes Bookshelf::DefaultPath().
BookshelfWindow::BookshelfWindow(std::filesystem::path shelf_file, Hooks hooks, QWidget* parent)
    : QWidget(parent),
      书架_表格(MakeTable(this, u"书架_表格"_s,
                          {u"书名"_s, u"格式"_s, u"章节"_s, u"失败"_s, u"更新时间"_s,
                           u"文件"_s})),
      更新_按钮(MakeButton(this, u"更新_按钮"_s, u"更新"_s)),
      全部更新_按钮(MakeButton(this, u"全部更新_按钮"_s, u"全部更新"_s)),
      停止_按钮(MakeButton(this, u"停止_按钮"_s, u"停止"_s)),
      打开文件_按钮(MakeButton(this, u"打开文件_按钮"_s, u"打开文件"_s)),
      打开文件夹_按钮(MakeButton(this, u"打开文件夹_按钮"_s, u"打开文件夹"_s)),
      移出书架_按钮(MakeButton(this, u"移出书架_按钮"_s, u"移出书架"_s)),
      进度_进度条(new QProgressBar(this)),
      状态_标签(new QLabel(this)),
      失败章节_表格(MakeTable(this, u"失败章节_表格"_s, {u"章"_s, u"地址"_s, u"原因"_s})),
      更新结果_文本框(new QPlainTextEdit(this)),
      hooks_(std::move(hooks)),
      shelf_file_(shelf_file.empty() ? Bookshelf::DefaultPath() : std::move(shelf_file)),
      runner_(new ShelfUpdateRunner(shelf_file_, this)) {
  setWindowTitle(u"书架"_s);
  进度_进度条->setObjectName(u"进度_进度条"_s);
  ShowRest(u"未在更新"_s);
  状态_标签->setObjectName(u"状态_标签"_s);
  状态_标签->setTextFormat(Qt::PlainText);
  状态_标签->setWordWrap(true);
  更新结果_文本框->setObjectName(u"更新结果_文本框"_s);
  更新结果_文本框->setReadOnly(true);
  更新结果_文本框->setLineWrapMode(QPlainTextEdit::NoWrap);
  // Long titles, addresses and paths lose their middle, not their ends.
  书架_表格->setTextElideMode(Qt::ElideMiddle);
  失败章节_表格->setTextElideMode(Qt::ElideMiddle);
  // Each hook left empty gets the desktop behaviour, so the handlers can call the hooks without
  // checking them.
  if (!hooks_.openUrl) {
    hooks_.openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
  }
  if (!hooks_.confirmRemove) {
    hooks_.confirmRemove = [this](const QString& title) {
      return QMessageBox::question(this, u"移出书架"_s,
                                   u"把《%1》移出书架？文件会保留。"_s.arg(title)) ==
             QMessageBox::Yes;
    };
  }
  if (!hooks_.updateOptions) hooks_.updateOptions = [] { return UpdateOptions(); };

  auto* buttons = new QHBoxLayout;
  for (QPushButton* button : {更新_按钮, 全部更新_按钮, 停止_按钮, 打开文件_按钮,
                              打开文件夹_按钮, 移出书架_按钮}) {
    buttons->addWidget(button);
  }
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(书架_表格, 3);
  layout->addLayout(buttons);
  layout->addWidget(进度_进度条);
  layout->addWidget(状态_标签);
  layout->addWidget(new QLabel(u"失败的章节"_s, this));
  layout->addWidget(失败章节_表格, 2);
  layout->addWidget(new QLabel(u"更新结果"_s, this));
  layout->addWidget(更新结果_文本框, 2);
  resize(760, 560);
  FitOnScreen(this);

  connect(更新_按钮, &QPushButton::clicked, this, &BookshelfWindow::UpdateSelected);
  connect(全部更新_按钮, &QPushButton::clicked, this, &BookshelfWindow::UpdateAll);
  connect(停止_按钮, &QPushButton::clicked, this, &BookshelfWindow::StopUpdate);
  connect(打开文件_按钮, &QPushButton::clicked, this, &BookshelfWindow::OpenFile);
  connect(打开文件夹_按钮, &QPushButton::clicked, this, &BookshelfWindow::OpenFolder);
  connect(移出书架_按钮, &QPushButton::clicked, this, &BookshelfWindow::RemoveSelected);
  // A new selection lists that novel's failed chapters and re-enables the buttons.
  connect(书架_表格, &QTableWidget::itemSelectionChanged, this, [this] {
    ShowFailures();
    UpdateButtons();
  });
  ConnectRunner();

  std::string notice;
  // Open can leave a notice even when it succeeds; a notice is shown either way.
  if (!shelf_.Open(shelf_file_, &notice) || !notice.empty()) {
    状态_标签->setText(QString::fromStdString(notice));
  }
  Refresh();
}

void BookshelfWindow::ConnectRunner() {
  // The %v and %m in the format are QProgressBar's value and maximum, so 3 of 12 reads 3/12 章. A
  // maximum of at least 1 ends the busy animation.
  auto show_count = [this](int done, int total, const QString& format) {
    进度_进度条->setFormat(format);
    进度_进度条->setRange(0, std::max(total, 1));
    进度_进度条->setValue(done);
  };
  connect(runner_, &ShelfUpdateRunner::progress, this,
          [show_count](int done, int total) { show_count(done, total, u"%v/%m 章"_s); });
  connect(runner_, &ShelfUpdateRunner::novelsDone, this,
          [show_count](int done, int total) { show_count(done, total, u"%v/%m 本"_s); });
  connect(runner_, &ShelfUpdateRunner::statusText, 状态_标签, &QLabel::setText);
  connect(runner_, &ShelfUpdateRunner::novelFinished, this,
          &BookshelfWindow::ShowNovelFinished);
  connect(runner_, &ShelfUpdateRunner::summary, this, [this](const QString& text) {
    更新结果_文本框->appendPlainText(text);
    // In a run of several novels, the label ends on the summary rather than on the last novel's
    // status.
    if (novels_in_run_ > 1) 状态_标签->setText(u"全部更新结束，"_s + text);
  });
  connect(runner_, &ShelfUpdateRunner::finished, this, [this] {
    // The table is read again once, when the whole run ends.
    ShowRest(u"更新已结束"_s);
    UpdateButtons();
    Refresh();
  });
}

BookshelfWindow::~BookshelfWindow() = default;

BookshelfWindow* BookshelfWindow::ShowShelf(std::filesystem::path shelf_file, Hooks hooks) {
  QPointer<BookshelfWindow>& window = OpenShelfWindow();
  if (!window) {
    window = new BookshelfWindow(std::move(shelf_file), std::move(hooks));
    window->setAttribute(Qt::WA_DeleteOnClose);
  }
  window->show();
  window->raise();
  window->activateWindow();
  return window;
}

void BookshelfWindow::Refresh() {
  // The selected id is kept, all rows are rebuilt from shelf_, and the same novel is selected
  // again if it is still there. Each novel's id rides in the title cell under Qt::UserRole.
  std::int64_t selected = SelectedNovel();
  书架_表格->setRowCount(0);
  for (const ShelfNovel& novel : shelf_.Novels()) {
    int row = 书架_表格->rowCount();
    书架_表格->insertRow(row);
    QTableWidgetItem* title = Cell(FromGbk(novel.title));
    title->setData(Qt::UserRole, static_cast<qlonglong>(novel.id));
    title->setToolTip(FromGbk(novel.title));
    书架_表格->setItem(row, 0, title);
    书架_表格->setItem(row, 1, Cell(FormatCaptionOf(novel.output_format)));
    书架_表格->setItem(row, 2, Cell(QString::number(novel.chapters)));
    书架_表格->setItem(row, 3, Cell(QString::number(novel.failed)));
    书架_表格->setItem(row, 4, Cell(QDateTime::fromSecsSinceEpoch(novel.updated_at)
                                          .toString(u"yyyy-MM-dd HH:mm"_s)));
    QTableWidgetItem* file = Cell(FromPath(novel.output_file));
    file->setToolTip(file->text());
    书架_表格->setItem(row, 5, file);
  }
  // 0 means nothing was selected.
  if (selected != 0) SelectNovel(selected);
  ShowFailures();
  UpdateButtons();
}

std::int64_t BookshelfWindow::SelectedNovel() const {
  QList<QTableWidgetItem*> items = 书架_表格->selectedItems();
  for (QTableWidgetItem* item : items) {
    QTableWidgetItem* first = 书架_表格->item(item->row(), 0);
    if (first) return first->data(Qt::UserRole).toLongLong();
  }
  return 0;
}

void BookshelfWindow::SelectNovel(std::int64_t id) {
  for (int row = 0; row < 书架_表格->rowCount(); ++row) {
    if (书架_表格->item(row, 0)->data(Qt::UserRole).toLongLong() == id) {
      书架_表格->selectRow(row);
      return;
    }
  }
}

void BookshelfWindow::ShowFailures() {
  失败章节_表格->setRowCount(0);
  std::int64_t id = SelectedNovel();
  if (id == 0) return;
  for (const ShelfChapter& chapter : shelf_.FailedChapters(id)) {
    int row = 失败章节_表格->rowCount();
    失败章节_表格->insertRow(row);
    失败章节_表格->setItem(row, 0, Cell(QString::number(chapter.number)));
    失败章节_表格->setItem(row, 1, Cell(FromGbk(chapter.address)));
    失败章节_表格->setItem(row, 2, Cell(QString::fromStdString(chapter.reason)));
  }
}

void BookshelfWindow::UpdateButtons() {
  bool selected = SelectedNovel() != 0;
  // During a run, only stopping and opening files stay enabled; update and remove wait until it
  // ends.
  bool busy = runner_->running();
  更新_按钮->setEnabled(selected && !busy);
  全部更新_按钮->setEnabled(书架_表格->rowCount() > 0 && !busy);
  停止_按钮->setEnabled(busy);
  打开文件_按钮->setEnabled(selected);
  打开文件夹_按钮->setEnabled(selected);
  移出书架_按钮->setEnabled(selected && !busy);
}

void BookshelfWindow::ShowRest(const QString& text) {
  // A range of (0, 1) has room in it, so the bar rests instead of animating.
  进度_进度条->setRange(0, 1);
  进度_进度条->setValue(0);
  进度_进度条->setFormat(text);
}

void BookshelfWindow::ShowNovelFinished(qint64 id, const QString& status,
                                        const QStringList& report) {
  std::optional<ShelfNovel> novel = shelf_.NovelById(id);
  // A novel already gone from the shelf shows its status without a title.
  状态_标签->setText(novel ? u"《%1》%2"_s.arg(FromGbk(novel->title), status) : status);
  for (const QString& line : report) 更新结果_文本框->appendPlainText(line);
  // A run over the whole shelf reads the table again once, when it ends.
  if (novels_in_run_ == 1) Refresh();
}

void BookshelfWindow::StartUpdate(std::vector<std::int64_t> ids) {
  // An empty list starts nothing. novels_in_run_ is set only after Start succeeds, and the bar
  // stays busy until the first count arrives.
  if (ids.empty()) return;
  const int novels = static_cast<int>(ids.size());
  if (!runner_->Start(std::move(ids), hooks_.updateOptions())) {
    状态_标签->setText(u"更新未能开始：无法启动线程"_s);
    return;
  }
  novels_in_run_ = novels;
  更新结果_文本框->clear();
  进度_进度条->setRange(0, 0);
  进度_进度条->setFormat(novels > 1 ? u"正在更新%1本…"_s.arg(novels) : u"正在获取目录页…"_s);
  UpdateButtons();
}

void BookshelfWindow::UpdateSelected() {
  if (std::int64_t id = SelectedNovel()) StartUpdate({id});
}

void BookshelfWindow::UpdateAll() {
  std::vector<std::int64_t> ids;
  for (const ShelfNovel& novel : shelf_.Novels()) ids.push_back(novel.id);
  StartUpdate(std::move(ids));
}

void BookshelfWindow::StopUpdate() { runner_->Stop(); }

void BookshelfWindow::OpenPath(const std::filesystem::path& path, const QString& what) {
  // A false return from the hook is reported along with the path.
  if (!hooks_.openUrl(QUrl::fromLocalFile(FromPath(path)))) {
    状态_标签->setText(u"无法打开%1：没有能打开它的程序，或它已不在（%2）"_s.arg(what, FromPath(path)));
  }
}

void BookshelfWindow::OpenFile() {
  if (std::optional<ShelfNovel> novel = shelf_.NovelById(SelectedNovel())) {
    OpenPath(novel->output_file, u"文件"_s);
  }
}

void BookshelfWindow::OpenFolder() {
  if (std::optional<ShelfNovel> novel = shelf_.NovelById(SelectedNovel())) {
    OpenPath(novel->output_file.parent_path(), u"文件夹"_s);
  }
}

void BookshelfWindow::RemoveSelected() {
  std::optional<ShelfNovel> novel = shelf_.NovelById(SelectedNovel());
  // A missing novel or a declined question leaves the shelf untouched.
  if (!novel || !hooks_.confirmRemove(FromGbk(novel->title))) return;
  std::string why;
  // The table is read again even when removal fails, so it shows what the shelf actually holds.
  if (!shelf_.RemoveNovel(novel->id, &why)) 状态_标签->setText(QString::fromStdString(why));
  Refresh();
}

}  // namespace marrowleaf
