/*
 * Builds the tip window as a fixed-size top-level widget. A centred, bold, teal heading sits above
 * a label that shows the tip picture from the resources, stretched to fill it. Both labels are
 * children of the window, so Qt deletes them with it.
 */
#include "app/tip_window.h"

#include <QPixmap>

namespace marrowleaf {

using namespace Qt::Literals::StringLiterals;

TipWindow::TipWindow()
    : 公众号_标签(new QLabel(this)), 图片框2(new QLabel(this)) {
  setObjectName(u"TipWindow"_s);
  setWindowTitle(u"Marrowleaf-Tallyquill"_s);
  // Closing this window never ends the program, and closing it deletes it, so a caller must drop
  // its pointer once it closes.
  setAttribute(Qt::WA_QuitOnClose, false);
  setAttribute(Qt::WA_DeleteOnClose);
  setFixedSize(kClientSize);

  公众号_标签->setObjectName(u"公众号_标签"_s);
  公众号_标签->setGeometry(8, 8, 392, 32);
  公众号_标签->setTextFormat(Qt::PlainText);
  公众号_标签->setText(u"微信赞赏码：一分也是爱"_s);
  公众号_标签->setAlignment(Qt::AlignCenter);
  QFont heading(u"Verdana"_s);
  heading.setPixelSize(16);
  heading.setWeight(QFont::Bold);
  公众号_标签->setFont(heading);
  QPalette palette = 公众号_标签->palette();
  palette.setColor(QPalette::WindowText, QColor(0, 128, 128));
  公众号_标签->setPalette(palette);

  图片框2->setObjectName(u"图片框2"_s);
  // The label runs from y 48 to 416, inside the 423-pixel client height.
  图片框2->setGeometry(8, 48, 392, 368);
  图片框2->setScaledContents(true);
  图片框2->setPixmap(QPixmap(u":/marrowleaf/tip.jpg"_s));
}

}  // namespace marrowleaf
