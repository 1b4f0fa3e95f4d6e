/*
 * Converts between QString and std::filesystem::path through QFile's file-name encoding, so both
 * sides hold the same bytes, and picks the desktop folder or, failing that, the home folder.
 */
#include "app/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace marrowleaf {

std::filesystem::path DesktopFolder() {
  QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
  if (!desktop.isEmpty() && QFileInfo(desktop).isDir()) return ToPath(desktop);
  return ToPath(QDir::homePath());
}

std::filesystem::path ToPath(const QString& path) {
  // The encoded bytes go into the path unchanged, as its narrow native string.
  QByteArray bytes = QFile::encodeName(path);
  return std::filesystem::path(std::string(bytes.constData(), bytes.size()));
}

QString FromPath(const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  return QFile::decodeName(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

}  // namespace marrowleaf
