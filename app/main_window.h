// The main window: the eight rule fields, the status label, the rule-file
// buttons, the start button, the tip button and the banner. The boxes are
// the only store of the rule set; downloads read them through WindowFields.
#ifndef MARROWLEAF_APP_MAIN_WINDOW_H_
#define MARROWLEAF_APP_MAIN_WINDOW_H_

#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStringView>
#include <QUrl>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <string>

#include "app/hyper_button.h"
#include "app/tip_window.h"
#include "download/novel_rule.h"
#include "download/worker.h"

namespace marrowleaf {

// The publisher's address: follows "Marrowleaf-" in the caption and is what
// the banner opens.
inline constexpr QStringView kPublisherAddress = u"https://marrowleaf.example.org";

class MainWindow : public QWidget {
  Q_OBJECT

 public:
  // Points where the window meets the desktop. Each one left empty takes
  // the real thing; tests fill them in.
  struct Hooks {
    // Asks the user for a rule file; the empty string when cancelled.
    // Default: the open dialog 通用对话框1.
    std::function<QString()> pickRuleFile;
    // Opens an address in the browser. Default: QDesktopServices::openUrl.
    std::function<void(const QUrl&)> openUrl;
    // Options for each new download, asked for at each start press.
    // Default: output into DesktopFolder(), other options as they come.
    std::function<WorkerOptions()> workerOptions;
    // Where rule files are written. Default: RuleFolder().
    std::function<std::filesystem::path()> ruleFolder;
  };

  // Client area; with the standard frame and caption the window measures
  // 375 by 465.
  static constexpr QSize kClientSize{367, 438};

  explicit MainWindow(Hooks hooks = {});
  ~MainWindow() override;

  // The text of the box that holds `field`, as GBK with CR LF line breaks.
  // Window's thread only.
  std::string FieldText(RuleField field) const;
  // Replaces the text of that box. Window's thread only.
  void SetFieldText(RuleField field, const std::string& gbk);
  // Sets the caption of 进度_标签 (shown as plain text; a text too wide for
  // the label is shown whole in its tool tip).
  void SetStatus(const QString& text);

  // Handlers, each on the window's thread, each returning at once.
  // Starts one more download on a detached thread of its own.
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
  QFileDialog* 通用对话框1 = nullptr;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The box that holds `field`; null for the catalog address, which has a
  // line of its own.
  QPlainTextEdit* Box(RuleField field) const;
  QString PickRuleFileWithDialog();

  Hooks hooks_;
  QPointer<TipWindow> tip_window_;
};

}  // namespace marrowleaf

#endif  // MARROWLEAF_APP_MAIN_WINDOW_H_
