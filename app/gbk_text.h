// The one crossing between the program's GBK texts and Qt's UTF-16 strings.
// Every text that moves between a widget and the core goes through these two.
#ifndef MARROWLEAF_APP_GBK_TEXT_H_
#define MARROWLEAF_APP_GBK_TEXT_H_

#include <QString>
#include <string>

namespace marrowleaf {

// GBK bytes to a QString. Malformed bytes become substitute characters.
QString FromGbk(const std::string& gbk);

// A QString to GBK bytes. A character GBK lacks becomes "?".
std::string ToGbk(const QString& text);

}  // namespace marrowleaf

#endif  // MARROWLEAF_APP_GBK_TEXT_H_
