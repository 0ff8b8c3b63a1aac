/*
 * Stores chat messages and per-member unread counts in a SQLite file. The constructor makes the
 * file private, opens it in WAL mode and creates the messages and conversations tables. Each
 * public method then takes mutex_, prepares its statement through TStatement and reads rows
 * through ReadMessage in kColumns order. MarkAttempt sets a message's delivery to 1; UndoAttempt,
 * FailSending and RecoverInterrupted move it from 1 to 3, and Undelivered offers outgoing rows at
 * 3 for another try.
 */
#include "plugins/chat/ChatHistory.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tarnix::chat {
namespace {

// One prepared statement, finalised on every path.
class TStatement {
 public:
  TStatement(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) != SQLITE_OK) {
      throw std::runtime_error(std::string("chat history: ") + sqlite3_errmsg(db));
    }
  }
  ~TStatement() { sqlite3_finalize(statement_); }
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;

  TStatement& Bind(int index, const std::string& text) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so a temporary string may be bound.
    sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()),
                      SQLITE_TRANSIENT);
    return *this;
  }
  TStatement& Bind(int index, int64_t value) {
    sqlite3_bind_int64(statement_, index, value);
    return *this;
  }
  // True while a row is there.
  bool Step() {
    // Any result other than a row or the end throws, including a busy database after the busy
    // timeout.
    const int result = sqlite3_step(statement_);
    if (result == SQLITE_ROW) return true;
    if (result == SQLITE_DONE) return false;
    throw std::runtime_error(std::string("chat history: ") + sqlite3_errmsg(db_));
  }
  int64_t Int(int column) const { return sqlite3_column_int64(statement_, column); }
  std::string Text(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    // The byte count is read after the text, so text with NUL bytes keeps its full length; a NULL
    // column gives an empty string.
    return text != nullptr
               ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(statement_, column)))
               : std::string();
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
};

// ReadMessage reads columns by position, so this order and its indexes must change together.
constexpr const char* kColumns = "row, member, id, outgoing, sent_ms, text, delivery, attempts";

TStoredMessage ReadMessage(const TStatement& statement) {
  TStoredMessage message;
  message.row = statement.Int(0);
  message.member = statement.Text(1);
  message.id = statement.Text(2);
  message.outgoing = statement.Int(3) != 0;
  message.sentMs = statement.Int(4);
  message.text = statement.Text(5);
  message.delivery = static_cast<TDelivery>(statement.Int(6));
  message.attempts = static_cast<int>(statement.Int(7));
  return message;
}

}  // namespace

// Received messages are sorted by the sender's timestamp within the slots they already hold, and
// outgoing ones stay where they are: [received at 5, sent, received at 3] becomes [received at 3,
// sent, received at 5]. Equal timestamps keep their stored order.
std::vector<TStoredMessage> InSenderOrder(std::vector<TStoredMessage> messages) {
  std::vector<size_t> slots;
  std::vector<TStoredMessage> received;
  for (size_t i = 0; i < messages.size(); ++i) {
    if (messages[i].outgoing) continue;
    slots.push_back(i);
    received.push_back(std::move(messages[i]));
  }
  std::stable_sort(
      received.begin(), received.end(),
      [](const TStoredMessage& a, const TStoredMessage& b) { return a.sentMs < b.sentMs; });
  for (size_t i = 0; i < slots.size(); ++i) messages[slots[i]] = std::move(received[i]);
  return messages;
}

namespace {

// The history is the user's alone. SQLite gives its -wal and -shm files the
// database file's mode, so the database is made 0600 before it opens; files
// an older run left readable by others are made private too.
void MakeHistoryPrivate(const std::filesystem::path& file) {
  // O_NOFOLLOW refuses a symbolic link at the path itself. The mode 0600 applies only when the
  // file is created, so fchmod narrows an existing file too.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    throw std::runtime_error("cannot open chat history " + file.string() + ": " +
                             std::strerror(errno));
  }
  ::fchmod(fd, 0600);
  ::close(fd);
  // lstat does not follow links, so only regular companion files with a group or other bit set are
  // changed.
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    const std::string companion = file.string() + suffix;
    struct stat status {};
    if (::lstat(companion.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
        (status.st_mode & 077) != 0) {
      ::chmod(companion.c_str(), 0600);
    }
  }
}

}  // namespace

TChatHistory::TChatHistory(const std::filesystem::path& file) {
  // Must come before the open, so that the WAL files SQLite creates take the private mode.
  MakeHistoryPrivate(file);
  if (sqlite3_open_v2(file.c_str(), &db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    // sqlite3_open_v2 can leave a handle even when it fails, so the handle is closed here; a null
    // handle means allocation failed.
    const std::string error = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    throw std::runtime_error("cannot open chat history " + file.string() + ": " + error);
  }
  // A lock held by another connection is waited on for up to 5000 ms before a step fails.
  sqlite3_busy_timeout(db_, 5000);
  // WAL keeps each committed message on disk when the process is killed.
  Execute("PRAGMA journal_mode=WAL");
  Execute("PRAGMA synchronous=NORMAL");
  Execute(
      "CREATE TABLE IF NOT EXISTS messages ("
      " row INTEGER PRIMARY KEY AUTOINCREMENT, member TEXT NOT NULL, id TEXT NOT NULL,"
      " outgoing INTEGER NOT NULL, sent_ms INTEGER NOT NULL, text TEXT NOT NULL,"
      " delivery INTEGER NOT NULL, attempts INTEGER NOT NULL DEFAULT 0,"
      " UNIQUE(member, id))");
  Execute(
      "CREATE TABLE IF NOT EXISTS conversations ("
      " member TEXT PRIMARY KEY, unread INTEGER NOT NULL DEFAULT 0)");
}

// Rows still at delivery 1 become 3, the value Undelivered selects, so they are offered again.
void TChatHistory::RecoverInterrupted() {
  std::scoped_lock lock(mutex_);
  Execute("UPDATE messages SET delivery = 3 WHERE delivery = 1");
}

TChatHistory::~TChatHistory() {
  sqlite3_close(db_);
}

void TChatHistory::Execute(const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string text = error != nullptr ? error : "unknown error";
    sqlite3_free(error);
    throw std::runtime_error("chat history: " + text);
  }
}

bool TChatHistory::Add(const TStoredMessage& message) {
  std::scoped_lock lock(mutex_);
  // UNIQUE(member, id) makes a message whose member and id are already stored be ignored, not
  // replaced.
  TStatement insert(db_,
                    "INSERT OR IGNORE INTO messages (member, id, outgoing, sent_ms, text, "
                    "delivery, attempts) VALUES (?, ?, ?, ?, ?, ?, ?)");
  insert.Bind(1, message.member)
      .Bind(2, message.id)
      .Bind(3, int64_t{message.outgoing ? 1 : 0})
      .Bind(4, message.sentMs)
      .Bind(5, message.text)
      .Bind(6, static_cast<int64_t>(message.delivery))
      .Bind(7, int64_t{message.attempts});
  insert.Step();
  // sqlite3_changes counts the rows of this insert, so a duplicate gives false; mutex_ keeps other
  // calls from running in between.
  return sqlite3_changes(db_) > 0;
}

void TChatHistory::SetDelivery(const std::string& member, const std::string& id,
                               TDelivery delivery) {
  std::scoped_lock lock(mutex_);
  TStatement update(db_, "UPDATE messages SET delivery = ? WHERE member = ? AND id = ?");
  update.Bind(1, static_cast<int64_t>(delivery)).Bind(2, member).Bind(3, id);
  update.Step();
}

void TChatHistory::MarkAttempt(const std::string& member, const std::string& id) {
  std::scoped_lock lock(mutex_);
  TStatement update(db_,
                    "UPDATE messages SET delivery = 1, attempts = attempts + 1 "
                    "WHERE member = ? AND id = ?");
  update.Bind(1, member).Bind(2, id);
  update.Step();
}

void TChatHistory::UndoAttempt(const std::string& member, const std::string& id) {
  std::scoped_lock lock(mutex_);
  TStatement update(db_,
                    "UPDATE messages SET delivery = 3, attempts = MAX(attempts - 1, 0) "
                    "WHERE member = ? AND id = ? AND delivery = 1");
  update.Bind(1, member).Bind(2, id);
  update.Step();
}

std::vector<std::string> TChatHistory::FailSending(const std::string& member) {
  std::scoped_lock lock(mutex_);
  std::vector<std::string> ids;
  {
    // The ids are read before the update and under the same lock, so the list names exactly the
    // rows that the update changes.
    TStatement select(db_, "SELECT id FROM messages WHERE member = ? AND delivery = 1");
    select.Bind(1, member);
    while (select.Step()) ids.push_back(select.Text(0));
  }
  TStatement update(db_, "UPDATE messages SET delivery = 3 WHERE member = ? AND delivery = 1");
  update.Bind(1, member);
  update.Step();
  return ids;
}

std::vector<TStoredMessage> TChatHistory::Undelivered(const std::string& member, int maxAttempts) {
  std::scoped_lock lock(mutex_);
  // Only outgoing rows at 3 with attempts below maxAttempts, oldest first: with maxAttempts 3, a
  // message tried 3 times is left out.
  TStatement select(db_, (std::string("SELECT ") + kColumns +
                          " FROM messages WHERE member = ? AND outgoing = 1 AND delivery = 3"
                          " AND attempts < ? ORDER BY row")
                             .c_str());
  select.Bind(1, member).Bind(2, int64_t{maxAttempts});
  std::vector<TStoredMessage> result;
  while (select.Step()) result.push_back(ReadMessage(select));
  return result;
}

std::vector<TStoredMessage> TChatHistory::Page(const std::string& member, int64_t beforeRow,
                                               int count) {
  std::scoped_lock lock(mutex_);
  TStatement select(db_, (std::string("SELECT ") + kColumns +
                          " FROM messages WHERE member = ? AND row < ? ORDER BY row DESC LIMIT ?")
                             .c_str());
  // A beforeRow of 0 or less starts from the newest row. Example: with rows 1 to 10, beforeRow 8
  // and count 3, the query selects 7, 6, 5, and inserting each row at the front returns 5, 6, 7.
  select.Bind(1, member).Bind(2, beforeRow > 0 ? beforeRow : INT64_MAX).Bind(3, int64_t{count});
  std::vector<TStoredMessage> result;
  while (select.Step()) result.insert(result.begin(), ReadMessage(select));
  return result;
}

std::optional<TStoredMessage> TChatHistory::Find(const std::string& member, const std::string& id) {
  std::scoped_lock lock(mutex_);
  TStatement select(
      db_,
      (std::string("SELECT ") + kColumns + " FROM messages WHERE member = ? AND id = ?").c_str());
  select.Bind(1, member).Bind(2, id);
  if (!select.Step()) return std::nullopt;
  return ReadMessage(select);
}

std::vector<TConversation> TChatHistory::Conversations() {
  std::scoped_lock lock(mutex_);
  // One entry per member that has messages, newest first by highest row. A member with no
  // conversations row reads unread 0; a member with only a conversations row is not listed.
  TStatement select(db_,
                    "SELECT m.member, MAX(m.row), MAX(m.sent_ms), COALESCE(c.unread, 0)"
                    " FROM messages m LEFT JOIN conversations c ON c.member = m.member"
                    " GROUP BY m.member ORDER BY MAX(m.row) DESC");
  std::vector<TConversation> result;
  while (select.Step()) {
    result.push_back(
        {select.Text(0), select.Int(1), select.Int(2), static_cast<int>(select.Int(3))});
  }
  return result;
}

void TChatHistory::AddUnread(const std::string& member) {
  std::scoped_lock lock(mutex_);
  // The first call for a member inserts 1; each later call adds 1.
  TStatement upsert(db_,
                    "INSERT INTO conversations (member, unread) VALUES (?, 1)"
                    " ON CONFLICT(member) DO UPDATE SET unread = unread + 1");
  upsert.Bind(1, member);
  upsert.Step();
}

void TChatHistory::ClearUnread(const std::string& member) {
  std::scoped_lock lock(mutex_);
  TStatement update(db_, "UPDATE conversations SET unread = 0 WHERE member = ?");
  update.Bind(1, member);
  update.Step();
}

}  // namespace tarnix::chat
