#pragma once
// Draws the rows of the member tree (tvMembers) and of the action list
// (tvAction) in the window's own style: a green gradient and frame on the
// selected row, a pale circle behind unselected members, the buddy icon with
// its state, the name, and the state in grey parentheses. Names are drawn as
// plain text, cut to the row; control and direction-changing characters are
// left out. While the window is busy the tree's own style is used.
#include <QStyledItemDelegate>
#include <filesystem>
#include <functional>

namespace tarnix {

// Item data of a member row (column 0).
inline constexpr int kRoleUserId = Qt::UserRole;
inline constexpr int kRoleUserName = Qt::UserRole + 1;
inline constexpr int kRoleState = Qt::UserRole + 2;
inline constexpr int kRoleConnecting = Qt::UserRole + 3;
inline constexpr int kRoleStateText = Qt::UserRole + 4;
inline constexpr int kRoleImage = Qt::UserRole + 5;  // state image index

// The text as one plain line: controls and direction marks removed.
QString PlainCaption(const QString& text);

class TMemberTreeDelegate final : public QStyledItemDelegate {
  Q_OBJECT

 public:
  enum class Kind { Members, Actions };

  TMemberTreeDelegate(Kind kind, std::filesystem::path programFolder, QObject* parent);
  // While busy() answers true the rows are drawn in the tree's own style.
  void SetBusy(std::function<bool()> busy) { busy_ = std::move(busy); }

  // A new drawing pass of the tree begins; a row that failed stops the rest
  // of its pass only.
  void BeginPass() { failed_ = false; }

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  void PaintMember(QPainter& p, const QStyleOptionViewItem& option, const QModelIndex& index) const;
  void PaintAction(QPainter& p, const QStyleOptionViewItem& option, const QModelIndex& index) const;

  const Kind kind_;
  const std::filesystem::path programFolder_;
  std::function<bool()> busy_;
  mutable bool failed_ = false;  // a row of this pass could not be drawn
};

}  // namespace tarnix
