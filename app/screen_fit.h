// Keeps a top-level window on its screen, frame and caption included, so
// that every part of it can be reached even on a small or scaled screen.
#ifndef MARROWLEAF_APP_SCREEN_FIT_H_
#define MARROWLEAF_APP_SCREEN_FIT_H_

#include <QMargins>
#include <QRect>
#include <QSize>
#include <QWidget>

namespace marrowleaf {

// The client area (`client`, in screen coordinates) moved and shrunk so
// that it with its `frame` lies inside `available`, keeping at least
// `minimum`. A window whose minimum does not fit is put at the top left.
QRect FitClientArea(QRect client, QMargins frame, QSize minimum, QRect available);

// Applies FitClientArea to `window` on its screen's available area. Before
// the window manager has framed it, a usual frame is assumed.
void FitOnScreen(QWidget* window);

}  // namespace marrowleaf

#endif  // MARROWLEAF_APP_SCREEN_FIT_H_
