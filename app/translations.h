// Qt's own texts (the buttons of its dialogs, the context menus of the
// boxes) in Chinese, so they match the window whatever the user's locale.
#ifndef MARROWLEAF_APP_TRANSLATIONS_H_
#define MARROWLEAF_APP_TRANSLATIONS_H_


namespace marrowleaf {

// Loads Qt's Chinese catalogue (qtbase_zh_CN) from Qt's translations folder
// and installs it in the application, replacing one this function
// installed before. Returns false when it could not be loaded (Qt's English
// texts then stay). Window's thread, after the application object exists.
bool InstallQtTranslations();

}  // namespace marrowleaf

#endif  // MARROWLEAF_APP_TRANSLATIONS_H_
