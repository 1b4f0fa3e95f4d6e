// Draws the program's pictures: the banner (PNG with alpha, 677 by 269), the
// tip picture (JPEG, 768 by 768) and the desktop icon (PNG, 128 by 128).
// Usage: make_pictures OUTPUT_FOLDER
#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>
#include <cstdio>

using namespace Qt::Literals::StringLiterals;

namespace {

// The leaf's gradient runs from kLeafDark to kLeafLight. kLeafDark also outlines the banner and
// colours "leaf", and kInk colours the other text.
const QColor kLeafDark(18, 94, 60);
const QColor kLeafLight(98, 178, 92);
const QColor kInk(0, 96, 96);

// A leaf with its stem and veins, filling `box`.
void DrawLeaf(QPainter& painter, const QRectF& box) {
  // The save here and the restore at the end stop the translate, scale, pen and brush from
  // reaching the caller's later drawing, such as the caption TipPicture draws afterwards.
  painter.save();
  painter.translate(box.topLeft());
  // The leaf is drawn in a 100 by 100 unit space and scaled onto `box`. For example, a 200 by 200
  // box gives a factor of 2 on each axis.
  painter.scale(box.width() / 100.0, box.height() / 100.0);
  QPainterPath leaf;
  leaf.moveTo(14, 88);
  leaf.cubicTo(4, 46, 34, 10, 92, 8);
  leaf.cubicTo(92, 62, 58, 94, 14, 88);
  QLinearGradient fill(14, 88, 92, 8);
  fill.setColorAt(0, kLeafDark);
  fill.setColorAt(1, kLeafLight);
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.drawPath(leaf);
  QPen vein(QColor(235, 248, 230), 3.2, Qt::SolidLine, Qt::RoundCap);
  painter.setPen(vein);
  painter.setBrush(Qt::NoBrush);
  QPainterPath midrib;
  // The midrib starts at (6, 96), outside the outline's start at (14, 88), so it also shows as a
  // stem below the leaf.
  midrib.moveTo(6, 96);
  midrib.cubicTo(30, 70, 55, 42, 84, 16);
  painter.drawPath(midrib);
  vein.setWidthF(2);
  painter.setPen(vein);
  // Each pair is a start and an end point. The three start points are shared, so each one has a
  // vein going up and another going right.
  const QPointF veins[][2] = {{{30, 71}, {24, 44}}, {{44, 57}, {42, 28}}, {{58, 43}, {62, 20}},
                              {{30, 71}, {58, 76}}, {{44, 57}, {72, 58}}, {{58, 43}, {82, 40}}};
  for (const auto& v : veins) painter.drawLine(v[0], v[1]);
  painter.restore();
}

QImage Banner() {
  // Transparent fill keeps the PNG see-through outside the rounded rectangle.
  QImage image(677, 269, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  QPainterPath pill;
  // The 4-pixel inset leaves room for the outer half of the 6-pixel outline drawn along the path.
  pill.addRoundedRect(QRectF(4, 4, 669, 261), 60, 60);
  painter.fillPath(pill, QColor(255, 255, 255, 215));
  painter.setPen(QPen(kLeafDark, 6));
  painter.drawPath(pill);
  DrawLeaf(painter, QRectF(28, 34, 200, 200));
  QFont font(u"DejaVu Sans"_s);
  font.setPixelSize(92);
  font.setBold(true);
  painter.setFont(font);
  painter.setPen(kInk);
  // The two words have overlapping boxes and are centred vertically in each one, at y 105 and y
  // 180, so they stack as two lines.
  painter.drawText(QRectF(236, 40, 420, 130), Qt::AlignLeft | Qt::AlignVCenter, u"Marrow"_s);
  painter.setPen(kLeafDark);
  painter.drawText(QRectF(236, 120, 420, 120), Qt::AlignLeft | Qt::AlignVCenter, u"leaf"_s);
  return image;
}

// A square pattern in the manner of a two-dimensional code, with three
// corner marks and the leaf in the middle. It encodes nothing.
QImage TipPicture() {
  QImage image(768, 768, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  constexpr int kModules = 29;
  constexpr int kModule = 22;
  // (768 - 29 * 22) / 2 = 65, so the pattern spans x 65 to 703 and, from kTop, y 40 to 678. That
  // leaves room below for the caption.
  constexpr int kLeft = (768 - kModules * kModule) / 2;
  constexpr int kTop = 40;
  // A fixed seed makes every run draw the same pattern.
  QRandomGenerator random(20240517u);
  auto in_corner = [](int x, int y) {
    // in_corner is true in the 8 by 8 squares at the top-left, top-right and bottom-left, which
    // hold a 7-module mark and a 1-module gap. The bottom-right corner stays random.
    auto near = [](int v) { return v < 8 || v >= kModules - 8; };
    return (x < 8 && y < 8) || (x >= kModules - 8 && y < 8) || (x < 8 && y >= kModules - 8) ||
           (near(x) && near(y) && !(x >= kModules - 8 && y >= kModules - 8));
  };
  // Modules 10 to 18 on each axis form a 9 by 9 block, with 10 modules on either side of 29.
  auto in_middle = [](int x, int y) { return x >= 10 && x < 19 && y >= 10 && y < 19; };
  for (int y = 0; y < kModules; ++y) {
    for (int x = 0; x < kModules; ++x) {
      // The number is drawn before the skip test, so every module uses one value whether or not it
      // is painted. About 48 in 100 of the painted modules come out dark.
      bool dark = random.bounded(100) < 48;
      if (in_corner(x, y) || in_middle(x, y) || !dark) continue;
      painter.fillRect(kLeft + x * kModule, kTop + y * kModule, kModule, kModule, Qt::black);
    }
  }
  // Marks start at module 0 or 29 - 7 = 22. Each is a 7 by 7 black square, a 5 by 5 white one
  // inside it, and a 3 by 3 black centre.
  const QPoint corners[] = {{0, 0}, {kModules - 7, 0}, {0, kModules - 7}};
  for (QPoint c : corners) {
    QRect outer(kLeft + c.x() * kModule, kTop + c.y() * kModule, 7 * kModule, 7 * kModule);
    painter.fillRect(outer, Qt::black);
    painter.fillRect(outer.adjusted(kModule, kModule, -kModule, -kModule), Qt::white);
    painter.fillRect(outer.adjusted(2 * kModule, 2 * kModule, -2 * kModule, -2 * kModule),
                     Qt::black);
  }
  // The middle block's box is (285, 260, 198, 198). The leaf is inset 22 pixels on each side,
  // giving a 154-pixel box.
  QRectF middle(kLeft + 10 * kModule, kTop + 10 * kModule, 9 * kModule, 9 * kModule);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::white);
  painter.drawRoundedRect(middle, 24, 24);
  DrawLeaf(painter, middle.adjusted(22, 22, -22, -22));
  QFont font(u"WenQuanYi Micro Hei"_s);
  font.setPixelSize(40);
  painter.setFont(font);
  painter.setPen(kInk);
  // The caption band from y 690 to 750 lies below the pattern, which ends at 678.
  painter.drawText(QRectF(0, 690, 768, 60), Qt::AlignCenter, u"Marrowleaf · 赞赏"_s);
  return image;
}

QImage Icon() {
  QImage image(128, 128, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(246, 250, 240));
  painter.drawRoundedRect(QRectF(4, 4, 120, 120), 26, 26);
  // A 100-pixel box draws the leaf at scale 1.
  DrawLeaf(painter, QRectF(14, 14, 100, 100));
  return image;
}

// A quality of -1 keeps Qt's default. Only the JPEG passes 90.
bool Save(const QImage& image, const QString& path, const char* format, int quality = -1) {
  if (image.save(path, format, quality)) return true;
  std::fprintf(stderr, "make_pictures: cannot write %s\n", qPrintable(path));
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // The GUI application object exists before any font or text painting.
  QGuiApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_pictures OUTPUT_FOLDER\n");
    // Exit code 2 means bad arguments, and 1 means a picture could not be written.
    return 2;
  }
  QString folder = QString::fromLocal8Bit(argv[1]) + u'/';
  // The && stops at the first failed save, so the pictures after it are not written.
  bool ok = Save(Banner(), folder + u"banner.png"_s, "PNG") &&
            Save(TipPicture(), folder + u"tip.jpg"_s, "JPEG", 90) &&
            Save(Icon(), folder + u"icon.png"_s, "PNG");
  return ok ? 0 : 1;
}
