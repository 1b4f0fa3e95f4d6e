/*
 * Paints a flat text button whose fill and text colours follow hover and press, with a dotted
 * frame drawn while it has focus.
 */
#include "app/hyper_button.h"

#include <QPainter>

namespace marrowleaf {

HyperButton::HyperButton(const QString& text, QWidget* parent)
    : QAbstractButton(parent) {
  setText(text);
  // WA_Hover makes the widget repaint on pointer enter and leave, so the hover look changes at
  // once.
  setAttribute(Qt::WA_Hover);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::TabFocus);
}

QSize HyperButton::sizeHint() const {
  // The 8 by 6 pixel margin leaves room around the text for the focus frame.
  return fontMetrics().size(Qt::TextShowMnemonic, text()) + QSize(8, 6);
}

void HyperButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QColor back = kBackColour;
  QColor fore = kTextColour;
  if (isDown()) {
    back = kTextColour;
    fore = kHoverColour;
  } else if (underMouse()) {
    back = kHoverColour;
  }
  painter.fillRect(rect(), back);
  QFont font = this->font();
  // The underline shows only while hovering and not pressed.
  font.setUnderline(underMouse() && !isDown());
  painter.setFont(font);
  painter.setPen(fore);
  painter.drawText(rect(), Qt::AlignCenter | Qt::TextShowMnemonic, text());
  if (hasFocus()) {
    painter.setPen(QPen(fore, 1, Qt::DotLine));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
  }
}

}  // namespace marrowleaf
