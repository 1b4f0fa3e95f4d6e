#include "app/bookshelf_window.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QVBoxLayout>

#include "app/gbk_text.h"
#include "app/paths.h"

namespace marrowleaf {

using namespace Qt::Literals::StringLiterals;

namespace {

// Tells the runner's signals what the updates do: the chapters of one
// novel, or the novels done of many (they run side by side).
class RunnerListener : public ShelfRunListener {
 public:
  RunnerListener(ShelfUpdateRunner* runner, int novels) : runner_(runner), novels_(novels) {}
  void OnStatus(const ShelfNovel&, const std::string& text) override {
    emit runner_->statusText(FromGbk(text));
  }
  void OnCatalog(const ShelfNovel&, int chapters) override {
    if (novels_ > 1) return;
    total_ = chapters;
    done_ = 0;
    emit runner_->progress(done_, total_);
  }
  void OnChapter(const ShelfNovel&, const ChapterProgress&) override {
    if (novels_ == 1) emit runner_->progress(++done_, total_);
  }
  void NovelFinished(const NovelRunReport& report) override {
    if (novels_ > 1) emit runner_->progress(++finished_, novels_);
    emit runner_->novelFinished(report.novel.id, FromGbk(report.result.status),
                                QString::fromStdString(report.result.message));
  }

 private:
  ShelfUpdateRunner* runner_;
  const int novels_;
  int total_ = 0;
  int done_ = 0;
  std::atomic<int> finished_{0};
};

QPushButton* MakeButton(QWidget* parent, const QString& name, const QString& text) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(name);
  return button;
}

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

QPointer<BookshelfWindow>& OpenShelfWindow() {
  static QPointer<BookshelfWindow> window;
  return window;
}

}  // namespace

ShelfUpdateRunner::ShelfUpdateRunner(std::filesystem::path shelf_file, QObject* parent)
    : QObject(parent), shelf_file_(std::move(shelf_file)) {}

ShelfUpdateRunner::~ShelfUpdateRunner() {
  Stop();
  Join();
}

void ShelfUpdateRunner::Join() {
  if (thread_.joinable()) thread_.join();
}

void ShelfUpdateRunner::Stop() { stop_ = true; }

bool ShelfUpdateRunner::Start(std::vector<std::int64_t> novel_ids, UpdateOptions options) {
  if (running_.exchange(true)) return false;
  Join();
  stop_ = false;
  options.stop = &stop_;
  thread_ = std::thread([this, ids = std::move(novel_ids), options]() {
    RunnerListener listener(this, static_cast<int>(ids.size()));
    UpdateNovels(shelf_file_, ids, options, kDefaultJobs, listener);
    running_ = false;
    emit finished();
  });
  return true;
}

BookshelfWindow::BookshelfWindow(std::filesystem::path shelf_file, Hooks hooks, QWidget* parent)
    : QWidget(parent),
      书架_表格(MakeTable(this, u"书架_表格"_s,
                          {u"书名"_s, u"章节"_s, u"失败"_s, u"更新时间"_s, u"文件"_s})),
      更新_按钮(MakeButton(this, u"更新_按钮"_s, u"更新"_s)),
      全部更新_按钮(MakeButton(this, u"全部更新_按钮"_s, u"全部更新"_s)),
      停止_按钮(MakeButton(this, u"停止_按钮"_s, u"停止"_s)),
      打开文件_按钮(MakeButton(this, u"打开文件_按钮"_s, u"打开文件"_s)),
      打开文件夹_按钮(MakeButton(this, u"打开文件夹_按钮"_s, u"打开文件夹"_s)),
      移出书架_按钮(MakeButton(this, u"移出书架_按钮"_s, u"移出书架"_s)),
      进度_进度条(new QProgressBar(this)),
      状态_标签(new QLabel(this)),
      失败章节_表格(MakeTable(this, u"失败章节_表格"_s, {u"章"_s, u"地址"_s, u"原因"_s})),
      hooks_(std::move(hooks)),
      shelf_file_(shelf_file.empty() ? Bookshelf::DefaultPath() : std::move(shelf_file)),
      runner_(new ShelfUpdateRunner(shelf_file_, this)) {
  setWindowTitle(u"书架"_s);
  进度_进度条->setObjectName(u"进度_进度条"_s);
  进度_进度条->setFormat(u"%v/%m"_s);
  进度_进度条->setRange(0, 1);
  进度_进度条->setValue(0);
  状态_标签->setObjectName(u"状态_标签"_s);
  if (!hooks_.openUrl) hooks_.openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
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
  resize(720, 480);

  connect(更新_按钮, &QPushButton::clicked, this, &BookshelfWindow::UpdateSelected);
  connect(全部更新_按钮, &QPushButton::clicked, this, &BookshelfWindow::UpdateAll);
  connect(停止_按钮, &QPushButton::clicked, this, &BookshelfWindow::StopUpdate);
  connect(打开文件_按钮, &QPushButton::clicked, this, &BookshelfWindow::OpenFile);
  connect(打开文件夹_按钮, &QPushButton::clicked, this, &BookshelfWindow::OpenFolder);
  connect(移出书架_按钮, &QPushButton::clicked, this, &BookshelfWindow::RemoveSelected);
  connect(书架_表格, &QTableWidget::itemSelectionChanged, this, [this] {
    ShowFailures();
    UpdateButtons();
  });
  connect(runner_, &ShelfUpdateRunner::progress, this, [this](int done, int total) {
    进度_进度条->setRange(0, std::max(total, 1));
    进度_进度条->setValue(done);
  });
  connect(runner_, &ShelfUpdateRunner::statusText, 状态_标签, &QLabel::setText);
  connect(runner_, &ShelfUpdateRunner::novelFinished, this,
          [this](qint64, const QString& status, const QString& message) {
            状态_标签->setText(message.isEmpty() ? status : status + u" — "_s + message);
            Refresh();
          });
  connect(runner_, &ShelfUpdateRunner::finished, this, [this] {
    UpdateButtons();
    Refresh();
  });

  std::string notice;
  if (!shelf_.Open(shelf_file_, &notice) || !notice.empty()) {
    状态_标签->setText(QString::fromStdString(notice));
  }
  Refresh();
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
  std::int64_t selected = SelectedNovel();
  书架_表格->setRowCount(0);
  for (const ShelfNovel& novel : shelf_.Novels()) {
    int row = 书架_表格->rowCount();
    书架_表格->insertRow(row);
    QTableWidgetItem* title = Cell(FromGbk(novel.title));
    title->setData(Qt::UserRole, static_cast<qlonglong>(novel.id));
    书架_表格->setItem(row, 0, title);
    书架_表格->setItem(row, 1, Cell(QString::number(novel.chapters)));
    书架_表格->setItem(row, 2, Cell(QString::number(novel.failed)));
    书架_表格->setItem(row, 3, Cell(QDateTime::fromSecsSinceEpoch(novel.updated_at)
                                          .toString(u"yyyy-MM-dd HH:mm"_s)));
    书架_表格->setItem(row, 4, Cell(FromPath(novel.output_file)));
  }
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
  bool busy = runner_->running();
  更新_按钮->setEnabled(selected && !busy);
  全部更新_按钮->setEnabled(书架_表格->rowCount() > 0 && !busy);
  停止_按钮->setEnabled(busy);
  打开文件_按钮->setEnabled(selected);
  打开文件夹_按钮->setEnabled(selected);
  移出书架_按钮->setEnabled(selected && !busy);
}

void BookshelfWindow::StartUpdate(std::vector<std::int64_t> ids) {
  if (ids.empty() || !runner_->Start(std::move(ids), hooks_.updateOptions())) return;
  进度_进度条->setRange(0, 1);
  进度_进度条->setValue(0);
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

void BookshelfWindow::OpenFile() {
  if (std::optional<ShelfNovel> novel = shelf_.NovelById(SelectedNovel())) {
    hooks_.openUrl(QUrl::fromLocalFile(FromPath(novel->output_file)));
  }
}

void BookshelfWindow::OpenFolder() {
  if (std::optional<ShelfNovel> novel = shelf_.NovelById(SelectedNovel())) {
    hooks_.openUrl(QUrl::fromLocalFile(FromPath(novel->output_file.parent_path())));
  }
}

void BookshelfWindow::RemoveSelected() {
  std::optional<ShelfNovel> novel = shelf_.NovelById(SelectedNovel());
  if (!novel || !hooks_.confirmRemove(FromGbk(novel->title))) return;
  std::string why;
  if (!shelf_.RemoveNovel(novel->id, &why)) 状态_标签->setText(QString::fromStdString(why));
  Refresh();
}

}  // namespace marrowleaf
