// The main window: the eight rule fields, the status label, the rule-file
// buttons, the start button, the tip button and the banner, at their places
// of old; below them the added area (AddedArea), in a scroll area that takes
// the rest of the window. The main window wires the added area's buttons to
// its actions. The boxes are the only store of the rule set; downloads read
// them through WindowFields.
#ifndef MARROWLEAF_APP_MAIN_WINDOW_H_
#define MARROWLEAF_APP_MAIN_WINDOW_H_

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStringView>
#include <QUrl>
#include <QWidget>
#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/added_area.h"
#include "app/check_report_window.h"
#include "app/hyper_button.h"
#include "app/open_dialog.h"
#include "app/tip_window.h"
#include "app/window_fields.h"
#include "download/novel_rule.h"
#include "download/output_format.h"
#include "download/worker.h"
#include "rules/rule_check.h"
#include "rules/rule_infer.h"
#include "shelf/bookshelf.h"
#include "shelf/update.h"

namespace marrowleaf {

// The publisher's address: follows "Marrowleaf-" in the caption and is what
// the banner opens.
inline constexpr QStringView kPublisherAddress = u"https://marrowleaf.example.org";

class MainWindow : public QWidget, public DownloadView {
  Q_OBJECT

 public:
  // Points where the window meets the desktop. Each one left empty takes
  // the real thing; tests fill them in.
  struct Hooks {
    // Asks the user for a rule file; the empty string when cancelled.
    // Default: the open dialog 通用对话框1.
    std::function<QString()> pickRuleFile;
    // Opens an address in the browser, or a file or folder with the
    // desktop's program for it; false when nothing could open it.
    // Default: QDesktopServices::openUrl.
    std::function<bool(const QUrl&)> openUrl;
    // Options for each new download, asked for at each start press (the
    // added area's settings and the stop flag are put in after). Also the
    // fetch options of 自动识别 and 检查规则.
    // Default: output into DesktopFolder(), other options as they come.
    std::function<WorkerOptions()> workerOptions;
    // Where rule files are written. Default: RuleFolder().
    std::function<std::filesystem::path()> ruleFolder;
    // The bookshelf every download records into, 更新 reads and 书架 shows.
    // Default: Bookshelf::DefaultPath().
    std::function<std::filesystem::path()> shelfFile;
  };

  // The original controls' area, at the top left of the client area; with
  // the standard frame and caption it measured 375 by 465 when it was the
  // whole window. The added area lies below it; the window opens as wide as
  // this area and grows to hold the added one when the screen has room.
  static constexpr QSize kClientSize{367, 438};

  using Written = AddedArea::Written;

  explicit MainWindow(Hooks hooks = {});
  ~MainWindow() override;

  // The text of the box that holds `field`, as GBK with CR LF line breaks.
  // Window's thread only.
  std::string FieldText(RuleField field) const override;
  // Replaces the text of that box. Window's thread only.
  void SetFieldText(RuleField field, const std::string& gbk);
  // The rule's settings after its eight fields (GBK), as 更多规则 shows them.
  // Window's thread only.
  std::vector<RuleSetting> ExtraSettings() const override { return extra_settings_; }
  // Sets the caption of 进度_标签 (plain text; a text too wide for the label
  // is drawn with its middle left out, and shown whole in its tool tip).
  void SetStatus(const QString& text) override;

  // Progress of a download, from WindowFields (window's thread).
  void ShowCatalogFetch() override;
  void ShowRetry(bool catalog, int next_try, int tries, const QString& failure) override;
  void ShowCatalog(int chapters) override;
  void ShowChapter(int number, int total, const QString& title, bool failed) override;
  // Shows where a file went (selectable path, open buttons).
  void ShowWritten(Written kind, const std::filesystem::path& path);

  // Handlers, each on the window's thread, each returning at once.
  // Starts one more download of the whole novel on a detached thread of its
  // own; while the same novel (catalog address and format) is being
  // downloaded, the new copy waits for the running one and starts after it,
  // so copies never interleave in one file.
  void StartDownload();
  // Writes the eight fields to a new rule file; 进度_标签 names the file or
  // says why it could not be written.
  void WriteRuleFile();
  // Lets the user pick a rule file and loads it into the eight boxes; a file
  // that is not a rule file changes no box and 进度_标签 says so.
  void ReadRuleFile();
  // Shows the tip window, creating it when none is open.
  void ShowTipWindow();
  // Asks the desktop to open kPublisherAddress.
  void OpenSiteLink();

  // The added area's actions. Each long one runs on a thread of its own;
  // a second press while one runs is refused with a status.
  // Fills the seven fields after 目录地址 with a rule inferred from the
  // catalog page.
  void AutoDetect();
  // Runs the rule tester on the eight fields and shows its report.
  void CheckRuleFields();
  // Updates the novel the boxes name (its catalog address in the chosen
  // format) as the shelf holds it: only its new chapters, and its failed
  // ones again.
  void UpdateNovel();
  // Asks every running download and update to end after the chapter in
  // hand, and drops the copies waiting for their turn.
  void StopDownloads();
  // Opens the 书架 window.
  void ShowBookshelf();
  // Opens the file (or its folder) the path row shows.
  void OpenWrittenFile();
  void OpenWrittenFolder();

  // Whether 自动识别, 检查规则 or 更新 is running.
  bool TaskRunning() const { return !task_.isEmpty(); }
  int RunningDownloads() const { return downloads_running_; }
  // Copies waiting for a download of the same novel to end.
  int WaitingDownloads() const;
  // What the path row shows, and its path.
  Written written() const { return 附加区->written(); }
  const std::filesystem::path& writtenPath() const { return 附加区->writtenPath(); }
  // The report window of the last check, or null.
  CheckReportWindow* reportWindow() const { return report_window_; }
  // The fields marked in their boxes by the last check.
  const std::set<RuleField>& markedFields() const { return marked_fields_; }
  // The output format chosen in 格式_组合框.
  OutputFormat ChosenFormat() const { return 附加区->ChosenFormat(); }

  // The open tip window, or null.
  TipWindow* tipWindow() const { return tip_window_; }

  QLabel* 目录地址_标签;
  QLineEdit* 目录地址_编辑框;
  QLabel* 目录头_标签;
  QPlainTextEdit* 目录页_编辑框头;
  QLabel* 目录尾_标签;
  QPlainTextEdit* 目录页_编辑框尾;
  QLabel* 正则_标签;
  QPlainTextEdit* 正则_编辑框;
  QLabel* 标题头_标签;
  QPlainTextEdit* 标题_编辑框头;
  QLabel* 标题尾_标签;
  QPlainTextEdit* 标题_编辑框尾;
  QLabel* 内容头_标签;
  QPlainTextEdit* 内容_编辑框头;
  QLabel* 内容尾_标签;
  QPlainTextEdit* 内容_编辑框尾;
  QLabel* 图片框1;
  QLabel* 进度_标签;
  HyperButton* 公众号_超级按钮;
  QPushButton* 写出规则_按钮;
  QPushButton* 规则_按钮;
  QPushButton* 开始_按钮;
  // Created the first time a rule file is picked.
  OpenFileDialog* 通用对话框1 = nullptr;

  // The added area, and the scroll area that holds it below the original
  // controls (it scrolls when the window is too short to show it whole).
  AddedArea* 附加区;
  QScrollArea* 附加区_滚动区;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  // One copy of a novel to download: the rule and settings as they were
  // when 开始 was pressed.
  struct DownloadOrder {
    std::string novel;  // the catalog address and format: which file it goes to
    NovelRule rule;
    OutputFormat format = OutputFormat::kText;
    WorkerOptions options;
    ShelfNovel settings;
    bool read_boxes = false;  // read the fields from the boxes as it starts
  };

  // The box that holds `field`; null for the catalog address, which has a
  // line of its own.
  QPlainTextEdit* Box(RuleField field) const;
  QWidget* FieldWidget(RuleField field) const;
  QString PickRuleFileWithDialog();
  void ConnectAddedArea();
  WorkerOptions BaseOptions() const;
  std::filesystem::path ShelfFile() const;
  NovelRule CurrentRule() const;
  bool OpenUrl(const QUrl& address);
  // Runs `work` on a detached thread as the task `name` and `done` on the
  // window's thread after it (`failure` says why `work` broke off, or is
  // empty); false (with a status) when another task runs or no thread
  // could be started.
  bool RunTask(const QString& name, std::function<void()> work,
               std::function<void(const QString& failure)> done);
  // True, with a status, while a task runs.
  bool RefusedForTask();
  void TaskFinished();
  DownloadOrder OrderFromBoxes() const;
  void LaunchDownload(DownloadOrder order);
  void DownloadFinished(const std::string& novel,
                        const std::shared_ptr<std::atomic<bool>>& stop,
                        const WorkerResult& result);
  std::optional<ShelfNovel> NovelToUpdate(const std::filesystem::path& shelf_file);
  void ShowUpdateResult(const UpdateResult& result, const QString& failure);
  void ShowInferResult(const InferResult& result, const QString& failure);
  void ShowCheckReport(const RuleReport& report, const QString& failure);
  void UpdateButtons();
  void MarkFields(const std::set<RuleField>& fields);
  void FocusField(RuleField field);
  bool PaintStatus();
  void PlaceAddedArea();
  void RestoreSettings();
  void SaveSettings() const;

  // Opens 更多规则 over the settings; 确定 keeps what it says.
  void EditMoreRules();

  Hooks hooks_;
  std::vector<RuleSetting> extra_settings_;
  QPointer<TipWindow> tip_window_;
  QPointer<CheckReportWindow> report_window_;
  QString task_;  // the running task's name; empty when none
  int downloads_running_ = 0;
  std::vector<std::shared_ptr<std::atomic<bool>>> stop_flags_;  // of running downloads
  // The novels being downloaded, each with the copies waiting for it.
  std::map<std::string, std::deque<DownloadOrder>> downloading_;
  std::set<RuleField> marked_fields_;
  QString dialog_folder_;  // where the open dialog last was
  int opening_width_ = kClientSize.width();  // as wide as the window opens
};

}  // namespace marrowleaf

#endif  // MARROWLEAF_APP_MAIN_WINDOW_H_
