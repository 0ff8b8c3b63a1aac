#pragma once
// TChatHistory: every conversation in one SQLite database of the chat plugin
// (config/chat.sqlite3). Each message is written the moment it is sent or
// arrives, so a killed program loses nothing. Members are keyed by their
// account name, which, unlike the member's identifier, survives a restart.
//
// Threads: any thread; SQLite runs serialised and mutex_ orders the
// statements of one call.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace tarnix::chat {

enum class TDelivery : int { Received = 0, Sending = 1, Delivered = 2, NotDelivered = 3 };

struct TStoredMessage {
  int64_t row = 0;  // order of arrival in this database
  std::string member;
  std::string id;
  bool outgoing = false;
  int64_t sentMs = 0;
  std::string text;
  TDelivery delivery = TDelivery::Received;
  int attempts = 0;  // outgoing: how often it was handed to the link
};

struct TConversation {
  std::string member;
  int64_t lastRow = 0;
  int64_t lastMs = 0;
  int unread = 0;
};

// The messages as their senders wrote them: each received message keeps the
// place of one received message, the received ones taken in the order of the
// peer's clock (a resend that arrived late goes back among its neighbours);
// sent messages stay where they are. Ties keep the order of arrival.
std::vector<TStoredMessage> InSenderOrder(std::vector<TStoredMessage> messages);

class TChatHistory {
 public:
  // Opens or creates the database; throws std::runtime_error naming the file.
  explicit TChatHistory(const std::filesystem::path& file);
  ~TChatHistory();
  // After a restart: a message still "sending" never got its answer.
  void RecoverInterrupted();
  TChatHistory(const TChatHistory&) = delete;
  TChatHistory& operator=(const TChatHistory&) = delete;

  // Adds a message; false when the member already has one with this id
  // (the receiver's de-duplication).
  bool Add(const TStoredMessage& message);
  void SetDelivery(const std::string& member, const std::string& id, TDelivery delivery);
  // Marks an outgoing message handed to the link again: Sending, attempts + 1.
  void MarkAttempt(const std::string& member, const std::string& id);
  // The peer never took the message (it refused the task before any data
  // flowed): NotDelivered, and the attempt does not count.
  void UndoAttempt(const std::string& member, const std::string& id);
  // Every outgoing message of the member still in Sending becomes NotDelivered.
  std::vector<std::string> FailSending(const std::string& member);
  // Outgoing messages of the member that failed and were tried fewer than
  // maxAttempts times, oldest first.
  std::vector<TStoredMessage> Undelivered(const std::string& member, int maxAttempts);
  // Up to `count` messages of the member before row `beforeRow` (0: the
  // newest), oldest first.
  std::vector<TStoredMessage> Page(const std::string& member, int64_t beforeRow, int count);
  std::optional<TStoredMessage> Find(const std::string& member, const std::string& id);

  std::vector<TConversation> Conversations();  // most recent first
  void AddUnread(const std::string& member);
  void ClearUnread(const std::string& member);

 private:
  void Execute(const char* sql);

  std::mutex mutex_;
  sqlite3* db_ = nullptr;  // guarded by mutex_
};

}  // namespace tarnix::chat
