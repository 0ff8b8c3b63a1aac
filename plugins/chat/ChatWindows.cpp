/*
 * Shows one member's messages from the history in a window and lists all conversations for the
 * container tab. The window holds a run of the newest messages, oldest first: Reload re-reads that
 * many from the newest end, and LoadOlder adds a page in front when the view is scrolled to the
 * top. Render rebuilds the whole HTML each time. Typing goes out only through the send callback,
 * and both widgets read the history they are given by reference.
 */
#include "plugins/chat/ChatWindows.h"

#include <QDateTime>
#include <QKeyEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

namespace tarnix::chat {
namespace {

// Received messages get an empty string, so they show no delivery note.
QString DeliveryText(const TTextOf& textOf, TDelivery delivery) {
  switch (delivery) {
    case TDelivery::Sending:
      return textOf("SENDING");
    case TDelivery::Delivered:
      return textOf("DELIVERED");
    case TDelivery::NotDelivered:
      return textOf("NOT_DELIVERED");
    case TDelivery::Received:
      break;
  }
  return {};
}

}  // namespace

// Control characters other than newline and tab become their Unicode control pictures, so they
// stay visible and cannot disturb the layout. For example, U+0007 becomes U+2407 and DEL becomes
// U+2421.
QString PlainTextAsHtml(const QString& text) {
  QString shown;
  shown.reserve(text.size());
  for (const QChar c : text) {
    const char16_t unit = c.unicode();
    if (unit == u'\n' || unit == u'\t') {
      shown += c;
    } else if (unit < 0x20) {
      shown += QChar(char16_t(0x2400 + unit));  // the control character's picture
    } else if (unit == 0x7F) {
      shown += QChar(char16_t(0x2421));
    } else {
      shown += c;
    }
  }
  return shown.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"));
}

TConversationWindow::TConversationWindow(TChatHistory& history, std::string member, TTextOf textOf,
                                         TSend send)
    : history_(history),
      member_(std::move(member)),
      textOf_(std::move(textOf)),
      send_(std::move(send)) {
  // Closing only hides the window. The object stays alive, keeping its loaded messages, until its
  // owner destroys it.
  setWindowFlag(Qt::Window);
  setAttribute(Qt::WA_DeleteOnClose, false);
  resize(460, 520);
  auto* layout = new QVBoxLayout(this);
  header_ = new QLabel(this);
  // Plain text, so a display name containing markup is shown literally.
  header_->setTextFormat(Qt::PlainText);
  QFont bold = header_->font();
  bold.setBold(true);
  header_->setFont(bold);
  view_ = new QTextBrowser(this);
  view_->setOpenLinks(false);
  input_ = new QPlainTextEdit(this);
  input_->setPlaceholderText(textOf_("INPUT_HINT"));
  input_->setMaximumHeight(90);
  input_->installEventFilter(this);
  auto* sendButton = new QPushButton(textOf_("SEND"), this);
  layout->addWidget(header_);
  layout->addWidget(view_, 1);
  layout->addWidget(input_);
  layout->addWidget(sendButton, 0, Qt::AlignRight);
  connect(sendButton, &QPushButton::clicked, this, [this] { SendInput(); });
  // Reaching the top loads one more page, unless the start of the history was already reached.
  connect(view_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
    if (value == view_->verticalScrollBar()->minimum() && !complete_ && !messages_.empty()) {
      LoadOlder();
    }
  });
  Reload();
}

void TConversationWindow::SetPeer(const QString& displayName, const QString& state,
                                  const QString& ownName) {
  // Names appear in every entry, so only a change of name forces a full redraw; a state change
  // touches the header alone.
  const bool changed = displayName != displayName_ || ownName != ownName_;
  displayName_ = displayName;
  ownName_ = ownName;
  header_->setText(state.isEmpty() ? displayName : displayName + QStringLiteral(" - ") + state);
  setWindowTitle(textOf_("TITLE").replace(QStringLiteral("%s"), displayName));
  if (changed) Render(true);
}

void TConversationWindow::Reload() {
  // The newest messages are re-read at the same count already shown, at least one page and at most
  // kMaxLoaded. Pages loaded earlier therefore stay after a new message arrives.
  const size_t loaded = std::min<size_t>(std::max<size_t>(messages_.size(), kPageSize), kMaxLoaded);
  messages_ = history_.Page(member_, 0, static_cast<int>(loaded));
  // Getting fewer messages than asked means the whole history is loaded.
  complete_ = messages_.size() < loaded;
  Render(false);
}

void TConversationWindow::LoadOlder() {
  if (messages_.empty()) return;
  // The first row is the exclusive bound. Page returns oldest first, so inserting at the front
  // keeps messages_ in row order, which the next call relies on.
  std::vector<TStoredMessage> older = history_.Page(member_, messages_.front().row, kPageSize);
  complete_ = older.size() < static_cast<size_t>(kPageSize);
  if (older.empty()) return;
  messages_.insert(messages_.begin(), older.begin(), older.end());
  Render(true);
}

void TConversationWindow::Render(bool keepPosition) {
  QScrollBar* bar = view_->verticalScrollBar();
  // The distance from the bottom is taken before the redraw. Keeping it means prepended older
  // messages do not move what the user sees; otherwise the view jumps to the newest message.
  const int fromBottom = bar->maximum() - bar->value();
  QString html;
  // Sender order is applied to a copy for display only; messages_ keeps row order for paging.
  for (const TStoredMessage& message : InSenderOrder(messages_)) {
    const QString when =
        QDateTime::fromMSecsSinceEpoch(message.sentMs).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    const QString who = message.outgoing ? ownName_ : displayName_;
    html += QStringLiteral("<p><span style=\"color:#666\">") + when +
            QStringLiteral("</span> <b>") + who.toHtmlEscaped() + QStringLiteral("</b>");
    const QString state = DeliveryText(textOf_, message.delivery);
    if (!state.isEmpty()) {
      const char* colour = message.delivery == TDelivery::NotDelivered ? "#b00" : "#888";
      html += QStringLiteral(" <i style=\"color:%1\">(").arg(QLatin1String(colour)) +
              state.toHtmlEscaped() + QStringLiteral(")</i>");
    }
    html += QStringLiteral("<br>") + PlainTextAsHtml(QString::fromUtf8(message.text)) +
            QStringLiteral("</p>");
  }
  // Without blocking, a view resting at the top would fire valueChanged and load another page from
  // inside the redraw.
  const QSignalBlocker quiet(bar);  // a redraw is no scrolling by the user
  view_->setHtml(html);
  bar->setValue(keepPosition ? bar->maximum() - fromBottom : bar->maximum());
}

void TConversationWindow::SendInput() {
  const QString text = input_->toPlainText();
  // Input that is only whitespace is dropped, but other text is sent untrimmed.
  if (text.trimmed().isEmpty()) return;
  input_->clear();
  send_(member_, text.toStdString());
}

void TConversationWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  QScrollBar* bar = view_->verticalScrollBar();
  const QSignalBlocker quiet(bar);
  // Opening at the newest message; blocking keeps a short history from paging as soon as it is
  // shown.
  bar->setValue(bar->maximum());
}

bool TConversationWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == input_ && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    // Shift+Enter falls through and inserts a newline; a plain Enter is swallowed after sending.
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
        !(key->modifiers() & Qt::ShiftModifier)) {
      SendInput();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

TConversationList::TConversationList(TChatHistory& history, TTextOf textOf,
                                     TDisplayName displayName, TOpen open)
    : history_(history), textOf_(std::move(textOf)), displayName_(std::move(displayName)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* title = new QLabel(textOf_("CONVERSATIONS"), this);
  list_ = new QListWidget(this);
  layout->addWidget(title);
  layout->addWidget(list_, 1);
  connect(list_, &QListWidget::itemActivated, this,
          [open = std::move(open)](QListWidgetItem* item) {
            if (item != nullptr) open(item->data(Qt::UserRole).toString().toStdString());
          });
  Reload();
}

void TConversationList::Reload() {
  // The list is rebuilt completely, in the order Conversations returns.
  list_->clear();
  for (const TConversation& conversation : history_.Conversations()) {
    QString text = displayName_(conversation.member);
    const QString when =
        QDateTime::fromMSecsSinceEpoch(conversation.lastMs).toString(QStringLiteral("MM-dd HH:mm"));
    if (conversation.unread > 0) {
      // The count replaces "%d" in the translated text, and the row is also set in bold.
      text += QStringLiteral("  ") +
              textOf_("UNREAD").replace(QStringLiteral("%d"), QString::number(conversation.unread));
    }
    auto* item = new QListWidgetItem(text + QStringLiteral("\n") + when, list_);
    item->setData(Qt::UserRole, QString::fromStdString(conversation.member));
    if (conversation.unread > 0) {
      QFont font = item->font();
      font.setBold(true);
      item->setFont(font);
    }
  }
}

}  // namespace tarnix::chat
