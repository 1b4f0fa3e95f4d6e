// The tip window: a heading and the publisher's tip-code picture. It is an
// ordinary top-level window with no owner; it has no actions of its own and
// does not keep the program running once the main window is closed.
#ifndef MARROWLEAF_APP_TIP_WINDOW_H_
#define MARROWLEAF_APP_TIP_WINDOW_H_

#include <QLabel>
#include <QWidget>

namespace marrowleaf {

class TipWindow : public QWidget {
  Q_OBJECT

 public:
  // Client area; with the standard frame and caption the window measures
  // 410 by 450.
  static constexpr QSize kClientSize{402, 423};

  TipWindow();

  QLabel* 公众号_标签;
  QLabel* 图片框2;
};

}  // namespace marrowleaf

#endif  // MARROWLEAF_APP_TIP_WINDOW_H_
