// The rows below the main window's original controls: the progress bar, the
// rule actions (自动识别, 检查规则), the download actions (更新, 停止, 书架),
// the download settings (format, parallel fetches, pause between requests)
// and where the last file went, with buttons to open it or its folder.
// Laid out by Qt, so it follows the font and the screen. It shows what it is
// told; the main window wires its buttons to the actions.
#ifndef MARROWLEAF_APP_ADDED_AREA_H_
#define MARROWLEAF_APP_ADDED_AREA_H_

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QWidget>
#include <filesystem>

#include "download/output_format.h"

namespace marrowleaf {

// The name a user reads for a file format ("文本 GBK", "EPUB 电子书").
QString FormatCaption(OutputFormat format);

class AddedArea : public QWidget {
  Q_OBJECT

 public:
  // What the path row shows.
  enum class Written { kNothing, kNovel, kRule };

  explicit AddedArea(QWidget* parent = nullptr);

  // The output format chosen in 格式_组合框, and choosing one.
  OutputFormat ChosenFormat() const;
  void ChooseFormat(OutputFormat format);

  // The progress bar: busy with `text` (a page being fetched); n of N
  // chapters with the chapter's title; at rest with `text` (a download
  // that ended without its last chapter, or none yet).
  void ShowBusy(const QString& text);
  void ShowChapters(int done, int total, const QString& text);
  void ShowAtRest(const QString& text);

  // Shows where a file went (selectable path, its file name's end in view,
  // the open buttons enabled).
  void ShowWritten(Written kind, const std::filesystem::path& path);
  Written written() const { return written_; }
  const std::filesystem::path& writtenPath() const { return written_path_; }

  // Enables 停止 while something can be stopped.
  void SetStoppable(bool stoppable);

  QProgressBar* 进度_进度条;
  QPushButton* 自动识别_按钮;
  QPushButton* 检查规则_按钮;
  QPushButton* 更多规则_按钮;
  QPushButton* 更新_按钮;
  QPushButton* 停止_按钮;
  QPushButton* 书架_按钮;
  QComboBox* 格式_组合框;
  QSpinBox* 并行_数值框;
  QSpinBox* 间隔_数值框;
  QLabel* 位置_标签;
  QLineEdit* 路径_编辑框;
  QPushButton* 打开文件_按钮;
  QPushButton* 打开文件夹_按钮;

 private:
  void MakeControls();
  void LayOut();
  QLabel* Caption(const QString& text, QWidget* buddy);

  Written written_ = Written::kNothing;
  std::filesystem::path written_path_;
};

}  // namespace marrowleaf

#endif  // MARROWLEAF_APP_ADDED_AREA_H_
