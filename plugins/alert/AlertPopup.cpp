/*
 * Builds and places the provider's own popup windows. ShowPopup makes a TPopup (a colour stripe, a
 * kind icon, and a plain-text title and body), puts it in the screen's bottom-right corner above
 * the popups already open, shows it and records it in a static list of guarded pointers. Each
 * popup deletes itself when its timer fires or it is clicked, which empties its pointer in the
 * list. CloseAllPopups deletes those still open.
 */
#include "plugins/alert/AlertPopup.h"

#include <QApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <vector>

namespace tarnix::alert {
namespace {

// Gap in pixels between stacked popups, and between a popup and the screen's edges.
constexpr int kMargin = 12;
constexpr int kTextWidth = 300;
// The labels wrap between this minimum and kTextWidth, which bounds the popup's width.
constexpr int kMinimumTextWidth = 220;

// Information and banner alerts stay 6000 ms; errors, questions and any other kind stay 12000 ms.
int DefaultDisplayTime(int kind) {
  return kind == kInformation || kind == kBanner ? 6000 : 12000;
}

// Errors and questions get their own stripe colour; every other kind shares the default one.
const char* StripeColour(int kind) {
  switch (kind) {
    case kError:
      return "#c62828";
    case kQuestion:
      return "#ef8f00";
    default:
      return "#2e7d32";
  }
}

QStyle::StandardPixmap IconOf(int kind) {
  switch (kind) {
    case kError:
      return QStyle::SP_MessageBoxCritical;
    case kQuestion:
      return QStyle::SP_MessageBoxQuestion;
    default:
      return QStyle::SP_MessageBoxInformation;
  }
}

// Popups still open, oldest first; read to stack a new one above them.
std::vector<QPointer<QWidget>>& OpenPopups() {
  // Created on first use; its entries are QPointers, which turn null when their popup is deleted.
  static std::vector<QPointer<QWidget>> popups;
  std::erase_if(popups, [](const QPointer<QWidget>& popup) { return popup.isNull(); });
  return popups;
}

class TPopup final : public QFrame {
 public:
  explicit TPopup(const TAlert& alert)
      : QFrame(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName(kPopupObjectName);
    // Closing by timer or by click deletes the popup, which nulls its entry in OpenPopups.
    setAttribute(Qt::WA_DeleteOnClose);
    // Shown without taking the focus from the window the user is working in.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFrameShape(QFrame::Box);
    setProperty("alertKind", alert.kind);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 10, 0);
    auto* stripe = new QFrame(this);
    stripe->setObjectName("stripe");
    stripe->setFixedWidth(6);
    stripe->setStyleSheet(QStringLiteral("background: %1;").arg(StripeColour(alert.kind)));
    row->addWidget(stripe);

    auto* icon = new QLabel(this);
    icon->setObjectName("icon");
    icon->setPixmap(style()->standardIcon(IconOf(alert.kind)).pixmap(32, 32));
    icon->setAlignment(Qt::AlignTop);
    icon->setContentsMargins(4, 10, 4, 10);
    row->addWidget(icon);

    auto* texts = new QVBoxLayout();
    texts->setContentsMargins(0, 10, 0, 10);
    auto* title = new QLabel(alert.title, this);
    title->setObjectName("title");
    title->setTextFormat(Qt::PlainText);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    title->setWordWrap(true);
    title->setMinimumWidth(kMinimumTextWidth);
    title->setMaximumWidth(kTextWidth);
    auto* text = new QLabel(alert.text, this);
    text->setObjectName("text");
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setMinimumWidth(kMinimumTextWidth);
    text->setMaximumWidth(kTextWidth);
    texts->addWidget(title);
    texts->addWidget(text);
    row->addLayout(texts, 1);

    // A display time of 0 or less falls back to the kind's default, so an error with 0 stays 12000
    // ms.
    const int time = alert.displayTime > 0 ? alert.displayTime : DefaultDisplayTime(alert.kind);
    // A timer owned by the popup: a free single-shot timer would outlive the
    // popup and this library, and its slot would run library code at exit.
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, &QWidget::close);
    timer->start(time);
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    event->accept();
    close();
  }
};

void PlaceInCorner(QWidget& popup) {
  popup.adjustSize();
  QScreen* screen = QGuiApplication::primaryScreen();
  const QRect area = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 800, 600);
  int bottom = area.bottom() - kMargin;
  for (const QPointer<QWidget>& open : OpenPopups()) {
    if (open && open->isVisible()) bottom = std::min(bottom, open->geometry().top() - kMargin);
  }
  // Example: a screen bottom of 1000 gives a start of 988, an open popup with top 800 lowers it to
  // 788, and a new popup 100 high goes at 688. If that would cross the screen's top, the new popup
  // goes back to 988 and overlaps the others.
  if (bottom - popup.height() < area.top()) bottom = area.bottom() - kMargin;  // full: start over
  popup.move(area.right() - kMargin - popup.width(), bottom - popup.height());
}

}  // namespace

QWidget* ShowPopup(const TAlert& alert) {
  // Widgets need a QApplication; a core-only application or none gets null, and AlertProc then
  // answers HCPE_FAILED.
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return nullptr;
  auto* popup = new TPopup(alert);
  PlaceInCorner(*popup);
  popup->show();
  // Closed popups leave only empty pointers behind: a run of days would keep them all.
  std::erase_if(OpenPopups(), [](const QPointer<QWidget>& open) { return open.isNull(); });
  OpenPopups().push_back(popup);
  return popup;
}

void CloseAllPopups() {
  for (const QPointer<QWidget>& popup : OpenPopups()) {
    // Deleted at once: a deferred delete would run after the library is gone.
    if (popup) delete popup.data();
  }
  OpenPopups().clear();
}

}  // namespace tarnix::alert
