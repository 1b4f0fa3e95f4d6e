#include "app/screen_fit.h"

#include <QScreen>
#include <algorithm>

namespace marrowleaf {

namespace {

// A frame as window managers usually draw it: a thin border and a caption.
constexpr QMargins kUsualFrame(4, 30, 4, 4);

}  // namespace

QRect FitClientArea(QRect client, QMargins frame, QSize minimum, QRect available) {
  QSize room(available.width() - frame.left() - frame.right(),
             available.height() - frame.top() - frame.bottom());
  QSize size = client.size().boundedTo(room).expandedTo(minimum);
  // Shift left or up until the far edge is on the screen, then right or
  // down until the near edge is.
  int left = std::min(client.left(), available.right() + 1 - frame.right() - size.width());
  int top = std::min(client.top(), available.bottom() + 1 - frame.bottom() - size.height());
  left = std::max(left, available.left() + frame.left());
  top = std::max(top, available.top() + frame.top());
  return QRect(QPoint(left, top), size);
}

void FitOnScreen(QWidget* window) {
  QScreen* screen = window->screen();
  if (screen == nullptr) return;
  QRect client = window->geometry();
  QRect outer = window->frameGeometry();
  QMargins frame(client.left() - outer.left(), client.top() - outer.top(),
                 outer.right() - client.right(), outer.bottom() - client.bottom());
  if (!window->isVisible() || frame.top() < kUsualFrame.top()) {
    frame = QMargins(std::max(frame.left(), kUsualFrame.left()),
                     std::max(frame.top(), kUsualFrame.top()),
                     std::max(frame.right(), kUsualFrame.right()),
                     std::max(frame.bottom(), kUsualFrame.bottom()));
  }
  QRect fitted = FitClientArea(client, frame, window->minimumSize(), screen->availableGeometry());
  // A window not placed yet is left for the window manager to place.
  bool placed = window->isVisible() || window->testAttribute(Qt::WA_Moved);
  if (!placed) {
    window->resize(fitted.size());
  } else if (fitted != client) {
    window->setGeometry(fitted);
  }
}

}  // namespace marrowleaf
