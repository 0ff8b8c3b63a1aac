/*
 * Implements the service store over one SQLite connection that a mutex serialises. The constructor
 * creates the file owner-only, opens it in WAL mode and runs the schema migration inside one write
 * transaction through the ISchemaTarget methods. Each public call takes the mutex, prepares its
 * statement, binds its arguments and steps it, and turns any unexpected SQLite result into
 * EStoreError through Fail. Login failures, nonces and nodes are trimmed as new rows are written,
 * so those tables stay bounded without a separate sweep. BackupTo copies the live database into a
 * temporary file, syncs it and renames it over the target.
 */
#include "service/SqliteServiceStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tarnix::service {
namespace {

// Creates the file for its owner alone before SQLite opens it, so that the
// passwords are never readable by others, not even for a moment; SQLite gives
// its journal files the mode of the database file.
void CreateOwnerOnly(const std::filesystem::path& file) {
  // O_EXCL makes the call fail with EEXIST on an existing file, so an existing database keeps its
  // mode and contents; a new one is created with mode 0600.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    return;
  }
  // An existing file is the normal case on every later start and is not an error.
  if (errno != EEXIST) {
    throw EStoreError("cannot create the database " + file.string() + ": " + std::strerror(errno));
  }
}

// A NULL column reads as an empty string. The length comes from sqlite3_column_bytes, so bytes
// after an embedded NUL are kept.
std::string Column(sqlite3_stmt* stmt, int index) {
  const unsigned char* text = sqlite3_column_text(stmt, index);
  return text != nullptr ? std::string(reinterpret_cast<const char*>(text),
                                       static_cast<size_t>(sqlite3_column_bytes(stmt, index)))
                         : std::string();
}

void Bind(sqlite3_stmt* stmt, int index, const std::string& text) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the string need not outlive the bind.
  sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// The column order must match every "SELECT name, pass, addr, port, logined, ver" below.
TAccount ReadAccount(sqlite3_stmt* stmt) {
  TAccount account;
  account.name = Column(stmt, 0);
  account.pass = Column(stmt, 1);
  account.addr = Column(stmt, 2);
  account.port = sqlite3_column_int(stmt, 3);
  account.logined = sqlite3_column_int(stmt, 4) != 0;
  account.ver = sqlite3_column_int(stmt, 5);
  return account;
}

}  // namespace

TSqliteServiceStore::TSqliteServiceStore(const std::filesystem::path& file) {
  // The open below omits SQLITE_OPEN_CREATE, so the file must already exist, which this call
  // ensures.
  CreateOwnerOnly(file);
  sqlite3* db = nullptr;
  const int opened =
      sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
  // The handle is kept even when the open fails, because sqlite3_open_v2 may still return one, and
  // Fail reads its error message from db_.
  db_.reset(db);
  if (opened != SQLITE_OK) Fail("cannot open the database " + file.string());
  // Waits up to 5000 ms on a lock held by another connection before reporting busy.
  sqlite3_busy_timeout(db, 5000);
  Execute("PRAGMA journal_mode=WAL;");
  Execute("PRAGMA synchronous=NORMAL;");
  // BEGIN IMMEDIATE takes the write lock first, so processes opening the same file migrate one
  // after another and each sees the other's finished schema.
  Execute("BEGIN IMMEDIATE;");
  try {
    Migrate(*this);
    Execute("COMMIT;");
  } catch (...) {
    // Rolls back so that a failed migration leaves none of its steps behind; the error is then
    // passed on.
    sqlite3_exec(db_.get(), "ROLLBACK;", nullptr, nullptr, nullptr);
    throw;
  }
}

int TSqliteServiceStore::SchemaVersion() {
  Execute("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL);");
  // COALESCE turns the empty table's NULL maximum into 0, so a new database reports version 0.
  TStatement stmt = Prepare("SELECT COALESCE(MAX(version), 0) FROM schema_version");
  if (sqlite3_step(stmt.get()) != SQLITE_ROW) Fail("cannot read the schema version");
  return sqlite3_column_int(stmt.get(), 0);
}

void TSqliteServiceStore::SetSchemaVersion(int version) {
  // The table holds exactly one row, so the old version goes before the new one is written.
  Execute("DELETE FROM schema_version;");
  TStatement stmt = Prepare("INSERT INTO schema_version (version) VALUES (?1)");
  sqlite3_bind_int(stmt.get(), 1, version);
  Step(stmt.get(), "cannot record the schema version");
}

bool TSqliteServiceStore::HasColumn(std::string_view table, std::string_view column) {
  const std::string info = "PRAGMA table_info(" + std::string(table) + ")";
  TStatement stmt = Prepare(info.c_str());
  int step = SQLITE_ROW;
  while ((step = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    if (Column(stmt.get(), 1) == column) return true;
  }
  if (step != SQLITE_DONE) Fail("cannot read the columns of " + std::string(table));
  return false;
}

void TSqliteServiceStore::ExecuteSchema(const std::string& statements) {
  Execute(statements.c_str());
}

void TSqliteServiceStore::Step(sqlite3_stmt* stmt, const std::string& what) {
  if (sqlite3_step(stmt) != SQLITE_DONE) Fail(what);
}

TSqliteServiceStore::~TSqliteServiceStore() = default;

// db_ is null only when the open could not allocate a handle, hence the "out of memory" text.
void TSqliteServiceStore::Fail(const std::string& what) const {
  throw EStoreError(what + ": " + (db_ ? sqlite3_errmsg(db_.get()) : "out of memory"));
}

// sqlite3_exec may run several semicolon-separated statements; its error text is copied and then
// freed with sqlite3_free.
void TSqliteServiceStore::Execute(const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db_.get(), sql, nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string text = error != nullptr ? error : "unknown error";
    sqlite3_free(error);
    throw EStoreError(std::string("database statement failed: ") + text);
  }
}

TSqliteServiceStore::TStatement TSqliteServiceStore::Prepare(const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  // Length -1 lets SQLite read the SQL up to its terminating NUL.
  if (sqlite3_prepare_v2(db_.get(), sql, -1, &stmt, nullptr) != SQLITE_OK)
    Fail("cannot prepare a statement");
  return TStatement(stmt);
}

std::optional<TAccount> TSqliteServiceStore::Find(const std::string& name) {
  std::scoped_lock lock(mutex_);
  TStatement stmt =
      Prepare("SELECT name, pass, addr, port, logined, ver FROM accounts WHERE name = ?1");
  Bind(stmt.get(), 1, name);
  const int step = sqlite3_step(stmt.get());
  // A row means the account exists, SQLITE_DONE means no such name, and any other result raises.
  if (step == SQLITE_ROW) return ReadAccount(stmt.get());
  if (step != SQLITE_DONE) Fail("cannot read the account " + name);
  return std::nullopt;
}

std::vector<TAccount> TSqliteServiceStore::FindAll(const std::vector<std::string>& names) {
  std::scoped_lock lock(mutex_);
  TStatement stmt =
      Prepare("SELECT name, pass, addr, port, logined, ver FROM accounts WHERE name = ?1");
  // One prepared statement is reset and rebound per name. The results follow the order of names,
  // unknown names are skipped, and a name given twice is returned twice.
  std::vector<TAccount> accounts;
  for (const std::string& name : names) {
    sqlite3_reset(stmt.get());
    Bind(stmt.get(), 1, name);
    const int step = sqlite3_step(stmt.get());
    if (step == SQLITE_ROW) {
      accounts.push_back(ReadAccount(stmt.get()));
    } else if (step != SQLITE_DONE) {
      Fail("cannot read the account " + name);
    }
  }
  return accounts;
}

bool TSqliteServiceStore::Create(const std::string& name, const std::string& pass) {
  std::scoped_lock lock(mutex_);
  // INSERT OR IGNORE adds nothing when the row conflicts, so sqlite3_changes then reports 0 and
  // the call returns false.
  TStatement stmt = Prepare("INSERT OR IGNORE INTO accounts (name, pass) VALUES (?1, ?2)");
  Bind(stmt.get(), 1, name);
  Bind(stmt.get(), 2, pass);
  if (sqlite3_step(stmt.get()) != SQLITE_DONE) Fail("cannot create the account " + name);
  return sqlite3_changes(db_.get()) > 0;
}

void TSqliteServiceStore::SetLogin(const std::string& name, const std::string& addr, int port,
                                   int ver) {
  std::scoped_lock lock(mutex_);
  // An unknown name updates no row and raises no error.
  TStatement stmt =
      Prepare("UPDATE accounts SET addr = ?2, port = ?3, logined = 1, ver = ?4 WHERE name = ?1");
  Bind(stmt.get(), 1, name);
  Bind(stmt.get(), 2, addr);
  sqlite3_bind_int(stmt.get(), 3, port);
  sqlite3_bind_int(stmt.get(), 4, ver);
  if (sqlite3_step(stmt.get()) != SQLITE_DONE) Fail("cannot record the login of " + name);
}

void TSqliteServiceStore::SetLogout(const std::string& name) {
  std::scoped_lock lock(mutex_);
  // As with SetLogin, an unknown name changes nothing.
  TStatement stmt = Prepare("UPDATE accounts SET logined = 0 WHERE name = ?1");
  Bind(stmt.get(), 1, name);
  if (sqlite3_step(stmt.get()) != SQLITE_DONE) Fail("cannot record the logout of " + name);
}

bool TSqliteServiceStore::Remove(const std::string& name) {
  std::scoped_lock lock(mutex_);
  // The four deletes run in one transaction, so the account and everything it owns go together or
  // not at all.
  Execute("BEGIN IMMEDIATE;");
  try {
    TStatement account = Prepare("DELETE FROM accounts WHERE name = ?1");
    Bind(account.get(), 1, name);
    if (sqlite3_step(account.get()) != SQLITE_DONE) Fail("cannot remove the account " + name);
    // The result reflects only the accounts row; the sessions, nodes and failure rows are deleted
    // even when no account matched.
    const bool removed = sqlite3_changes(db_.get()) > 0;
    for (const char* sql :
         {"DELETE FROM sessions WHERE name = ?1", "DELETE FROM nodes WHERE owner = ?1",
          "DELETE FROM login_failures WHERE subject = 'name:' || ?1"}) {
      TStatement stmt = Prepare(sql);
      Bind(stmt.get(), 1, name);
      if (sqlite3_step(stmt.get()) != SQLITE_DONE) Fail("cannot remove what belongs to " + name);
    }
    Execute("COMMIT;");
    return removed;
  } catch (...) {
    sqlite3_exec(db_.get(), "ROLLBACK;", nullptr, nullptr, nullptr);
    throw;
  }
}

// Returns the longest remaining wait across subjects. For example, with a window of 600, a subject
// whose window opened at 1000, now at 1200 and enough failures, left is 400. If now is 900 because
// the clock went back, since + window - now is 700 and is capped to 600.
int64_t TSqliteServiceStore::LoginBlockedFor(const std::vector<std::string>& subjects, int64_t now,
                                             int64_t windowSeconds, int maxFailures) {
  std::scoped_lock lock(mutex_);
  TStatement stmt = Prepare("SELECT failures, since FROM login_failures WHERE subject = ?1");
  int64_t wait = 0;
  for (const std::string& subject : subjects) {
    sqlite3_reset(stmt.get());
    Bind(stmt.get(), 1, subject);
    const int step = sqlite3_step(stmt.get());
    // A subject with no row has never failed and does not block.
    if (step == SQLITE_DONE) continue;
    if (step != SQLITE_ROW) Fail("cannot read the failed logins of " + subject);
    const int64_t failures = sqlite3_column_int64(stmt.get(), 0);
    const int64_t since = sqlite3_column_int64(stmt.get(), 1);
    // A clock set back must not block for longer than one window.
    const int64_t left = std::min(since + windowSeconds - now, windowSeconds);
    // A subject under maxFailures, or whose window has passed (left <= 0), adds nothing to the
    // wait.
    if (failures >= maxFailures && left > 0) wait = std::max(wait, left);
  }
  return wait;
}

void TSqliteServiceStore::RecordLoginFailure(const std::vector<std::string>& subjects, int64_t now,
                                             int64_t windowSeconds) {
  std::scoped_lock lock(mutex_);
  // A failure after the window opens a new one.
  TStatement stmt = Prepare(
      "INSERT INTO login_failures (subject, failures, since) VALUES (?1, 1, ?2) "
      "ON CONFLICT(subject) DO UPDATE SET "
      "failures = CASE WHEN since + ?3 <= ?2 OR since > ?2 THEN 1 ELSE failures + 1 END, "
      "since = CASE WHEN since + ?3 <= ?2 OR since > ?2 THEN ?2 ELSE since END");
  for (const std::string& subject : subjects) {
    sqlite3_reset(stmt.get());
    Bind(stmt.get(), 1, subject);
    sqlite3_bind_int64(stmt.get(), 2, now);
    sqlite3_bind_int64(stmt.get(), 3, windowSeconds);
    if (sqlite3_step(stmt.get()) != SQLITE_DONE) Fail("cannot count a failed login of " + subject);
  }
  // Many addresses may fail once each: the rows of past windows go.
  TStatement sweep = Prepare("DELETE FROM login_failures WHERE since < ?1 OR since > ?2");
  // Rows are swept when they began more than kFailureRowsKeptWindows windows ago, or more than one
  // window after now.
  sqlite3_bind_int64(sweep.get(), 1, now - kFailureRowsKeptWindows * windowSeconds);
  sqlite3_bind_int64(sweep.get(), 2, now + windowSeconds);
  if (sqlite3_step(sweep.get()) != SQLITE_DONE) Fail("cannot sweep the failed logins");
}

void TSqliteServiceStore::ClearLoginFailures(const std::string& subject) {
  std::scoped_lock lock(mutex_);
  TStatement stmt = Prepare("DELETE FROM login_failures WHERE subject = ?1");
  Bind(stmt.get(), 1, subject);
  if (sqlite3_step(stmt.get()) != SQLITE_DONE) Fail("cannot clear the failed logins of " + subject);
}

void TSqliteServiceStore::PutNonce(const std::string& nonce, const std::string& name, int64_t now,
                                   int64_t lifetimeSeconds, size_t capacity) {
  std::scoped_lock lock(mutex_);
  // Each put takes the next sequence number, so a nonce put again is replaced and counts as the
  // newest.
  TStatement put = Prepare(
      "INSERT OR REPLACE INTO nonces (nonce, name, issued, seq) "
      "VALUES (?1, ?2, ?3, (SELECT COALESCE(MAX(seq), 0) + 1 FROM nonces))");
  Bind(put.get(), 1, nonce);
  Bind(put.get(), 2, name);
  sqlite3_bind_int64(put.get(), 3, now);
  Step(put.get(), "cannot store a nonce for " + name);
  // The expired ones, and the oldest beyond capacity (a flood of asks).
  TStatement trim = Prepare(
      "DELETE FROM nonces WHERE issued <= ?1 - ?2 OR "
      "seq <= (SELECT MAX(seq) FROM nonces) - ?3");
  sqlite3_bind_int64(trim.get(), 1, now);
  sqlite3_bind_int64(trim.get(), 2, lifetimeSeconds);
  sqlite3_bind_int64(trim.get(), 3, static_cast<sqlite3_int64>(capacity));
  Step(trim.get(), "cannot drop the old nonces");
}

bool TSqliteServiceStore::TakeNonce(const std::string& nonce, const std::string& name, int64_t now,
                                    int64_t lifetimeSeconds) {
  std::scoped_lock lock(mutex_);
  // Taken whatever the name: a nonce shown to the wrong name is spent too.
  TStatement take = Prepare("DELETE FROM nonces WHERE nonce = ?1 RETURNING name, issued");
  Bind(take.get(), 1, nonce);
  const int step = sqlite3_step(take.get());
  // SQLITE_DONE on the first step means no such nonce, and nothing was deleted.
  if (step == SQLITE_DONE) return false;
  if (step != SQLITE_ROW) Fail("cannot take a nonce of " + name);
  const std::string owner = Column(take.get(), 0);
  const int64_t issued = sqlite3_column_int64(take.get(), 1);
  // The statement is stepped to its end before the answer is given.
  if (sqlite3_step(take.get()) != SQLITE_DONE) Fail("cannot take a nonce of " + name);
  // For example, with a lifetime of 300 and issued at 1000, now 1299 passes and 1300 fails. An
  // issue time after now fails as well.
  return owner == name && issued <= now && now - issued < lifetimeSeconds;
}

size_t TSqliteServiceStore::NonceCount() {
  std::scoped_lock lock(mutex_);
  TStatement stmt = Prepare("SELECT COUNT(*) FROM nonces");
  if (sqlite3_step(stmt.get()) != SQLITE_ROW) Fail("cannot count the nonces");
  return static_cast<size_t>(sqlite3_column_int64(stmt.get(), 0));
}

void TSqliteServiceStore::PutSession(const std::string& session, const std::string& name) {
  std::scoped_lock lock(mutex_);
  // INSERT OR REPLACE replaces the row already held under this session.
  TStatement stmt = Prepare("INSERT OR REPLACE INTO sessions (session, name) VALUES (?1, ?2)");
  Bind(stmt.get(), 1, session);
  Bind(stmt.get(), 2, name);
  if (sqlite3_step(stmt.get()) != SQLITE_DONE) Fail("cannot store the session of " + name);
}

std::optional<std::string> TSqliteServiceStore::SessionOwner(const std::string& session) {
  std::scoped_lock lock(mutex_);
  TStatement stmt = Prepare("SELECT name FROM sessions WHERE session = ?1");
  Bind(stmt.get(), 1, session);
  const int step = sqlite3_step(stmt.get());
  if (step == SQLITE_ROW) return Column(stmt.get(), 0);
  if (step != SQLITE_DONE) Fail("cannot read a session");
  return std::nullopt;
}

void TSqliteServiceStore::PutNode(const TNode& node, size_t maxNodes) {
  std::scoped_lock lock(mutex_);
  // A refreshed node replaces its row and gets the newest seq, which moves it to the front of
  // Nodes and away from the trim.
  TStatement put = Prepare(
      "INSERT OR REPLACE INTO nodes (hash, addr, port, ver, owner, seq) "
      "VALUES (?1, ?2, ?3, ?4, ?5, (SELECT COALESCE(MAX(seq), 0) + 1 FROM nodes))");
  Bind(put.get(), 1, node.hash);
  Bind(put.get(), 2, node.addr);
  sqlite3_bind_int(put.get(), 3, node.port);
  sqlite3_bind_int(put.get(), 4, node.ver);
  Bind(put.get(), 5, node.owner);
  if (sqlite3_step(put.get()) != SQLITE_DONE) Fail("cannot register a node");
  TStatement trim = Prepare(
      "DELETE FROM nodes WHERE seq NOT IN (SELECT seq FROM nodes ORDER BY seq DESC LIMIT ?1)");
  sqlite3_bind_int64(trim.get(), 1, static_cast<sqlite3_int64>(maxNodes));
  if (sqlite3_step(trim.get()) != SQLITE_DONE) Fail("cannot trim the nodes");
}

void TSqliteServiceStore::DeleteNode(const std::string& hash) {
  std::scoped_lock lock(mutex_);
  TStatement stmt = Prepare("DELETE FROM nodes WHERE hash = ?1");
  Bind(stmt.get(), 1, hash);
  if (sqlite3_step(stmt.get()) != SQLITE_DONE) Fail("cannot remove a node");
}

std::optional<TNode> TSqliteServiceStore::FindNode(const std::string& hash) {
  std::scoped_lock lock(mutex_);
  TStatement stmt = Prepare("SELECT hash, addr, port, ver, owner FROM nodes WHERE hash = ?1");
  Bind(stmt.get(), 1, hash);
  const int step = sqlite3_step(stmt.get());
  if (step == SQLITE_ROW) {
    return TNode{Column(stmt.get(), 0), Column(stmt.get(), 1), sqlite3_column_int(stmt.get(), 2),
                 sqlite3_column_int(stmt.get(), 3), Column(stmt.get(), 4)};
  }
  if (step != SQLITE_DONE) Fail("cannot read a node");
  return std::nullopt;
}

std::vector<TNode> TSqliteServiceStore::Nodes(size_t limit) {
  std::scoped_lock lock(mutex_);
  // Newest registrations first, at most limit rows.
  TStatement stmt =
      Prepare("SELECT hash, addr, port, ver, owner FROM nodes ORDER BY seq DESC LIMIT ?1");
  sqlite3_bind_int64(stmt.get(), 1, static_cast<sqlite3_int64>(limit));
  std::vector<TNode> nodes;
  int step = SQLITE_ROW;
  while ((step = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    nodes.push_back({Column(stmt.get(), 0), Column(stmt.get(), 1),
                     sqlite3_column_int(stmt.get(), 2), sqlite3_column_int(stmt.get(), 3),
                     Column(stmt.get(), 4)});
  }
  if (step != SQLITE_DONE) Fail("cannot list the nodes");
  return nodes;
}

bool TSqliteServiceStore::Ping() {
  std::scoped_lock lock(mutex_);
  sqlite3_stmt* raw = nullptr;
  // The statement is prepared directly instead of through Prepare, so a failure returns false
  // instead of raising.
  if (sqlite3_prepare_v2(db_.get(), "SELECT 1 FROM accounts LIMIT 1", -1, &raw, nullptr) !=
      SQLITE_OK)
    return false;
  const TStatement stmt(raw);
  const int step = sqlite3_step(stmt.get());
  // An empty accounts table gives SQLITE_DONE and still counts as an answer.
  return step == SQLITE_ROW || step == SQLITE_DONE;
}

std::pair<int64_t, int64_t> TSqliteServiceStore::CountAccounts() {
  std::scoped_lock lock(mutex_);
  // SUM over no rows is NULL, so COALESCE makes the logged-in count 0 for an empty table.
  TStatement stmt = Prepare("SELECT COUNT(*), COALESCE(SUM(logined != 0), 0) FROM accounts");
  if (sqlite3_step(stmt.get()) != SQLITE_ROW) Fail("cannot count the accounts");
  return {sqlite3_column_int64(stmt.get(), 0), sqlite3_column_int64(stmt.get(), 1)};
}

void TSqliteServiceStore::Checkpoint() {
  std::scoped_lock lock(mutex_);
  // TRUNCATE moves the whole write-ahead log into the database file and empties the log.
  Execute("PRAGMA wal_checkpoint(TRUNCATE);");
}

void TSqliteServiceStore::BackupTo(const std::filesystem::path& file) {
  // The copy is made under a temporary name in the target's folder, so that a
  // failed backup never leaves a half file under the name a restore would take.
  std::filesystem::path partial = file;
  partial += ".partial";
  // A partial file left by an earlier attempt is removed so that CreateOwnerOnly makes a new
  // owner-only file.
  std::filesystem::remove(partial);
  CreateOwnerOnly(partial);
  // Its destructor deletes the partial file on every exit unless keep was set, including when an
  // exception is thrown.
  struct TRemoveUnlessKept {
    std::filesystem::path path;
    bool keep = false;
    ~TRemoveUnlessKept() {
      std::error_code ignored;
      if (!keep) std::filesystem::remove(path, ignored);
    }
  } cleanup{partial};

  sqlite3* raw = nullptr;
  // No create flag is needed here because CreateOwnerOnly has just made the file, which keeps its
  // 0600 mode.
  const int opened = sqlite3_open_v2(partial.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
  std::unique_ptr<sqlite3, TDbDeleter> copy(raw);
  if (opened != SQLITE_OK) {
    throw EStoreError("cannot open the backup " + partial.string() + ": " +
                      (raw != nullptr ? sqlite3_errmsg(raw) : "out of memory"));
  }
  {
    // The source is the shared connection db_, so the copy holds mutex_ and no other call uses
    // that connection meanwhile.
    std::scoped_lock lock(mutex_);
    sqlite3_backup* backup = sqlite3_backup_init(copy.get(), "main", db_.get(), "main");
    if (backup == nullptr) {
      throw EStoreError("cannot start the backup to " + file.string() + ": " +
                        sqlite3_errmsg(copy.get()));
    }
    // All pages in one step: a writer in another process waits for the read
    // lock's end (busy timeout) instead of restarting the copy.
    int step = SQLITE_OK;
    do {
      // Page count -1 copies all remaining pages in one step; SQLITE_BUSY or SQLITE_LOCKED waits
      // 50 ms and tries again.
      step = sqlite3_backup_step(backup, -1);
      if (step == SQLITE_BUSY || step == SQLITE_LOCKED) sqlite3_sleep(50);
    } while (step == SQLITE_OK || step == SQLITE_BUSY || step == SQLITE_LOCKED);
    // The backup object is finished before its result is checked, so it is released on success and
    // on failure alike.
    sqlite3_backup_finish(backup);
    if (step != SQLITE_DONE) {
      throw EStoreError("the backup to " + file.string() + " failed: " + sqlite3_errstr(step));
    }
  }
  // The copy stands alone: no write-ahead log beside it.
  char* error = nullptr;
  // Switching out of WAL leaves no -wal or -shm files needed beside the copy.
  if (sqlite3_exec(copy.get(), "PRAGMA journal_mode=DELETE;", nullptr, nullptr, &error) !=
      SQLITE_OK) {
    const std::string text = error != nullptr ? error : "unknown error";
    sqlite3_free(error);
    throw EStoreError("cannot finish the backup " + file.string() + ": " + text);
  }
  // The copy's connection is closed before the sync so that all of its writes have reached the
  // file.
  copy.reset();
  const int fd = ::open(partial.c_str(), O_RDONLY | O_CLOEXEC);
  // fsync makes the contents durable before the rename, so the renamed file never names unwritten
  // data.
  const bool synced = fd >= 0 && ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  if (!synced) throw EStoreError("cannot write the backup " + file.string() + " through");
  std::error_code renamed;
  // The rename replaces any existing file under the target name in one step.
  std::filesystem::rename(partial, file, renamed);
  if (renamed) {
    throw EStoreError("cannot rename the backup to " + file.string() + ": " + renamed.message());
  }
  // Only after a successful rename does the cleanup keep the file, which now has the target's
  // name.
  cleanup.keep = true;
}

}  // namespace tarnix::service
