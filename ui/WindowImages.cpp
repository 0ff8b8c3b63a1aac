/*
 * Draws every window picture with QPainter onto transparent pixmaps. The six state images are
 * drawn once and kept in a static array; StateImageOf maps a presence state to one of them, and
 * StatusMenuImage shrinks that image to 16 x 16, cutting a badge out of its corner first.
 * ProgramIcon draws one design at five sizes into a single icon.
 */
#include "ui/WindowImages.h"

#include <QPainter>
#include <QPainterPath>
#include <array>

namespace tarnix {
namespace {

// A head and shoulders figure in colour, filling a 34 x 34 picture.
void DrawFigure(QPainter& p, const QColor& fill, const QColor& edge) {
  // The body arch spans x 6 to 28 and the head circle x 10.5 to 23.5, both centred on x 17, the
  // middle of 34.
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(edge, 1.2));
  p.setBrush(fill);
  QPainterPath body;
  body.moveTo(6, 31);
  body.cubicTo(6, 21, 11, 18.5, 17, 18.5);
  body.cubicTo(23, 18.5, 28, 21, 28, 31);
  body.closeSubpath();
  p.drawPath(body);
  p.drawEllipse(QRectF(10.5, 4, 13, 13));
  // A light on the head gives the figure some depth.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 255, 255, 90));
  p.drawEllipse(QRectF(13, 6, 6, 4.5));
}

// A round badge in the bottom-right corner, drawn over a buddy icon.
void DrawBadge(QPainter& p, const QColor& fill) {
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(Qt::white, 1.5));
  p.setBrush(fill);
  // The circle covers 19 to 33 with its centre at 26, and the white rim's outer half reaches
  // 33.75, still inside 34.
  p.drawEllipse(QRectF(19, 19, 14, 14));
}

QPixmap Blank(int size) {
  QPixmap pixmap(size, size);
  // Filling first leaves everything not drawn transparent.
  pixmap.fill(Qt::transparent);
  return pixmap;
}

QPixmap Draw(int index) {
  QPixmap pixmap = Blank(kStateImageSize);
  QPainter p(&pixmap);
  // Index 4, or any other unlisted value, falls to default and stays blank.
  switch (index) {
    case 0:
      DrawFigure(p, QColor(178, 182, 188), QColor(120, 124, 130));
      break;
    case 1:
      DrawFigure(p, QColor(72, 178, 88), QColor(36, 120, 52));
      break;
    case 2: {  // away: a clock face
      DrawBadge(p, QColor(240, 170, 40));
      p.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap));
      // Both clock hands start at 26, 26, the badge centre.
      p.drawLine(QPointF(26, 26), QPointF(26, 21.5));
      p.drawLine(QPointF(26, 26), QPointF(29, 27.5));
      break;
    }
    case 3: {  // busy: a bar
      DrawBadge(p, QColor(214, 58, 48));
      p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap));
      // The bar runs 3.5 either side of x 26, centred in the badge.
      p.drawLine(QPointF(22.5, 26), QPointF(29.5, 26));
      break;
    }
    case 5: {  // connecting: a pale figure with a turning arrow
      DrawFigure(p, QColor(150, 190, 230), QColor(70, 120, 180));
      p.setPen(QPen(QColor(40, 100, 200), 2.2, Qt::SolidLine, Qt::RoundCap));
      p.setBrush(Qt::NoBrush);
      // Qt measures arc angles in sixteenths of a degree: the arc starts at the top and turns 270
      // degrees counter-clockwise, leaving the top-right quarter open where the arrow head sits.
      p.drawArc(QRectF(19, 19, 12, 12), 90 * 16, 270 * 16);
      QPainterPath head;
      head.moveTo(25, 16.5);
      head.lineTo(29, 19);
      head.lineTo(25, 21.5);
      head.closeSubpath();
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(40, 100, 200));
      p.drawPath(head);
      break;
    }
    default:
      break;
  }
  return pixmap;
}

}  // namespace

QPixmap StateImage(int index) {
  if (index < 0 || index >= kStateImageCount) return {};
  // Drawn once, on the first call with a valid index; an out-of-range index returns before this.
  static const std::array<QPixmap, kStateImageCount> images = [] {
    std::array<QPixmap, kStateImageCount> all;
    for (int i = 0; i < kStateImageCount; ++i) all[static_cast<size_t>(i)] = Draw(i);
    return all;
  }();
  return images[static_cast<size_t>(index)];
}

int StateImageOf(int presence) {
  // Presence 0 gives image 0, 1 gives 1, 2 and 5 give 3, and 3, 4 and 6 give 2.
  static constexpr std::array<int, 7> kImages = {0, 1, 3, 2, 2, 3, 2};
  if (presence < 0 || presence >= static_cast<int>(kImages.size())) return -1;
  return kImages[static_cast<size_t>(presence)];
}

QPixmap ActionImage() {
  QPixmap pixmap = Blank(kActionImageSize);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(60, 140, 90));
  p.drawEllipse(QRectF(2, 2, 16, 16));
  p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  // The two strokes meet at 12.5, 10 to form a chevron pointing right, inside a circle centred at
  // 10, 10.
  p.drawLine(QPointF(8.5, 6), QPointF(12.5, 10));
  p.drawLine(QPointF(12.5, 10), QPointF(8.5, 14));
  return pixmap;
}

QPixmap StatusMenuImage(int presence) {
  const int index = StateImageOf(presence);
  if (index < 0) return {};
  QPixmap pixmap = Blank(16);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  // The badges sit in a corner of their picture: show them whole.
  const QRect source = index >= 2 && index <= 3 ? QRect(18, 18, 16, 16) : QRect(0, 0, 34, 34);
  // Trace: a badge image keeps its 16 x 16 corner from 18, 18 at full scale, while a whole figure
  // shrinks from 34 x 34 to 16 x 16.
  p.drawPixmap(QRect(0, 0, 16, 16), StateImage(index), source);
  return pixmap;
}

QIcon ProgramIcon() {
  QIcon icon;
  for (const int size : {16, 22, 32, 48, 64}) {
    QPixmap pixmap = Blank(size);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Drawn on a 32-unit grid and scaled by size / 32: 0.5 for 16, 2 for 64.
    p.scale(size / 32.0, size / 32.0);
    QLinearGradient fill(0, 0, 0, 32);
    fill.setColorAt(0, QColor(86, 170, 120));
    fill.setColorAt(1, QColor(40, 120, 80));
    p.setPen(QPen(QColor(30, 90, 60), 1));
    p.setBrush(fill);
    p.drawEllipse(QRectF(1.5, 1.5, 29, 29));
    // Two linked rings: two friends and their direct link.
    p.setPen(QPen(Qt::white, 2.6));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(6.5, 10.5, 11, 11));
    p.drawEllipse(QRectF(14.5, 10.5, 11, 11));
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace tarnix
