#pragma once
// The chat plugin's windows: one conversation window per member (history,
// input box, the member's name and state) and the page of the main window's
// container tab that lists the conversations. Every text from a peer is shown
// as plain text: markup and control characters appear literally.
//
// Threads: the user-interface thread only.
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTextBrowser>
#include <QWidget>
#include <functional>
#include <string>

#include "plugins/chat/ChatHistory.h"

namespace tarnix::chat {

// The plugin's texts by key (section "ChatWindow" of its language file).
using TTextOf = std::function<QString(const char* key)>;

// A message's text as HTML that shows every character as it is.
QString PlainTextAsHtml(const QString& text);

class TConversationWindow final : public QWidget {
 public:
  using TSend = std::function<void(const std::string& member, const std::string& text)>;
  TConversationWindow(TChatHistory& history, std::string member, TTextOf textOf, TSend send);

  const std::string& Member() const { return member_; }
  void SetPeer(const QString& displayName, const QString& state, const QString& ownName);
  // Reads the newest messages again, keeping as many older ones as were
  // loaded, up to kMaxLoaded.
  void Reload();
  // The next older page, above the ones shown.
  void LoadOlder();
  QPlainTextEdit* Input() const { return input_; }
  QTextBrowser* View() const { return view_; }

  static constexpr int kPageSize = 200;
  // What the window holds at most, however long it stays open.
  static constexpr int kMaxLoaded = 2000;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;  // opens at the newest message

 private:
  void Render(bool keepPosition);
  void SendInput();

  TChatHistory& history_;
  const std::string member_;
  const TTextOf textOf_;
  const TSend send_;
  QString displayName_;
  QString ownName_;
  QLabel* header_ = nullptr;
  QTextBrowser* view_ = nullptr;
  QPlainTextEdit* input_ = nullptr;
  std::vector<TStoredMessage> messages_;  // oldest first
  bool complete_ = false;                 // the oldest message is loaded
};

class TConversationList final : public QWidget {
 public:
  using TOpen = std::function<void(const std::string& member)>;
  using TDisplayName = std::function<QString(const std::string& member)>;
  TConversationList(TChatHistory& history, TTextOf textOf, TDisplayName displayName, TOpen open);
  void Reload();
  QListWidget* List() const { return list_; }

 private:
  TChatHistory& history_;
  const TTextOf textOf_;
  const TDisplayName displayName_;
  QListWidget* list_ = nullptr;
};

}  // namespace tarnix::chat
