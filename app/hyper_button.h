// A flat, link-like button drawn by the program itself: blue text on the
// window's light grey, white behind it while the pointer is over it, and the
// colours swapped while it is held down. Clicks work as on any button.
#ifndef MARROWLEAF_APP_HYPER_BUTTON_H_
#define MARROWLEAF_APP_HYPER_BUTTON_H_

#include <QAbstractButton>
#include <QColor>

namespace marrowleaf {

class HyperButton : public QAbstractButton {
  Q_OBJECT

 public:
  explicit HyperButton(const QString& text, QWidget* parent = nullptr);

  static inline const QColor kTextColour{0, 0, 255};
  static inline const QColor kBackColour{240, 240, 240};
  static inline const QColor kHoverColour{255, 255, 255};

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace marrowleaf

#endif  // MARROWLEAF_APP_HYPER_BUTTON_H_
