// The 书架 (bookshelf) window: a table of the novels on the shelf (title,
// format, chapters, failed, last update, file), buttons to update one or all of
// them, stop, open a novel's file or its folder, and remove a novel from
// the shelf (its file stays); below, the failed chapters of the selected
// novel; below those, the report of the last run: each novel with its new
// and failed chapters. Updates run on a worker thread (ShelfUpdateRunner).
#ifndef MARROWLEAF_APP_BOOKSHELF_WINDOW_H_
#define MARROWLEAF_APP_BOOKSHELF_WINDOW_H_

#include <QLabel>
#include <QObject>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QUrl>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "shelf/bookshelf.h"
#include "shelf/update.h"
#include "shelf/update_many.h"

namespace marrowleaf {

// What an update came to, in a line for the status: new chapters, failed
// chapters fetched now (补回), chapters that failed, or why it did not run.
QString UpdateStatusText(const UpdateResult& result);

// Runs updates of novels on a detached thread of its own: novels of
// different sites side by side, those of one site one after another, each
// site's politeness shared by all (UpdateNovels). Its signals are emitted on
// the application's thread, and only while the runner exists. One run at a
// time.
class ShelfUpdateRunner : public QObject {
  Q_OBJECT

 public:
  // Updates work on the shelf at `shelf_file` (opened anew by the thread).
  explicit ShelfUpdateRunner(std::filesystem::path shelf_file, QObject* parent = nullptr);
  // Asks a run in progress to stop and returns at once; the run ends after
  // the chapter in hand, on its own.
  ~ShelfUpdateRunner() override;

  // Starts updating `novel_ids` with `options` (its stop flag is replaced
  // by the runner's own). False when a run is going on already or
  // no thread could be started.
  bool Start(std::vector<std::int64_t> novel_ids, UpdateOptions options = {});
  // Ends the run after the chapter in hand; returns at once.
  void Stop();
  bool running() const { return running_; }

 signals:
  // A run of one novel: n of N chapters done (for a progress bar).
  void progress(int done, int total);
  // A run of several novels: n of N novels done.
  void novelsDone(int done, int total);
  // The status texts of a run of one novel (chapter titles, the final
  // status); a message of a run that could not begin.
  void statusText(const QString& text);
  // One novel done: its id, what came of it (UpdateStatusText) and its
  // lines of the run's report (NovelReport).
  void novelFinished(qint64 id, const QString& status, const QStringList& report);
  // The run's closing line (RunSummary), when it ran.
  void summary(const QString& text);
  // The whole run is over (also after Stop).
  void finished();

 private:
  struct Run;
  // Emits, on the application's thread, what `signal` does with the runner,
  // if the runner still exists then.
  static void Post(const std::shared_ptr<Run>& run,
                   std::function<void(ShelfUpdateRunner&)> signal);
  static void Work(const std::shared_ptr<Run>& run, const std::vector<std::int64_t>& ids,
                   const UpdateOptions& options);

  std::filesystem::path shelf_file_;
  // The running run, shared with its thread; null when none runs.
  std::shared_ptr<Run> run_;
  bool running_ = false;
};

class BookshelfWindow : public QWidget {
  Q_OBJECT

 public:
  // Points where the window meets the desktop; each left empty takes the
  // real thing, tests fill them in.
  struct Hooks {
    // Opens a file or folder; false when nothing could. Default:
    // QDesktopServices::openUrl.
    std::function<bool(const QUrl&)> openUrl;
    // Asks before a novel is removed from the shelf. Default: a question box.
    std::function<bool(const QString& title)> confirmRemove;
    // Options of each update. Default: UpdateOptions().
    std::function<UpdateOptions()> updateOptions;
  };

  // The window over the shelf at `shelf_file` (empty: Bookshelf::DefaultPath()).
  explicit BookshelfWindow(std::filesystem::path shelf_file = {}, Hooks hooks = {},
                           QWidget* parent = nullptr);
  ~BookshelfWindow() override;

  // Shows the one 书架 window, creating it when none is open (it deletes
  // itself when closed); for the main window's 书架 button.
  static BookshelfWindow* ShowShelf(std::filesystem::path shelf_file = {}, Hooks hooks = {});

  // Reads the shelf again into the tables, keeping the selected novel.
  void Refresh();
  // The novel selected in the table; 0 when none.
  std::int64_t SelectedNovel() const;
  void SelectNovel(std::int64_t id);

  // Handlers of the buttons.
  void UpdateSelected();
  void UpdateAll();
  void StopUpdate();
  void OpenFile();
  void OpenFolder();
  void RemoveSelected();

  ShelfUpdateRunner* runner() const { return runner_; }

  QTableWidget* 书架_表格;
  QPushButton* 更新_按钮;
  QPushButton* 全部更新_按钮;
  QPushButton* 停止_按钮;
  QPushButton* 打开文件_按钮;
  QPushButton* 打开文件夹_按钮;
  QPushButton* 移出书架_按钮;
  QProgressBar* 进度_进度条;
  QLabel* 状态_标签;
  QTableWidget* 失败章节_表格;
  QPlainTextEdit* 更新结果_文本框;

 private:
  void ShowFailures();
  void UpdateButtons();
  void ShowRest(const QString& text);
  void OpenPath(const std::filesystem::path& path, const QString& what);
  void StartUpdate(std::vector<std::int64_t> ids);
  void ShowNovelFinished(qint64 id, const QString& status, const QStringList& report);
  // The runner's signals to the bar, the status and the report.
  void ConnectRunner();

  Hooks hooks_;
  std::filesystem::path shelf_file_;
  Bookshelf shelf_;
  ShelfUpdateRunner* runner_;
  int novels_in_run_ = 0;
};

}  // namespace marrowleaf

#endif  // MARROWLEAF_APP_BOOKSHELF_WINDOW_H_
