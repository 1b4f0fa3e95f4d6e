// Folders the window works with, and the crossing between QString and
// file-system paths (UTF-8 on disk).
#ifndef MARROWLEAF_APP_PATHS_H_
#define MARROWLEAF_APP_PATHS_H_

#include <QString>
#include <filesystem>

namespace marrowleaf {

// The user's desktop folder (the standard desktop location of the session)
// when it exists as a folder, otherwise the home folder. Never empty.
std::filesystem::path DesktopFolder();

std::filesystem::path ToPath(const QString& path);
QString FromPath(const std::filesystem::path& path);

}  // namespace marrowleaf

#endif  // MARROWLEAF_APP_PATHS_H_
