/*
 * Draws the name cell either as the style's usual item or, when compact, as three stacked parts:
 * the name elided in the middle, a progress bar and the word-wrapped state. sizeHint and paint use
 * the same layout: kMargin around and between the parts, a name line one font height tall and a
 * bar three quarters of that. CompactHeight sizes the row from the wrapped state, so that paint
 * has room to draw all of it.
 */
#include "plugins/file/TransferRow.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionProgressBar>
#include <algorithm>

namespace tarnix::file {
namespace {

constexpr int kMargin = 3;

int BarHeight(const QFontMetrics& metrics) {
  return metrics.height() * 3 / 4;
}

// The height is 0 because only the wrapped height is wanted; the width is kept at least 1 so a
// cell narrower than both margins can still wrap, e.g. width 100 gives 94.
QRect StateRect(int width) {
  return {0, 0, std::max(1, width - 2 * kMargin), 0};
}

}  // namespace

int TTransferRowDelegate::CompactHeight(const QFontMetrics& metrics, int width,
                                        const QString& state) {
  const QRect wrapped = metrics.boundingRect(StateRect(width), Qt::TextWordWrap, state);
  // With font height 16, a bar of 12 and a state wrapping to 32: 3+16+3+12+3+32+3 = 72; the max
  // keeps one line even for an empty state.
  return kMargin + metrics.height() + kMargin + BarHeight(metrics) + kMargin +
         std::max(metrics.height(), wrapped.height()) + kMargin;
}

QSize TTransferRowDelegate::sizeHint(const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const {
  if (!compact_) return QStyledItemDelegate::sizeHint(option, index);
  const int width = option.rect.width();
  return {width, CompactHeight(option.fontMetrics, width, index.data(kStateRole).toString())};
}

void TTransferRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
  if (!compact_) {
    QStyledItemDelegate::paint(painter, option, index);
    return;
  }
  QStyleOptionViewItem item = option;
  initStyleOption(&item, index);
  const QString name = item.text;
  // The text is cleared so the style draws background, selection and focus but not the name, which
  // is drawn elided below.
  item.text.clear();
  QStyle* style = item.widget != nullptr ? item.widget->style() : QApplication::style();
  style->drawControl(QStyle::CE_ItemViewItem, &item, painter, item.widget);

  const QFontMetrics& metrics = option.fontMetrics;
  const QRect area = option.rect.adjusted(kMargin, kMargin, -kMargin, -kMargin);
  painter->save();
  painter->setPen(item.palette.color(
      (item.state & QStyle::State_Selected) != 0 ? QPalette::HighlightedText : QPalette::Text));
  const QRect nameLine(area.left(), area.top(), area.width(), metrics.height());
  painter->drawText(nameLine, Qt::AlignLeft | Qt::AlignVCenter,
                    metrics.elidedText(name, Qt::ElideMiddle, area.width()));

  QStyleOptionProgressBar bar;
  bar.rect = QRect(area.left(), nameLine.bottom() + 1 + kMargin, area.width(), BarHeight(metrics));
  bar.minimum = 0;
  // The range matches kProgressRole's 0 to 1000, so a progress of 500 fills half the bar.
  bar.maximum = 1000;
  bar.progress = index.data(kProgressRole).toInt();
  bar.state = QStyle::State_Enabled | QStyle::State_Horizontal;
  bar.palette = item.palette;
  bar.fontMetrics = metrics;
  style->drawControl(QStyle::CE_ProgressBarGroove, &bar, painter, item.widget);
  style->drawControl(QStyle::CE_ProgressBarContents, &bar, painter, item.widget);

  // The state gets all the height left below the bar, which CompactHeight made large enough for
  // its wrapped lines.
  const QRect stateArea(area.left(), bar.rect.bottom() + 1 + kMargin, area.width(),
                        area.bottom() - bar.rect.bottom() - kMargin);
  painter->drawText(stateArea, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                    index.data(kStateRole).toString());
  painter->restore();
}

}  // namespace tarnix::file
