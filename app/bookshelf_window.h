// The 书架 (bookshelf) window: a table of the novels on the shelf (title,
// chapters, failed, last update, file), buttons to update one or all of
// them, stop, open a novel's file or its folder, and remove a novel from
// the shelf (its file stays); below, the failed chapters of the selected
// novel. Updates run on a worker thread (ShelfUpdateRunner).
#ifndef MARROWLEAF_APP_BOOKSHELF_WINDOW_H_
#define MARROWLEAF_APP_BOOKSHELF_WINDOW_H_

#include <QLabel>
#include <QObject>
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
#include <thread>
#include <vector>

#include "shelf/bookshelf.h"
#include "shelf/update.h"
#include "shelf/update_many.h"

namespace marrowleaf {

// Runs updates of novels on a thread of its own: novels of different sites
// side by side, those of one site one after another (UpdateNovels).
// Its signals are emitted on that thread; receivers living on the window's
// thread get them queued (Qt's automatic connection). One run at a time.
class ShelfUpdateRunner : public QObject {
  Q_OBJECT

 public:
  // Updates work on the shelf at `shelf_file` (opened anew by the thread).
  explicit ShelfUpdateRunner(std::filesystem::path shelf_file, QObject* parent = nullptr);
  // Stops a run in progress and waits for it (the chapter in hand ends first).
  ~ShelfUpdateRunner() override;

  // Starts updating `novel_ids` in order with `options` (its stop flag is
  // replaced by the runner's own). False when a run is going on already.
  bool Start(std::vector<std::int64_t> novel_ids, UpdateOptions options = {});
  // Ends the run after the chapter in hand; returns at once.
  void Stop();
  bool running() const { return running_.load(); }

 signals:
  // n of N chapters done in the novel being updated (for a progress bar).
  void progress(int done, int total);
  // The status texts of the update (chapter titles, the final status).
  void statusText(const QString& text);
  // One novel done: its id, the final status, and what a refusal or shelf
  // trouble means (may be empty).
  void novelFinished(qint64 id, const QString& status, const QString& message);
  // The whole run is over (also after Stop).
  void finished();

 private:
  void Join();

  std::filesystem::path shelf_file_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> running_{false};
  std::thread thread_;
};

class BookshelfWindow : public QWidget {
  Q_OBJECT

 public:
  // Points where the window meets the desktop; each left empty takes the
  // real thing, tests fill them in.
  struct Hooks {
    // Opens a file or folder. Default: QDesktopServices::openUrl.
    std::function<void(const QUrl&)> openUrl;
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

 private:
  void ShowFailures();
  void UpdateButtons();
  void StartUpdate(std::vector<std::int64_t> ids);

  Hooks hooks_;
  std::filesystem::path shelf_file_;
  Bookshelf shelf_;
  ShelfUpdateRunner* runner_;
};

}  // namespace marrowleaf

#endif  // MARROWLEAF_APP_BOOKSHELF_WINDOW_H_
