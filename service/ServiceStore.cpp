#include "service/ServiceStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarnix::service {
namespace {

constexpr const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS accounts (
  name TEXT PRIMARY KEY NOT NULL,
  pass TEXT NOT NULL,
  addr TEXT NOT NULL DEFAULT '',
  port INTEGER NOT NULL DEFAULT 0,
  logined INTEGER NOT NULL DEFAULT 0,
  ver INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS sessions (
  session TEXT PRIMARY KEY NOT NULL,
  name TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS nodes (
  hash TEXT PRIMARY KEY NOT NULL,
  addr TEXT NOT NULL,
  port INTEGER NOT NULL,
  ver INTEGER NOT NULL,
  seq INTEGER NOT NULL
);
)SQL";

// Creates the file for its owner alone before SQLite opens it, so that the
// passwords are never readable by others, not even for a moment; SQLite gives
// its journal files the mode of the database file.
void CreateOwnerOnly(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    return;
  }
  if (errno != EEXIST) {
    throw EStoreError("cannot create the database " + file.string() + ": " + std::strerror(errno));
  }
}

std::string Column(sqlite3_stmt* stmt, int index) {
  const unsigned char* text = sqlite3_column_text(stmt, index);
  return text != nullptr ? std::string(reinterpret_cast<const char*>(text),
                                       static_cast<size_t>(sqlite3_column_bytes(stmt, index)))
                         : std::string();
}

void Bind(sqlite3_stmt* stmt, int index, const std::string& text) {
  sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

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

TServiceStore::TServiceStore(const std::filesystem::path& file) {
  CreateOwnerOnly(file);
  sqlite3* db = nullptr;
  const int opened =
      sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
  db_.reset(db);
  if (opened != SQLITE_OK) Fail("cannot open the database " + file.string());
  sqlite3_busy_timeout(db, 5000);
  Execute("PRAGMA journal_mode=WAL;");
  Execute("PRAGMA synchronous=NORMAL;");
  Execute(kSchema);
}

TServiceStore::~TServiceStore() = default;

void TServiceStore::Fail(const std::string& what) const {
  throw EStoreError(what + ": " + (db_ ? sqlite3_errmsg(db_.get()) : "out of memory"));
}

void TServiceStore::Execute(const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db_.get(), sql, nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string text = error != nullptr ? error : "unknown error";
    sqlite3_free(error);
    throw EStoreError(std::string("database statement failed: ") + text);
  }
}

TServiceStore::TStatement TServiceStore::Prepare(const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_.get(), sql, -1, &stmt, nullptr) != SQLITE_OK)
    Fail("cannot prepare a statement");
  return TStatement(stmt);
}

std::optional<TAccount> TServiceStore::Find(const std::string& name) {
  std::scoped_lock lock(mutex_);
  TStatement stmt =
      Prepare("SELECT name, pass, addr, port, logined, ver FROM accounts WHERE name = ?1");
  Bind(stmt.get(), 1, name);
  const int step = sqlite3_step(stmt.get());
  if (step == SQLITE_ROW) return ReadAccount(stmt.get());
  if (step != SQLITE_DONE) Fail("cannot read the account " + name);
  return std::nullopt;
}

std::vector<TAccount> TServiceStore::FindAll(const std::vector<std::string>& names) {
  std::scoped_lock lock(mutex_);
  TStatement stmt =
      Prepare("SELECT name, pass, addr, port, logined, ver FROM accounts WHERE name = ?1");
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

bool TServiceStore::Create(const std::string& name, const std::string& pass) {
  std::scoped_lock lock(mutex_);
  TStatement stmt = Prepare("INSERT OR IGNORE INTO accounts (name, pass) VALUES (?1, ?2)");
  Bind(stmt.get(), 1, name);
  Bind(stmt.get(), 2, pass);
  if (sqlite3_step(stmt.get()) != SQLITE_DONE) Fail("cannot create the account " + name);
  return sqlite3_changes(db_.get()) > 0;
}

void TServiceStore::SetLogin(const std::string& name, const std::string& addr, int port, int ver) {
  std::scoped_lock lock(mutex_);
  TStatement stmt =
      Prepare("UPDATE accounts SET addr = ?2, port = ?3, logined = 1, ver = ?4 WHERE name = ?1");
  Bind(stmt.get(), 1, name);
  Bind(stmt.get(), 2, addr);
  sqlite3_bind_int(stmt.get(), 3, port);
  sqlite3_bind_int(stmt.get(), 4, ver);
  if (sqlite3_step(stmt.get()) != SQLITE_DONE) Fail("cannot record the login of " + name);
}

void TServiceStore::SetLogout(const std::string& name) {
  std::scoped_lock lock(mutex_);
  TStatement stmt = Prepare("UPDATE accounts SET logined = 0 WHERE name = ?1");
  Bind(stmt.get(), 1, name);
  if (sqlite3_step(stmt.get()) != SQLITE_DONE) Fail("cannot record the logout of " + name);
}

void TServiceStore::PutSession(const std::string& session, const std::string& name) {
  std::scoped_lock lock(mutex_);
  TStatement stmt = Prepare("INSERT OR REPLACE INTO sessions (session, name) VALUES (?1, ?2)");
  Bind(stmt.get(), 1, session);
  Bind(stmt.get(), 2, name);
  if (sqlite3_step(stmt.get()) != SQLITE_DONE) Fail("cannot store the session of " + name);
}

std::optional<std::string> TServiceStore::SessionOwner(const std::string& session) {
  std::scoped_lock lock(mutex_);
  TStatement stmt = Prepare("SELECT name FROM sessions WHERE session = ?1");
  Bind(stmt.get(), 1, session);
  const int step = sqlite3_step(stmt.get());
  if (step == SQLITE_ROW) return Column(stmt.get(), 0);
  if (step != SQLITE_DONE) Fail("cannot read a session");
  return std::nullopt;
}

void TServiceStore::PutNode(const TNode& node, size_t maxNodes) {
  std::scoped_lock lock(mutex_);
  TStatement put = Prepare(
      "INSERT OR REPLACE INTO nodes (hash, addr, port, ver, seq) "
      "VALUES (?1, ?2, ?3, ?4, (SELECT COALESCE(MAX(seq), 0) + 1 FROM nodes))");
  Bind(put.get(), 1, node.hash);
  Bind(put.get(), 2, node.addr);
  sqlite3_bind_int(put.get(), 3, node.port);
  sqlite3_bind_int(put.get(), 4, node.ver);
  if (sqlite3_step(put.get()) != SQLITE_DONE) Fail("cannot register a node");
  TStatement trim = Prepare(
      "DELETE FROM nodes WHERE seq NOT IN (SELECT seq FROM nodes ORDER BY seq DESC LIMIT ?1)");
  sqlite3_bind_int64(trim.get(), 1, static_cast<sqlite3_int64>(maxNodes));
  if (sqlite3_step(trim.get()) != SQLITE_DONE) Fail("cannot trim the nodes");
}

void TServiceStore::DeleteNode(const std::string& hash) {
  std::scoped_lock lock(mutex_);
  TStatement stmt = Prepare("DELETE FROM nodes WHERE hash = ?1");
  Bind(stmt.get(), 1, hash);
  if (sqlite3_step(stmt.get()) != SQLITE_DONE) Fail("cannot remove a node");
}

std::vector<TNode> TServiceStore::Nodes(size_t limit) {
  std::scoped_lock lock(mutex_);
  TStatement stmt = Prepare("SELECT hash, addr, port, ver FROM nodes ORDER BY seq DESC LIMIT ?1");
  sqlite3_bind_int64(stmt.get(), 1, static_cast<sqlite3_int64>(limit));
  std::vector<TNode> nodes;
  int step = SQLITE_ROW;
  while ((step = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    nodes.push_back({Column(stmt.get(), 0), Column(stmt.get(), 1),
                     sqlite3_column_int(stmt.get(), 2), sqlite3_column_int(stmt.get(), 3)});
  }
  if (step != SQLITE_DONE) Fail("cannot list the nodes");
  return nodes;
}

bool TServiceStore::Ping() {
  std::scoped_lock lock(mutex_);
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db_.get(), "SELECT 1 FROM accounts LIMIT 1", -1, &raw, nullptr) !=
      SQLITE_OK)
    return false;
  const TStatement stmt(raw);
  const int step = sqlite3_step(stmt.get());
  return step == SQLITE_ROW || step == SQLITE_DONE;
}

std::pair<int64_t, int64_t> TServiceStore::CountAccounts() {
  std::scoped_lock lock(mutex_);
  TStatement stmt = Prepare("SELECT COUNT(*), COALESCE(SUM(logined != 0), 0) FROM accounts");
  if (sqlite3_step(stmt.get()) != SQLITE_ROW) Fail("cannot count the accounts");
  return {sqlite3_column_int64(stmt.get(), 0), sqlite3_column_int64(stmt.get(), 1)};
}

void TServiceStore::Checkpoint() {
  std::scoped_lock lock(mutex_);
  Execute("PRAGMA wal_checkpoint(TRUNCATE);");
}

}  // namespace tarnix::service
