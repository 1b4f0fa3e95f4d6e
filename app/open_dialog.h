// The open dialog of the rule files (通用对话框1): a folder's subfolders and
// the files its name filter lets through, a file name box, 打开 and 取消.
//
// Qt's own widget dialog sorts a folder with a natural-order collator on
// the window's thread, again as each batch of names comes in; on a folder of
// 60,000 files that stalls the window for seconds. This one reads, filters
// and sorts a folder on a thread of its own and shows the result in one
// step, so the window keeps running its events however crowded the folder.
#ifndef MARROWLEAF_APP_OPEN_DIALOG_H_
#define MARROWLEAF_APP_OPEN_DIALOG_H_

#include <QAbstractListModel>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QString>
#include <QStringList>
#include <QToolButton>
#include <vector>

namespace marrowleaf {

// One entry of a folder listing.
struct FolderEntry {
  QString name;
  bool folder = false;
};

class FolderListModel : public QAbstractListModel {
  Q_OBJECT

 public:
  using QAbstractListModel::QAbstractListModel;
  void SetEntries(std::vector<FolderEntry> entries);
  const FolderEntry& Entry(int row) const { return entries_[static_cast<size_t>(row)]; }

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  std::vector<FolderEntry> entries_;
};

class OpenFileDialog : public QDialog {
  Q_OBJECT

 public:
  // `filter` as "文本文件(*.txt)": a caption and patterns in parentheses,
  // separated by blanks. `folder` empty: the current folder.
  OpenFileDialog(QWidget* parent, const QString& filter, const QString& folder);

  // The filter as given, in a list (as QFileDialog gives it).
  QStringList nameFilters() const { return {filter_}; }
  // The folder shown (or being read).
  QDir directory() const { return QDir(folder_); }
  // Shows `folder`; its listing comes in once read.
  void setDirectory(const QString& folder);
  // Puts a file's name in the name box; an absolute path also shows its
  // folder.
  void selectFile(const QString& file);
  // After acceptance: the chosen file's absolute path (one entry).
  QStringList selectedFiles() const { return selected_.isEmpty() ? QStringList() : QStringList{selected_}; }
  // Whether the folder is still being read.
  bool loading() const { return loading_; }
  FolderListModel* model() const { return model_; }

  // Opens the file named in the name box (or enters the folder it names);
  // a name that is no file keeps the dialog open and says so.
  void accept() override;

 private:
  // Opens `typed` (a name in the folder shown, or a whole path): a file is
  // chosen, a folder shown; anything else is reported.
  void OpenTyped(const QString& typed);
  void ShowListing(quint64 generation, std::vector<FolderEntry> entries, QString failure);
  void Activate(const QModelIndex& index);

  QString filter_;
  QStringList patterns_;
  QString folder_;
  QString selected_;
  bool loading_ = false;
  quint64 generation_ = 0;
  QLineEdit* folder_box_;
  QToolButton* up_button_;
  QListView* list_;
  FolderListModel* model_;
  QLabel* state_;
  QLineEdit* name_box_;
};

}  // namespace marrowleaf

#endif  // MARROWLEAF_APP_OPEN_DIALOG_H_
