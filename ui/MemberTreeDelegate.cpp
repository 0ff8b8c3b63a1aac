/*
 * Paints the member tree and action list rows by hand. paint() chooses PaintMember or PaintAction
 * by kind_, but hands the row to the default delegate while the busy callback answers true. After
 * a caught exception it skips every later row until BeginPass clears failed_. Captions pass
 * through PlainCaption. DrawLine draws one cut line and returns where it ended, so the grey state
 * text can follow the name.
 */
#include "ui/MemberTreeDelegate.h"

#include <QAbstractItemView>
#include <QPainter>
#include <QScrollBar>

#include "core/bus/ExceptionText.h"
#include "transport/log/Log.h"
#include "ui/BuddyIcon.h"
#include "ui/WindowImages.h"

namespace tarnix {
namespace {

const QColor kGradientEnd(192, 220, 192);
const QColor kMemberFrame(162, 190, 162);
const QColor kActionFrame(192, 220, 192);
const QColor kCircle(226, 242, 239);
const QColor kGreyText(128, 128, 128);

// Unicode bidi controls: LRM, RLM, the embeddings and overrides U+202A–U+202E, the isolates
// U+2066–U+2069 and the Arabic letter mark. A caption holding them could reorder the text drawn
// around it.
bool IsDirectionMark(char16_t c) {
  return c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069) || c == 0x061C;
}

// Draws text on one line from x, vertically centred in row, cut at right.
// Returns the x after the text.
int DrawLine(QPainter& p, const QString& text, int x, const QRect& row, int right) {
  const QFontMetrics metrics = p.fontMetrics();
  // When x is already past right, as when a long name fills the row before the state text, the
  // width is clamped to 0 instead of going negative.
  const int width = std::max(0, right - x);
  const QString shown = metrics.elidedText(text, Qt::ElideRight, width);
  // Centres the line in the row; for a row at top 10 with height 32 and a font 16 high, y = 10 + 8
  // = 18.
  const int y = row.top() + (row.height() - metrics.height()) / 2;
  QTextOption option(Qt::AlignLeft | Qt::AlignVCenter);
  // The direction is fixed, so the text always starts at x whatever characters it holds.
  option.setTextDirection(Qt::LeftToRight);
  option.setWrapMode(QTextOption::NoWrap);
  p.drawText(QRectF(x, y, width, metrics.height()), shown, option);
  // This is the advance of the elided text, not the full caption, so the next piece starts right
  // after what was actually drawn.
  return x + metrics.horizontalAdvance(shown);
}

}  // namespace

QString PlainCaption(const QString& text) {
  QString plain;
  plain.reserve(std::min<qsizetype>(text.size(), 1024));
  for (const QChar c : text) {
    // Beyond what fits in any row the rest is not needed.
    if (plain.size() >= 1024) break;
    if (c.category() == QChar::Other_Control || IsDirectionMark(c.unicode())) continue;
    plain.append(c);
  }
  return plain;
}

TMemberTreeDelegate::TMemberTreeDelegate(Kind kind, std::filesystem::path programFolder,
                                         QObject* parent)
    : QStyledItemDelegate(parent), kind_(kind), programFolder_(std::move(programFolder)) {}

QSize TMemberTreeDelegate::sizeHint(const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
  QSize size = QStyledItemDelegate::sizeHint(option, index);
  // The height is fixed by kind, one image high plus 2. This leaves the 1 px margin the member
  // icon is drawn at.
  size.setHeight(kind_ == Kind::Members ? kStateImageSize + 2 : kActionImageSize + 2);
  return size;
}

void TMemberTreeDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
  // This is tested before failed_, so a busy pass always draws rows in the default style, even
  // after a failure.
  if (busy_ && busy_()) {
    QStyledItemDelegate::paint(painter, option, index);
    return;
  }
  // failed_ is mutable because paint is const; while it is set, the remaining rows of the pass are
  // left unpainted.
  if (failed_) return;
  // The save/restore pair undoes the pen, brush and render-hint changes of the row painters, even
  // when one of them throws.
  painter->save();
  try {
    if (kind_ == Kind::Members) {
      PaintMember(*painter, option, index);
    } else {
      PaintAction(*painter, option, index);
    }
  } catch (...) {
    // A row that cannot be drawn stays as far as it got, and so do the rest.
    failed_ = true;
    const ExceptionText e = DescribeCurrentException();
    WriteLog("Encounted exception: " + e.className + " - " + e.message);
  }
  painter->restore();
}

void TMemberTreeDelegate::PaintMember(QPainter& p, const QStyleOptionViewItem& option,
                                      const QModelIndex& index) const {
  const QRect row = option.rect;
  const bool selected = option.state & QStyle::State_Selected;
  if (selected) {
    // Member rows shade from top to bottom, while action rows shade from left to right.
    QLinearGradient gradient(row.topLeft(), row.bottomLeft());
    gradient.setColorAt(0, Qt::white);
    gradient.setColorAt(1, kGradientEnd);
    // The fill is inset by one pixel, and the frame rect is shrunk by one. A stroked QRect covers
    // one pixel more than its size, so the frame stays inside the row.
    p.fillRect(row.adjusted(1, 1, -1, -1), gradient);
    p.setPen(kMemberFrame);
    p.setBrush(Qt::NoBrush);
    p.drawRect(row.adjusted(0, 0, -1, -1));
  } else {
    p.fillRect(row, option.palette.base());
  }
  const int x = row.left();
  if (!selected) {
    // Antialiasing is on only for the circle. It is drawn before the icon so the icon lies over
    // it.
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(kCircle);
    p.drawEllipse(QRect(x + 7, row.top() + 7, 23, 23));
    p.setRenderHint(QPainter::Antialiasing, false);
  }
  TBuddyIconSubject subject;
  // A role with no data gives an empty name, state 0 and false, by QVariant's conversions.
  subject.userName = index.data(kRoleUserName).toString().toStdString();
  subject.state = index.data(kRoleState).toInt();
  subject.connecting = index.data(kRoleConnecting).toBool();
  DrawBuddyIcon(p, programFolder_, subject, x + 1, row.top() + 1);

  const int right = row.right() - 2;
  p.setPen(option.palette.color(QPalette::ButtonText));
  // The name starts right of the state image. If it ends at x 120, the state text starts at 124,
  // and both are cut at row.right() - 2.
  const int after = DrawLine(p, PlainCaption(index.data(Qt::DisplayRole).toString()),
                             x + kStateImageSize + 2, row, right);
  p.setPen(kGreyText);
  // The parentheses are added after cleaning, so a state text made only of controls still shows as
  // "()".
  DrawLine(p, "(" + PlainCaption(index.data(kRoleStateText).toString()) + ")", after + 4, row,
           right);
}

void TMemberTreeDelegate::PaintAction(QPainter& p, const QStyleOptionViewItem& option,
                                      const QModelIndex& index) const {
  const QRect row = option.rect;
  if (option.state & QStyle::State_Selected) {
    QLinearGradient gradient(row.topLeft(), row.topRight());
    gradient.setColorAt(0, Qt::white);
    gradient.setColorAt(1, kGradientEnd);
    p.fillRect(row.adjusted(1, 1, -1, -1), gradient);
    p.setPen(kActionFrame);
    p.setBrush(Qt::NoBrush);
    p.drawRect(row.adjusted(0, 0, -1, -1));
  } else {
    p.fillRect(row, option.palette.base());
  }
  const int x = row.left();
  p.drawPixmap(x, row.top(), ActionImage());
  p.setPen(option.palette.color(QPalette::ButtonText));
  DrawLine(p, PlainCaption(index.data(Qt::DisplayRole).toString()), x + kActionImageSize + 2, row,
           row.right() - 2);
}

}  // namespace tarnix
