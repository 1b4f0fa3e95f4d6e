/*
 * Installs Qt's Chinese translator, keeping at most one installed through a function-local static
 * pointer.
 */
#include "app/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace marrowleaf {

bool InstallQtTranslations() {
  static QTranslator* installed = nullptr;
  // The previous translator is removed before loading, so a failed load leaves Qt's English texts.
  if (installed != nullptr) {
    QCoreApplication::removeTranslator(installed);
    delete installed;
    installed = nullptr;
  }
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  auto translator = std::make_unique<QTranslator>();
  using namespace Qt::Literals::StringLiterals;
  bool loaded = translator->load(u"qtbase_zh_CN"_s, folder);
  if (!loaded) return false;
  // Ownership passes to the static pointer only on success. Otherwise unique_ptr deletes the
  // translator.
  installed = translator.release();
  QCoreApplication::installTranslator(installed);
  return true;
}

}  // namespace marrowleaf
