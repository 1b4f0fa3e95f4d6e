// The main window's long actions and the added area's wiring: downloads
// (one at a time per novel, further copies waiting their turn), 更新,
// 自动识别, 检查规则, and what they show while they run.
#include <QApplication>
#include <algorithm>
#include <system_error>

#include "app/bookshelf_window.h"
#include "app/detached_task.h"
#include "app/gbk_text.h"
#include "app/main_window.h"
#include "app/paths.h"
#include "app/screen_fit.h"
#include "download/page_fetcher.h"
#include "download/polite_fetcher.h"
#include "web/url.h"

namespace marrowleaf {

using namespace Qt::Literals::StringLiterals;

// Wires each button of the added area to its action, then hooks every rule box so that editing it
// removes only that box from the marks left by 检查规则.
void MainWindow::ConnectAddedArea() {
  AddedArea* area = 附加区;
  connect(area->自动识别_按钮, &QPushButton::clicked, this, [this] { AutoDetect(); });
  connect(area->检查规则_按钮, &QPushButton::clicked, this, [this] { CheckRuleFields(); });
  connect(area->更多规则_按钮, &QPushButton::clicked, this, [this] { EditMoreRules(); });
  connect(area->停止_按钮, &QPushButton::clicked, this, [this] { StopDownloads(); });
  connect(area->更新_按钮, &QPushButton::clicked, this, [this] { UpdateNovel(); });
  connect(area->书架_按钮, &QPushButton::clicked, this, [this] { ShowBookshelf(); });
  connect(area->打开文件_按钮, &QPushButton::clicked, this, [this] { OpenWrittenFile(); });
  connect(area->打开文件夹_按钮, &QPushButton::clicked, this, [this] { OpenWrittenFolder(); });
  // A box that is edited loses the check's mark.
  for (int i = 0; i < kRuleFieldCount; ++i) {
    auto field = static_cast<RuleField>(i);
    // Does nothing for an unmarked box; otherwise passes MarkFields the marked set minus this
    // field, so the other marks survive: marked {A, B} and an edit to B leaves {A}.
    auto unmark = [this, field] {
      if (marked_fields_.count(field) == 0) return;
      std::set<RuleField> rest = marked_fields_;
      rest.erase(field);
      MarkFields(rest);
    };
    // The catalog address is a QLineEdit and the other fields are QPlainTextEdit boxes; textEdited
    // fires only on user edits, while textChanged also fires when code fills the box through
    // SetFieldText.
    if (field == RuleField::CatalogAddress) {
      connect(目录地址_编辑框, &QLineEdit::textEdited, this, unmark);
    } else {
      connect(Box(field), &QPlainTextEdit::textChanged, this, unmark);
    }
  }
}

namespace {

// How 自动识别 and 检查规则 fetch: as the download would, and saying how
// each page's bytes became text.
FetchSettings WorkbenchFetch(const WorkerOptions& options) {
  // Only the timeout and the page size limit are carried over from the options.
  return {.timeout_seconds = options.timeoutSeconds,
          .max_page_bytes = options.maxPageBytes,
          .describe_charset = true};
}

}  // namespace

// With the hook set, every option, the output folder included, comes from it; without it the
// defaults are used and only the output folder is set, to the desktop.
WorkerOptions MainWindow::BaseOptions() const {
  WorkerOptions options;
  if (hooks_.workerOptions) {
    options = hooks_.workerOptions();
  } else {
    options.outputFolder = DesktopFolder();
  }
  return options;
}

// An empty path lets downloads run without recording to the shelf, and makes 更新 report that the
// shelf cannot be opened.
std::filesystem::path MainWindow::ShelfFile() const {
  return hooks_.shelfFile ? hooks_.shelfFile() : Bookshelf::DefaultPath();
}

// A snapshot of the window at call time: every field by index 0..kRuleFieldCount-1, plus the extra
// settings last set by 更多规则 or 自动识别.
NovelRule MainWindow::CurrentRule() const {
  NovelRule rule;
  for (int i = 0; i < kRuleFieldCount; ++i) {
    auto field = static_cast<RuleField>(i);
    rule.Field(field) = FieldText(field);
  }
  rule.settings = extra_settings_;
  return rule;
}

// 更新 also counts in downloads_running_, so the stop button serves it too.
void MainWindow::UpdateButtons() { 附加区->SetStoppable(downloads_running_ > 0); }

// ---- Downloads

MainWindow::DownloadOrder MainWindow::OrderFromBoxes() const {
  // The novel key is the address after TrimAddress, a newline, then the format name: address A in
  // format F gives "A\nF". The same address in two formats therefore downloads in parallel, while
  // a repeat in the same format waits in a queue.
  DownloadOrder order;
  order.rule = CurrentRule();
  order.format = ChosenFormat();
  order.novel = TrimAddress(order.rule.Field(RuleField::CatalogAddress)) + '\n' +
                std::string(OutputFormatName(order.format));
  order.options = BaseOptions();
  // The parallel count from the spin box replaces the one from BaseOptions; retries stay as
  // BaseOptions set them.
  order.options.parallel = 附加区->并行_数值框->value();
  // What the shelf remembers of the novel; the rule as it is now.
  order.settings.rule = order.rule;
  order.settings.output_format = OutputFormatName(order.format);
  order.settings.parallel = order.options.parallel;
  order.settings.delay_ms = 附加区->间隔_数值框->value();
  order.settings.retries = order.options.retries;
  return order;
}

// Only copies waiting in the queues are counted; running downloads are not in any queue.
int MainWindow::WaitingDownloads() const {
  size_t waiting = 0;
  for (const auto& [novel, queue] : downloading_) waiting += queue.size();
  return static_cast<int>(waiting);
}

// The first order for a key adds an empty queue to downloading_ and starts; later orders for that
// key wait at the back of that queue. Only the first reads the boxes live (read_boxes), while a
// queued copy keeps the rule taken when it was queued.
void MainWindow::StartDownload() {
  DownloadOrder order = OrderFromBoxes();
  auto running = downloading_.find(order.novel);
  if (running != downloading_.end()) {
    // The number shown counts the running copy too: the first copy queued is "第2份".
    running->second.push_back(std::move(order));
    SetStatus(u"这本书正在下载：这一份已排队（第%1份），等前面的下完就开始"_s.arg(
        running->second.size() + 1));
    return;
  }
  order.read_boxes = true;
  // operator[] inserts the empty queue that marks the novel as running; LaunchDownload erases it
  // again if the thread cannot start.
  downloading_[order.novel];
  LaunchDownload(std::move(order));
}

// The stop flag and the result are shared between the worker and `done`; the worker reaches the
// flag through the raw pointer copied into its options, and StopDownloads reaches it through
// stop_flags_.
void MainWindow::LaunchDownload(DownloadOrder order) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  order.options.stop = stop.get();
  auto result = std::make_shared<WorkerResult>();
  auto fields = std::make_shared<WindowFields>(this, this);
  std::filesystem::path shelf_file = ShelfFile();
  // Runs off the window's thread: it opens its own Bookshelf from the copied path and writes its
  // outcome into the shared result for `done` to read.
  auto work = [order, fields, result, shelf_file] {
    // The download goes on without the shelf when it cannot be had.
    Bookshelf shelf;
    std::string notice;
    // An empty path or a failed open leaves the shelf closed, so RecordedDownload is handed
    // nullptr and records nothing; the notice is not shown.
    if (!shelf_file.empty()) shelf.Open(shelf_file, &notice);
    PoliteFetcher polite({.timeout_seconds = order.options.timeoutSeconds,
                          .max_page_bytes = order.options.maxPageBytes,
                          .unicode_text = KeepsUnicode(order.format)},
                         {std::chrono::milliseconds(order.settings.delay_ms),
                          order.options.parallel},
                         order.options.stop);
    std::unique_ptr<NovelFile> file = MakeNovelFile(order.format);
    FixedRuleSource snapshot(order.rule);
    // A first launch reads the fields through WindowFields, from the boxes; a queued copy reads
    // the FixedRuleSource built from its stored rule, so edits made since it was queued do not
    // reach it.
    RuleFieldSource& source = order.read_boxes ? static_cast<RuleFieldSource&>(*fields) : snapshot;
    std::string shelf_error;
    *result = RecordedDownload(source, *fields, order.options, polite, *file,
                               shelf.is_open() ? &shelf : nullptr, order.settings, &shelf_error);
  };
  auto done = [this, novel = order.novel, stop, result](const QString& failure) {
    // A non-empty failure means the worker did not end normally; the outcome is forced to kStopped
    // so DownloadFinished shows 已停止.
    if (!failure.isEmpty()) {
      result->outcome = WorkerResult::Outcome::kStopped;
      SetStatus(u"下载中断："_s + failure);
    }
    DownloadFinished(novel, stop, *result);
  };
  // Said at once: the catalog fetch may take a while on a slow site.
  ShowCatalogFetch();
  // When this launch was of a queued copy, erasing the key also drops the copies still waiting
  // behind it.
  if (!RunDetached(this, std::move(work), std::move(done))) {
    SetStatus(u"下载未能开始：无法启动线程"_s);
    附加区->ShowAtRest(u"未能开始"_s);
    downloading_.erase(order.novel);
    return;
  }
  // Counted only once the thread has started, so a failed start leaves downloads_running_ and
  // stop_flags_ as they were.
  ++downloads_running_;
  stop_flags_.push_back(stop);
  UpdateButtons();
}

// Undoes the launch's bookkeeping, shows the written file even for a stopped or partial result,
// then starts the next queued copy of the same novel, or removes the key when none waits.
void MainWindow::DownloadFinished(const std::string& novel,
                                  const std::shared_ptr<std::atomic<bool>>& stop,
                                  const WorkerResult& result) {
  --downloads_running_;
  // std::erase compares the shared pointers, so only this launch's flag is removed.
  std::erase(stop_flags_, stop);
  if (!result.outputFile.empty()) ShowWritten(Written::kNovel, result.outputFile);
  if (result.outcome != WorkerResult::Outcome::kDone) {
    附加区->ShowAtRest(result.outcome == WorkerResult::Outcome::kStopped ? u"已停止"_s
                                                                         : u"未完成"_s);
  }
  UpdateButtons();
  auto running = downloading_.find(novel);
  if (running == downloading_.end()) return;
  if (running->second.empty()) {
    downloading_.erase(running);
    return;
  }
  // The next copy gets a fresh stop flag from LaunchDownload, so a stop raised for the finished
  // copy does not stop it.
  DownloadOrder next = std::move(running->second.front());
  running->second.pop_front();
  LaunchDownload(std::move(next));
}

// Queues are emptied first, so each DownloadFinished then removes its key instead of launching
// more; every flag is raised, 更新's included. With two running and three queued, both flags are set
// and the status counts 3.
void MainWindow::StopDownloads() {
  size_t dropped = 0;
  for (auto& [novel, queue] : downloading_) {
    dropped += queue.size();
    queue.clear();
  }
  if (stop_flags_.empty() && dropped == 0) return;
  for (const auto& stop : stop_flags_) stop->store(true);
  QString status = u"正在停止：写完手头的章节就停"_s;
  if (dropped > 0) status += u"，排队的%1份不再下载"_s.arg(dropped);
  SetStatus(status);
}

void MainWindow::ShowCatalogFetch() {
  SetStatus(u"正在获取目录页…"_s);
  附加区->ShowBusy(u"正在获取目录页…"_s);
}

// next_try and tries fill 第%1次 and 共%2次 in that order.
void MainWindow::ShowRetry(bool catalog, int next_try, int tries, const QString& failure) {
  SetStatus((catalog ? u"目录页获取失败："_s : u"章节获取失败："_s) + failure +
            u"，正在重试（第%1次，共%2次）"_s.arg(next_try).arg(tries));
}

void MainWindow::ShowCatalog(int chapters) {
  SetStatus(u"找到%1章，正在下载…"_s.arg(chapters));
  // The progress starts at 0 of the chapter count found.
  附加区->ShowChapters(0, chapters, u"0/%1"_s.arg(chapters));
}

void MainWindow::ShowChapter(int number, int total, const QString& title, bool failed) {
  QString text = u"%1/%2 "_s.arg(number).arg(total);
  if (failed) text += u"（失败）"_s;
  附加区->ShowChapters(number, total, text + title);
}

void MainWindow::ShowWritten(Written kind, const std::filesystem::path& path) {
  附加区->ShowWritten(kind, path);
  UpdateButtons();
}

// An empty path means nothing has been written yet, and the button does nothing.
void MainWindow::OpenWrittenFile() {
  const std::filesystem::path& path = writtenPath();
  if (path.empty()) return;
  if (!OpenUrl(QUrl::fromLocalFile(FromPath(path)))) {
    SetStatus(u"无法打开文件：没有能打开它的程序，或文件已不在（%1）"_s.arg(FromPath(path)));
  }
}

void MainWindow::OpenWrittenFolder() {
  const std::filesystem::path& path = writtenPath();
  if (path.empty()) return;
  // The folder opened is the written file's parent.
  if (!OpenUrl(QUrl::fromLocalFile(FromPath(path.parent_path())))) {
    SetStatus(u"无法打开文件夹：没有能打开它的程序，或文件夹已不在（%1）"_s.arg(
        FromPath(path.parent_path())));
  }
}

// ---- Tasks: one at a time

bool MainWindow::RefusedForTask() {
  // True while TaskRunning() holds; the status names the task running, and the caller gives up.
  if (!TaskRunning()) return false;
  SetStatus(u"正在%1，请等它完成"_s.arg(task_));
  return true;
}

// Downloads are not tasks, so a task and downloads may run side by side. The caller's done is
// wrapped so TaskFinished clears task_ before it runs; task_ is set only after the thread starts,
// so a failed start marks no task and returns false.
bool MainWindow::RunTask(const QString& name, std::function<void()> work,
                         std::function<void(const QString& failure)> done) {
  if (RefusedForTask()) return false;
  auto finish = [this, done = std::move(done)](const QString& failure) {
    TaskFinished();
    done(failure);
  };
  if (!RunDetached(this, std::move(work), std::move(finish))) {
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

// ---- 更新

std::optional<ShelfNovel> MainWindow::NovelToUpdate(const std::filesystem::path& shelf_file) {
  // Exactly one shelf novel with this address and the chosen format is accepted; none sends the
  // user to download it first, several to choose in the bookshelf.
  std::string address = TrimAddress(FieldText(RuleField::CatalogAddress));
  if (address.empty()) {
    SetStatus(u"请先填写目录地址（或读入规则），再按更新"_s);
    目录地址_编辑框->setFocus();
    return std::nullopt;
  }
  Bookshelf shelf;
  std::string notice;
  if (shelf_file.empty() || !shelf.Open(shelf_file, &notice)) {
    SetStatus(u"无法打开书架："_s + QString::fromStdString(notice));
    return std::nullopt;
  }
  std::string format(OutputFormatName(ChosenFormat()));
  std::vector<ShelfNovel> found = shelf.NovelsByAddress(address);
  // Copies in other formats are dropped, matching how downloads key a novel by address and format.
  std::erase_if(found, [&](const ShelfNovel& novel) { return novel.output_format != format; });
  QString format_caption = 附加区->格式_组合框->currentText();
  if (found.size() > 1) {
    SetStatus(u"这个目录地址的%1格式在书架上有%2本，请在书架里选一本更新"_s.arg(format_caption)
                  .arg(found.size()));
    return std::nullopt;
  }
  if (found.empty()) {
    SetStatus(u"书架上没有这本书（%1，%2格式）：请先按开始下载它"_s.arg(FromGbk(address),
                                                                     format_caption));
    return std::nullopt;
  }
  return found.front();
}

// 更新 is both a task, blocking 自动识别, 检查规则 and a second 更新, and counted in downloads_running_ with
// its stop flag, so 停止 reaches it. The shelf is opened here to choose the novel and again in the
// worker by id.
void MainWindow::UpdateNovel() {
  if (RefusedForTask()) return;
  std::filesystem::path shelf_file = ShelfFile();
  std::optional<ShelfNovel> novel = NovelToUpdate(shelf_file);
  if (!novel) return;
  UpdateOptions options;
  WorkerOptions base = BaseOptions();
  options.timeout_seconds = base.timeoutSeconds;
  options.max_page_bytes = base.maxPageBytes;
  options.delay_ms = 附加区->间隔_数值框->value();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  options.stop = stop.get();
  auto result = std::make_shared<UpdateResult>();
  auto fields = std::make_shared<WindowFields>(this, this);
  auto work = [fields, shelf_file, id = novel->id, options, result] {
    Bookshelf books;
    std::string why;
    // The worker opens its own Bookshelf; a failed open becomes kShelfFailed with a GBK status and
    // the reason from Open.
    if (books.Open(shelf_file, &why)) {
      *result = marrowleaf::UpdateNovel(books, id, *fields, options);
    } else {
      result->outcome = UpdateResult::Outcome::kShelfFailed;
      result->status = ToGbk(u"无法打开书架"_s);
      result->message = why;
    }
  };
  auto done = [this, stop, result](const QString& failure) {
    // The count and flag are undone before the result is shown, so UpdateButtons in
    // ShowUpdateResult sees the stop button's final state.
    --downloads_running_;
    std::erase(stop_flags_, stop);
    ShowUpdateResult(*result, failure);
  };
  if (RunTask(u"更新"_s, std::move(work), std::move(done))) {
    // Incremented only when the task started, matching the decrement in `done`.
    ++downloads_running_;
    stop_flags_.push_back(stop);
    SetStatus(u"正在更新：%1"_s.arg(FromGbk(novel->title)));
    附加区->ShowBusy(u"正在更新…"_s);
    UpdateButtons();
  }
}

void MainWindow::ShowUpdateResult(const UpdateResult& result, const QString& failure) {
  // The written file is shown even when the update was cut short.
  if (!result.output_file.empty()) ShowWritten(Written::kNovel, result.output_file);
  UpdateButtons();
  if (!failure.isEmpty()) {
    附加区->ShowAtRest(u"未完成"_s);
    SetStatus(u"更新中断："_s + failure);
    return;
  }
  // Only kDone shows 更新完毕; every other outcome, kShelfFailed included, shows 未完成.
  bool whole = result.outcome == UpdateResult::Outcome::kDone;
  附加区->ShowAtRest(whole ? u"更新完毕"_s : u"未完成"_s);
  QString status = FromGbk(result.status);
  // The status is decoded from GBK, while the message is taken as UTF-8.
  if (!result.message.empty()) status += u"："_s + QString::fromStdString(result.message);
  SetStatus(status);
}

void MainWindow::ShowBookshelf() {
  BookshelfWindow::Hooks hooks;
  hooks.openUrl = hooks_.openUrl;
  BookshelfWindow* shelf = BookshelfWindow::ShowShelf(ShelfFile(), hooks);
  // Closing the main window ends the program even while the shelf is open.
  shelf->setAttribute(Qt::WA_QuitOnClose, false);
}

// ---- 自动识别 and 检查规则

void MainWindow::AutoDetect() {
  // Refused during any task or download. The address is checked after trimming but passed to
  // InferRule as typed.
  if (RefusedForTask()) return;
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
  auto result = std::make_shared<InferResult>();
  // The worker builds its own fetcher and hands InferRule the whole options.
  auto work = [address, options, result] {
    WebPageFetcher fetcher(WorkbenchFetch(options));
    InferOptions infer;
    infer.fetch = options;
    *result = InferRule(address, fetcher, infer);
  };
  auto done = [this, result](const QString& failure) { ShowInferResult(*result, failure); };
  if (RunTask(u"自动识别"_s, std::move(work), std::move(done))) {
    SetStatus(u"正在自动识别：获取目录页和章节页…"_s);
  }
}

void MainWindow::ShowInferResult(const InferResult& result, const QString& failure) {
  if (!failure.isEmpty() || !result.ok) {
    // A rule of another site left in the boxes would look valid: the boxes
    // the recognition would have filled are emptied; the address stays.
    for (int i = 1; i < kRuleFieldCount; ++i) SetFieldText(static_cast<RuleField>(i), {});
    extra_settings_.clear();
    MarkFields({});
    QString why = failure.isEmpty() ? QString::fromUtf8(result.failure) : failure;
    SetStatus(u"无法识别："_s + why + u"；规则栏已清空，可以手工填写"_s);
    return;
  }
  // Each field is written and read back; one difference makes kept false for the whole rule.
  bool kept = true;
  for (int i = 1; i < kRuleFieldCount; ++i) {
    auto field = static_cast<RuleField>(i);
    SetFieldText(field, result.rule.Field(field));
    kept = kept && FieldText(field) == result.rule.Field(field);
  }
  // Pages, clean text and removal lines belong to the site recognised.
  extra_settings_ = result.rule.settings;
  // The marks from an earlier check refer to the rule just replaced.
  MarkFields({});
  // The confidence is shown with two decimals: 0.8734 gives "0.87".
  QString status = u"已识别，可信度 %1"_s.arg(result.confidence, 0, 'f', 2);
  if (!extra_settings_.empty()) status += u"，更多规则 %1 条"_s.arg(extra_settings_.size());
  // The boxes write every line break as CR LF: a marker with a bare LF or
  // CR cannot be kept exactly.
  if (!kept) status += u"（有标记含单独的换行符，栏里无法原样保存）"_s;
  SetStatus(status);
}

void MainWindow::CheckRuleFields() {
  // The rule is a snapshot taken on the window's thread; the worker checks that copy, not the
  // boxes.
  NovelRule rule = CurrentRule();
  WorkerOptions options = BaseOptions();
  auto report = std::make_shared<RuleReport>();
  auto work = [rule, options, report] {
    WebPageFetcher fetcher(WorkbenchFetch(options));
    CheckOptions check;
    check.fetch = options;
    *report = CheckRule(rule, fetcher, check);
  };
  auto done = [this, report](const QString& failure) { ShowCheckReport(*report, failure); };
  if (RunTask(u"检查规则"_s, std::move(work), std::move(done))) SetStatus(u"正在检查规则…"_s);
}

void MainWindow::ShowCheckReport(const RuleReport& report, const QString& failure) {
  // An interrupted check leaves the previous marks and report window as they were.
  if (!failure.isEmpty()) {
    SetStatus(u"检查中断："_s + failure);
    return;
  }
  // MarkFields replaces the marks with exactly the faulty fields, clearing marks on fields that
  // now pass.
  std::set<RuleField> faulty = FaultyFields(report);
  MarkFields(faulty);
  // Created once with the window as parent and reused, so fieldChosen is connected only once and a
  // choice in the report focuses that box.
  if (report_window_ == nullptr) {
    report_window_ = new CheckReportWindow(this);
    FitOnScreen(report_window_);
    connect(report_window_, &CheckReportWindow::fieldChosen, this,
            [this](int field) { FocusField(static_cast<RuleField>(field)); });
  }
  report_window_->ShowReport(report);
  report_window_->show();
  report_window_->raise();
  QString status = report.WouldDownload() ? u"检查完毕：规则可以下载"_s
                                          : u"检查完毕：规则无法下载"_s;
  if (!faulty.empty()) {
    QStringList names;
    // Listed in std::set order, which is RuleField order.
    for (RuleField field : faulty) names << FieldCaption(field);
    status += u"，问题在 "_s + names.join(u"、"_s);
  }
  SetStatus(status);
}

}  // namespace marrowleaf
