/*
 * Converts text between GBK bytes and QString, going through UTF-16 with the core's GBK codec.
 */
#include "app/gbk_text.h"

#include "text/gbk.h"

namespace marrowleaf {

QString FromGbk(const std::string& gbk) {
  return QString::fromStdU16String(GbkToUtf16(gbk));
}

std::string ToGbk(const QString& text) {
  return Utf16ToGbk(text.toStdU16String());
}

}  // namespace marrowleaf
