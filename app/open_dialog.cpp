/*
 * A file-open dialog that lists a folder read on a background thread and opens what the user
 * types, activates or selects. setDirectory clears the list, bumps a generation counter and starts
 * a detached thread running ReadFolder; the listing is posted back to the application's thread,
 * where ShowListing drops it if the dialog is gone or another folder was asked for since.
 * FolderListModel holds the sorted entries, and choosing a file copies its name into the name box.
 * 打开, Enter in the folder box and activating an entry all end in OpenTyped, which browses into
 * folders and accepts only an existing file, setting selected_.
 */
#include "app/open_dialog.h"

#include <QApplication>
#include <QCollator>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <system_error>
#include <thread>

#include "app/paths.h"

namespace marrowleaf {

using namespace Qt::Literals::StringLiterals;

void FolderListModel::SetEntries(std::vector<FolderEntry> entries) {
  // Replaces the whole list at once, so views drop any selection into the old rows.
  beginResetModel();
  entries_ = std::move(entries);
  endResetModel();
}

int FolderListModel::rowCount(const QModelIndex& parent) const {
  // A flat list: only the invisible root has rows.
  return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

QVariant FolderListModel::data(const QModelIndex& index, int role) const {
  // Rows past the end give an empty QVariant, e.g. a stale index after a reset.
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const FolderEntry& entry = Entry(index.row());
  if (role == Qt::DisplayRole) return entry.name;
  if (role == Qt::DecorationRole) {
    // One provider is shared by every call; entries get the generic folder or file icon, not their
    // own.
    static const QFileIconProvider icons;
    return icons.icon(entry.folder ? QFileIconProvider::Folder : QFileIconProvider::File);
  }
  return {};
}

namespace {

// The patterns in a filter's parentheses: "文本文件(*.txt *.TXT)" gives
// "*.txt" and "*.TXT"; no parentheses: "*".
QStringList FilterPatterns(const QString& filter) {
  // Takes the first '(' and the last ')': "规则(*.ini *.INI)" gives "*.ini" and "*.INI"; "全部()" has
  // nothing inside and gives "*".
  qsizetype open = filter.indexOf(u'('), close = filter.lastIndexOf(u')');
  if (open < 0 || close <= open) return {u"*"_s};
  QStringList patterns = filter.mid(open + 1, close - open - 1).split(u' ', Qt::SkipEmptyParts);
  return patterns.isEmpty() ? QStringList{u"*"_s} : patterns;
}

// Why a folder could not be read, in words a user reads.
QString FolderError(const std::error_code& error) {
  if (error == std::errc::no_such_file_or_directory) return u"文件夹不存在"_s;
  if (error == std::errc::not_a_directory) return u"这不是文件夹"_s;
  if (error == std::errc::permission_denied) return u"没有读取它的权限"_s;
  // Any other error shows its numeric value.
  return u"系统错误 %1"_s.arg(error.value());
}

// Reads `folder` (the subfolders and the files the patterns let through,
// hidden ones left out), sorted as a person expects: folders first, then
// names in natural order. Runs on any thread.
std::vector<FolderEntry> ReadFolder(const QString& folder, const QStringList& patterns,
                                    QString* failure) {
  std::vector<QRegularExpression> matchers;
  for (const QString& pattern : patterns) {
    // Patterns match case-insensitively, so "*.txt" also lets "A.TXT" through.
    matchers.emplace_back(QRegularExpression::wildcardToRegularExpression(pattern),
                          QRegularExpression::CaseInsensitiveOption);
  }
  std::vector<FolderEntry> entries;
  std::error_code error;
  std::filesystem::directory_iterator it(ToPath(folder), error), end;
  // An unreadable folder gives an empty list and a failure; an error later in the iteration just
  // stops, keeping the entries read so far without a failure.
  if (error) {
    *failure = FolderError(error);
    return entries;
  }
  for (; it != end; it.increment(error)) {
    if (error) break;
    QString name = FromPath(it->path().filename());
    // Names starting with a dot count as hidden.
    if (name.startsWith(u'.')) continue;
    std::error_code type_error;
    // When the type cannot be read the entry counts as a file and must match a pattern.
    bool is_folder = it->is_directory(type_error);
    if (!is_folder) {
      bool matched = std::any_of(matchers.begin(), matchers.end(), [&](const auto& matcher) {
        return matcher.match(name).hasMatch();
      });
      if (!matched) continue;
    }
    entries.push_back({std::move(name), is_folder});
  }
  QCollator collator;
  collator.setNumericMode(true);
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  // Folders before files, then natural order ignoring case: "第2章" sorts before "第10章".
  std::sort(entries.begin(), entries.end(), [&](const FolderEntry& a, const FolderEntry& b) {
    if (a.folder != b.folder) return a.folder;
    return collator.compare(a.name, b.name) < 0;
  });
  return entries;
}

}  // namespace

// The patterns are parsed once; the type box shows the filter only and offers no other choice.
OpenFileDialog::OpenFileDialog(QWidget* parent, const QString& filter, const QString& folder)
    : QDialog(parent),
      filter_(filter),
      patterns_(FilterPatterns(filter)),
      folder_box_(new QLineEdit(this)),
      up_button_(new QToolButton(this)),
      list_(new QListView(this)),
      model_(new FolderListModel(this)),
      state_(new QLabel(this)),
      name_box_(new QLineEdit(this)) {
  setWindowTitle(u"打开"_s);
  setSizeGripEnabled(true);
  folder_box_->setObjectName(u"查找范围"_s);
  up_button_->setObjectName(u"上一级"_s);
  up_button_->setIcon(style()->standardIcon(QStyle::SP_FileDialogToParent));
  up_button_->setToolTip(u"上一级文件夹"_s);
  list_->setObjectName(u"文件列表"_s);
  list_->setModel(model_);
  list_->setUniformItemSizes(true);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  state_->setObjectName(u"读取状态"_s);
  name_box_->setObjectName(u"文件名"_s);
  auto* type_box = new QComboBox(this);
  type_box->addItem(filter);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Open | QDialogButtonBox::Cancel, this);

  auto* top = new QHBoxLayout;
  top->addWidget(new QLabel(u"查找范围："_s, this));
  top->addWidget(folder_box_, 1);
  top->addWidget(up_button_);
  auto* bottom = new QGridLayout;
  bottom->addWidget(new QLabel(u"文件名："_s, this), 0, 0);
  bottom->addWidget(name_box_, 0, 1);
  bottom->addWidget(new QLabel(u"文件类型："_s, this), 1, 0);
  bottom->addWidget(type_box, 1, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(list_, 1);
  layout->addWidget(state_);
  layout->addLayout(bottom);
  layout->addWidget(buttons);
  resize(560, 400);

  connect(buttons, &QDialogButtonBox::accepted, this, &OpenFileDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &OpenFileDialog::reject);
  // A path typed in either box opens: a file at once, a folder to browse.
  connect(folder_box_, &QLineEdit::returnPressed, this, [this] { OpenTyped(folder_box_->text()); });
  connect(up_button_, &QToolButton::clicked, this, [this] {
    QDir up(folder_);
    // cdUp fails at the root, and the folder then stays as it is.
    if (up.cdUp()) setDirectory(up.absolutePath());
  });
  connect(list_, &QListView::activated, this, [this](const QModelIndex& index) { Activate(index); });
  connect(list_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& index) {
            // Only files are copied into the name box; selecting a folder leaves it as typed.
            if (index.isValid() && !model_->Entry(index.row()).folder) {
              name_box_->setText(model_->Entry(index.row()).name);
            }
          });
  // An empty folder starts in the process's current directory.
  setDirectory(folder.isEmpty() ? QDir::currentPath() : folder);
  // People type or paste a name (or a whole path): the name box comes first.
  name_box_->setFocus(Qt::OtherFocusReason);
}

void OpenFileDialog::setDirectory(const QString& folder) {
  // The old list is cleared at once; the thread reads copies of folder_ and patterns_, so it
  // touches no member.
  folder_ = QDir(folder).absolutePath();
  folder_box_->setText(QDir::toNativeSeparators(folder_));
  model_->SetEntries({});
  loading_ = true;
  state_->setText(u"正在读取文件夹…"_s);
  quint64 generation = ++generation_;
  QPointer<OpenFileDialog> self(this);
  auto read = [self, generation, folder = folder_, patterns = patterns_] {
    QString failure;
    std::vector<FolderEntry> entries = ReadFolder(folder, patterns, &failure);
    QMetaObject::invokeMethod(
        qApp,
        [self, generation, entries = std::move(entries), failure]() mutable {
          if (self) self->ShowListing(generation, std::move(entries), failure);
        },
        Qt::QueuedConnection);
  };
  try {
    std::thread(std::move(read)).detach();
  } catch (const std::system_error&) {
    // The generation has already moved on, so a listing from an earlier read still in flight is
    // dropped when it arrives.
    loading_ = false;
    state_->setText(u"无法读取文件夹：无法启动线程"_s);
  }
}

void OpenFileDialog::ShowListing(quint64 generation, std::vector<FolderEntry> entries,
                                 QString failure) {
  // E.g. browsing into A then quickly into B: A's listing carries generation n while generation_
  // is n+1.
  if (generation != generation_) return;  // another folder was asked for since
  loading_ = false;
  // Counted before the entries are moved into the model.
  size_t files = static_cast<size_t>(
      std::count_if(entries.begin(), entries.end(), [](const FolderEntry& e) { return !e.folder; }));
  size_t folders = entries.size() - files;
  model_->SetEntries(std::move(entries));
  if (!failure.isEmpty()) {
    state_->setText(u"无法读取文件夹："_s + failure);
  } else {
    state_->setText(u"%1 个文件夹，%2 个文件"_s.arg(folders).arg(files));
  }
}

void OpenFileDialog::selectFile(const QString& file) {
  QFileInfo info(file);
  // An absolute path in another folder switches folders first; the name box gets only the file
  // name, while a relative name is kept as given.
  if (info.isAbsolute() && QDir(info.absolutePath()) != QDir(folder_)) {
    setDirectory(info.absolutePath());
  }
  name_box_->setText(info.isAbsolute() ? info.fileName() : file);
}

void OpenFileDialog::Activate(const QModelIndex& index) {
  if (!index.isValid()) return;
  // A folder is browsed into; a file fills the name box and is opened as if typed.
  const FolderEntry& entry = model_->Entry(index.row());
  if (entry.folder) {
    setDirectory(QDir(folder_).filePath(entry.name));
    return;
  }
  name_box_->setText(entry.name);
  accept();
}

// 打开 goes through OpenTyped, so the button checks the name exactly as typing one and pressing
// Enter does.
void OpenFileDialog::accept() { OpenTyped(name_box_->text()); }

void OpenFileDialog::OpenTyped(const QString& typed) {
  QString name = typed.trimmed();
  if (name.isEmpty()) return;
  // Only this one entry is looked at here; folders are read off this thread.
  QFileInfo info(QDir(folder_), QDir::fromNativeSeparators(name));
  if (info.isDir()) {
    setDirectory(info.absoluteFilePath());
    name_box_->clear();
    return;
  }
  if (!info.isFile()) {
    state_->setText(info.exists() ? u"不是文件：%1"_s.arg(name) : u"找不到文件或文件夹：%1"_s.arg(name));
    // Puts back the current folder in case an unusable path was typed into the folder box.
    folder_box_->setText(QDir::toNativeSeparators(folder_));
    return;
  }
  // selected_ and folder_ are set before closing, so the caller reads the chosen file and its
  // folder.
  selected_ = info.absoluteFilePath();
  folder_ = info.absolutePath();
  QDialog::accept();
}

}  // namespace marrowleaf
