// Qt's own texts (the buttons of its dialogs, the file dialog, the context
// menus of the boxes) in the user's language, so they match the window.
#ifndef MARROWLEAF_APP_TRANSLATIONS_H_
#define MARROWLEAF_APP_TRANSLATIONS_H_

#include <QLocale>

namespace marrowleaf {

// Loads Qt's catalogue (qtbase) for `locale` from Qt's translations folder
// and installs it in the application, replacing one this function
// installed before. The "C" locale (no locale set) and a language without
// a catalogue get Chinese. Returns false when no catalogue could be loaded
// (Qt's English texts then stay). Window's thread, after the application
// object exists.
bool InstallQtTranslations(const QLocale& locale = QLocale::system());

}  // namespace marrowleaf

#endif  // MARROWLEAF_APP_TRANSLATIONS_H_
