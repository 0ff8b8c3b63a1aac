#pragma once
// The name cell of the transfer list. In a narrow list, where the other
// columns do not fit, it shows the whole row in one cell: the name, a
// progress bar under it and the state, wrapped over as many lines as the
// state needs, so that nothing a person needs is cut.
#include <QStyledItemDelegate>

namespace tarnix::file {

// Item data of the name cell besides its text.
constexpr int kProgressRole = Qt::UserRole + 1;  // int, 0 to 1000
constexpr int kStateRole = Qt::UserRole + 2;     // QString, the state as shown

class TTransferRowDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void SetCompact(bool compact) { compact_ = compact; }
  bool Compact() const { return compact_; }

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  // The height a compact cell of width needs for state.
  static int CompactHeight(const QFontMetrics& metrics, int width, const QString& state);

 private:
  bool compact_ = false;
};

}  // namespace tarnix::file
