/*
 * Keeps the service's accounts, failed-login counts, nonces, sessions and nodes in PostgreSQL
 * through a pool of TPgConnection objects. The constructor opens the first connection, migrates
 * the schema in a transaction under an advisory lock, prepares the statement list and parks the
 * connection idle. Further connections are opened and prepared by Acquire on demand, up to
 * maxConnections_. Each store method holds a TLease for its length, runs prepared statements by
 * name and decodes binary columns with helpers such as ReadAccount and ReadNode. Release keeps a
 * healthy connection, drops a broken one and wakes one waiter.
 */
#include "service/PostgresServiceStore.h"

#include <algorithm>
#include <map>
#include <utility>

#include "service/PgConnection.h"
#include "service/StoreSchema.h"

namespace tarnix::service {
namespace {

// The same pg_type OIDs as in PgConnection.cpp, used here as the declared parameter types of the
// prepared statements.
constexpr Oid kBytea = 17;
constexpr Oid kInt8 = 20;
constexpr Oid kByteaArray = 1001;

// Held for the length of a migration, so that two processes starting on one
// database never both create the tables.
constexpr const char* kMigrationLock = "SELECT pg_advisory_xact_lock(7061626)";
// Held while a node is put, so that its order number is the next one.
constexpr const char* kNodesLock = "SELECT pg_advisory_xact_lock(7061627)";

const std::vector<TPgStatement>& Statements() {
  // A function-local static, built once even when two threads connect together, and shared by
  // every connection; each types list must match its $n placeholders in count and order, since Run
  // sends no types of its own.
  static const std::vector<TPgStatement> statements = {
      {"find",
       "SELECT name, pass, addr, port, logined, ver FROM accounts WHERE name = $1",
       {kBytea}},
      {"find_many",
       "SELECT name, pass, addr, port, logined, ver FROM accounts WHERE name = ANY($1)",
       {kByteaArray}},
      {"create",
       "INSERT INTO accounts (name, pass) VALUES ($1, $2) ON CONFLICT DO NOTHING",
       {kBytea, kBytea}},
      {"set_login",
       "UPDATE accounts SET addr = $2, port = $3, logined = 1, ver = $4 WHERE name = $1",
       {kBytea, kBytea, kInt8, kInt8}},
      {"set_logout", "UPDATE accounts SET logined = 0 WHERE name = $1", {kBytea}},
      // One statement: the account and what belongs to it go together.
      {"remove",
       "WITH gone AS (DELETE FROM accounts WHERE name = $1 RETURNING name), "
       "s AS (DELETE FROM sessions WHERE name = $1), "
       "n AS (DELETE FROM nodes WHERE owner = $1), "
       "f AS (DELETE FROM login_failures WHERE subject = $2) "
       "SELECT COUNT(*) FROM gone",
       {kBytea, kBytea}},
      // Two accounts (kind 0) and two failure counts (kind 1) in one answer.
      // Equalities, not "= ANY": each is one look-up in a primary key, and
      // the plan stays the same whatever the values (NULL finds nothing).
      {"guarded_find",
       "SELECT 0, name, pass, addr, port, logined, ver FROM accounts WHERE name = $1 "
       "UNION ALL SELECT 0, name, pass, addr, port, logined, ver FROM accounts "
       "WHERE name = $2 "
       "UNION ALL SELECT 1, subject, ''::bytea, ''::bytea, failures, since, 0 "
       "FROM login_failures WHERE subject = $3 "
       "UNION ALL SELECT 1, subject, ''::bytea, ''::bytea, failures, since, 0 "
       "FROM login_failures WHERE subject = $4",
       {kBytea, kBytea, kBytea, kBytea}},
      {"blocked",
       "SELECT failures, since FROM login_failures WHERE subject = ANY($1)",
       {kByteaArray}},
      // A failure after the window opens a new one.
      {"fail",
       "INSERT INTO login_failures AS f (subject, failures, since) "
       "SELECT s, 1, $2 FROM unnest($1::bytea[]) AS s "
       "ON CONFLICT (subject) DO UPDATE SET "
       "failures = CASE WHEN f.since + $3 <= $2 OR f.since > $2 THEN 1 ELSE f.failures + 1 END, "
       "since = CASE WHEN f.since + $3 <= $2 OR f.since > $2 THEN $2 ELSE f.since END",
       {kByteaArray, kInt8, kInt8}},
      {"sweep_failures",
       "DELETE FROM login_failures WHERE since < $1 OR since > $2",
       {kInt8, kInt8}},
      {"clear_failures", "DELETE FROM login_failures WHERE subject = $1", {kBytea}},
      // The expired nonces and the oldest beyond capacity go in the same
      // statement; it reads the table as it was before the new one.
      {"put_nonce",
       "WITH top AS (SELECT COALESCE(MAX(seq), 0) + 1 AS seq FROM nonces), "
       "old AS (DELETE FROM nonces WHERE issued <= $3 - $4 "
       "OR seq <= (SELECT seq FROM top) - $5) "
       "INSERT INTO nonces (nonce, name, issued, seq) SELECT $1, $2, $3, seq FROM top "
       "ON CONFLICT (nonce) DO NOTHING",
       {kBytea, kBytea, kInt8, kInt8, kInt8}},
      {"take_nonce", "DELETE FROM nonces WHERE nonce = $1 RETURNING name, issued", {kBytea}},
      {"count_nonces", "SELECT COUNT(*) FROM nonces", {}},
      {"put_session",
       "INSERT INTO sessions (session, name) VALUES ($1, $2) "
       "ON CONFLICT (session) DO UPDATE SET name = EXCLUDED.name",
       {kBytea, kBytea}},
      {"session_owner", "SELECT name FROM sessions WHERE session = $1", {kBytea}},
      {"put_node",
       "INSERT INTO nodes (hash, addr, port, ver, owner, seq) "
       "SELECT $1, $2, $3, $4, $5, COALESCE(MAX(seq), 0) + 1 FROM nodes "
       "ON CONFLICT (hash) DO UPDATE SET addr = EXCLUDED.addr, port = EXCLUDED.port, "
       "ver = EXCLUDED.ver, owner = EXCLUDED.owner, seq = EXCLUDED.seq",
       {kBytea, kBytea, kInt8, kInt8, kBytea}},
      {"trim_nodes",
       "DELETE FROM nodes WHERE seq NOT IN (SELECT seq FROM nodes ORDER BY seq DESC LIMIT $1)",
       {kInt8}},
      {"delete_node", "DELETE FROM nodes WHERE hash = $1", {kBytea}},
      {"find_node", "SELECT hash, addr, port, ver, owner FROM nodes WHERE hash = $1", {kBytea}},
      {"nodes",
       "SELECT hash, addr, port, ver, owner FROM nodes ORDER BY seq DESC LIMIT $1",
       {kInt8}},
      {"ping", "SELECT 1 FROM accounts LIMIT 1", {}},
      {"count_accounts", "SELECT COUNT(*), COUNT(*) FILTER (WHERE logined <> 0) FROM accounts", {}},
  };
  return statements;
}

// An account from the columns from `first` on.
TAccount ReadAccount(const TPgResult& result, int row, int first = 0) {
  // The six columns must come in the order of the SELECT lists of find, find_many and
  // guarded_find; guarded_find puts a kind column before them, hence first = 1 there.
  TAccount account;
  account.name = result.Bytes(row, first);
  account.pass = result.Bytes(row, first + 1);
  account.addr = result.Bytes(row, first + 2);
  account.port = static_cast<int>(result.Int(row, first + 3));
  account.logined = result.Int(row, first + 4) != 0;
  account.ver = static_cast<int>(result.Int(row, first + 5));
  return account;
}

// Seconds a subject with these failures since then still waits (0: none).
int64_t WaitOf(int64_t failures, int64_t since, int64_t now, int64_t windowSeconds,
               int maxFailures) {
  // A clock set back must not block for longer than one window.
  const int64_t left = std::min(since + windowSeconds - now, windowSeconds);
  // Window 300, max 5, five failures since 1000, now 1100: left = min(200, 300) = 200. A since of
  // 5000 would give 4200 and is capped at 300. Fewer failures than the max, or a window already
  // past, give 0.
  return failures >= maxFailures && left > 0 ? left : 0;
}

// The accounts found, in the order of names (a name asked twice comes twice).
std::vector<TAccount> InOrder(const std::map<std::string, TAccount>& found,
                              const std::vector<std::string>& names) {
  // Looks each requested name up in the map, so the order follows names and an absent name is
  // skipped.
  std::vector<TAccount> accounts;
  for (const std::string& name : names) {
    const auto it = found.find(name);
    if (it != found.end()) accounts.push_back(it->second);
  }
  return accounts;
}

TNode ReadNode(const TPgResult& result, int row) {
  // The column order of find_node and nodes: hash, addr, port, ver, owner.
  return TNode{result.Bytes(row, 0), result.Bytes(row, 1), static_cast<int>(result.Int(row, 2)),
               static_cast<int>(result.Int(row, 3)), result.Bytes(row, 4)};
}

// The migration on one connection, inside its transaction.
class TPgSchemaTarget final : public ISchemaTarget {
 public:
  // Holds a reference only; the caller keeps the connection open and inside its migration
  // transaction while this target is used.
  explicit TPgSchemaTarget(TPgConnection& connection) : connection_(connection) {}
  int SchemaVersion() override {
    // Creates the table on a first run so the read below finds it; an empty table reads as 0
    // through COALESCE, and the int8 cast gives the width Int decodes.
    connection_.Execute("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)",
                        "cannot make the schema version table");
    return static_cast<int>(connection_
                                .Query("SELECT COALESCE(MAX(version), 0)::int8 FROM schema_version",
                                       {}, "cannot read the schema version")
                                .Int(0, 0));
  }
  void SetSchemaVersion(int version) override {
    // Delete then insert leaves exactly one row, both inside the caller's migration transaction.
    connection_.Execute("DELETE FROM schema_version", "cannot record the schema version");
    connection_.Query("INSERT INTO schema_version (version) VALUES ($1)", {TPgParam::Int(version)},
                      "cannot record the schema version");
  }
  bool HasColumn(std::string_view table, std::string_view column) override {
    // Names go as BYTEA and are converted with convert_from, keeping every parameter binary; only
    // the current schema is searched, so a same-named table elsewhere does not count.
    return connection_
               .Query(
                   "SELECT 1 FROM information_schema.columns WHERE table_schema = "
                   "current_schema() AND table_name = convert_from($1, 'UTF8') AND "
                   "column_name = convert_from($2, 'UTF8')",
                   {TPgParam::Bytes(table), TPgParam::Bytes(column)},
                   "cannot read the columns of " + std::string(table))
               .Rows() > 0;
  }
  void ExecuteSchema(const std::string& statements) override {
    // PQexec accepts several semicolon-separated statements in one string, as a schema script may
    // hold.
    connection_.Execute(statements, "cannot bring the tables up to date");
  }
  // Tells the migration which column type holds byte strings, matching the BYTEA parameters used
  // throughout.
  std::string_view BytesType() const override { return "BYTEA"; }

 private:
  TPgConnection& connection_;
};

}  // namespace

// A connection taken from the pool; it goes back when the lease ends, unless it broke.
class TPostgresServiceStore::TLease {
 public:
  // Acquire may block until a connection is free, and may throw; then no lease exists and the
  // destructor does not run.
  explicit TLease(TPostgresServiceStore& store) : store_(store), connection_(store.Acquire()) {}
  // Gives the connection back also when a store method throws, so a failed call keeps no pool
  // slot; Release decides whether it stays.
  ~TLease() { store_.Release(std::move(connection_)); }
  TLease(const TLease&) = delete;
  TLease& operator=(const TLease&) = delete;
  TPgConnection* operator->() const { return connection_.get(); }
  TPgConnection& operator*() const { return *connection_; }

 private:
  TPostgresServiceStore& store_;
  std::unique_ptr<TPgConnection> connection_;
};

// A connection count of 0 is raised to 1.
TPostgresServiceStore::TPostgresServiceStore(std::string uri, size_t connections)
    : uri_(std::move(uri)), maxConnections_(std::max<size_t>(connections, 1)) {
  // Opened directly rather than through Acquire, and counted by setting open_ to 1 at the end.
  auto first = std::make_unique<TPgConnection>(uri_);
  first->Execute("BEGIN", "cannot start the migration");
  // The advisory lock is transaction-scoped, so COMMIT releases it; a second process starting at
  // the same time waits in this statement until the first commits.
  first->Execute(kMigrationLock, "cannot lock the tables for the migration");
  TPgSchemaTarget target(*first);
  // Every statement the migration runs on target lands in this transaction.
  Migrate(target);
  first->Execute("COMMIT", "cannot finish the migration");
  // Prepared only after COMMIT, so the statements are parsed against the migrated tables.
  first->Prepare(Statements());
  // Keeps the rule that idle_ and open_ change only under poolMutex_.
  std::scoped_lock lock(poolMutex_);
  idle_.push_back(std::move(first));
  open_ = 1;
}

TPostgresServiceStore::~TPostgresServiceStore() = default;

std::unique_ptr<TPgConnection> TPostgresServiceStore::Connect() const {
  // Each new connection prepares the whole list, since prepared statements belong to one session.
  auto connection = std::make_unique<TPgConnection>(uri_);
  connection->Prepare(Statements());
  return connection;
}

std::unique_ptr<TPgConnection> TPostgresServiceStore::Acquire() {
  {
    std::unique_lock lock(poolMutex_);
    // Waits until a connection is idle or fewer than maxConnections_ are open; with a maximum of 4
    // and all 4 leased, callers block until a Release notifies.
    poolFree_.wait(lock, [this] { return !idle_.empty() || open_ < maxConnections_; });
    if (!idle_.empty()) {
      std::unique_ptr<TPgConnection> connection = std::move(idle_.back());
      idle_.pop_back();
      return connection;
    }
    // Reserves the slot before unlocking, so concurrent callers cannot together open more than the
    // maximum.
    ++open_;
  }
  // Connecting takes a while: outside the lock, and the slot is given back on failure.
  try {
    return Connect();
  } catch (...) {
    // A null connection takes Release's else branch, which frees the reserved slot and wakes a
    // waiter; the connect error then goes on to the caller.
    Release(nullptr);
    throw;
  }
}

// Called from ~TLease and from a failed Acquire. A null or unhealthy connection is destroyed with
// the argument and its slot freed; either way one waiter is woken, since an idle connection and a
// free slot both satisfy Acquire's condition.
void TPostgresServiceStore::Release(std::unique_ptr<TPgConnection> connection) {
  {
    std::scoped_lock lock(poolMutex_);
    if (connection && connection->Healthy()) {
      idle_.push_back(std::move(connection));
    } else {
      --open_;
    }
  }
  // Notifies after unlocking, so the woken thread need not wait for the mutex.
  poolFree_.notify_one();
}

std::optional<TAccount> TPostgresServiceStore::Find(const std::string& name) {
  TLease db(*this);
  const TPgResult result =
      db->Run("find", {TPgParam::Bytes(name)}, "cannot read the account " + name);
  // Zero rows means no such name; only the first row is read.
  if (result.Rows() == 0) return std::nullopt;
  return ReadAccount(result, 0);
}

std::vector<TAccount> TPostgresServiceStore::FindAll(const std::vector<std::string>& names) {
  // An empty list returns without taking a lease or a round trip.
  if (names.empty()) return {};
  TLease db(*this);
  const TPgResult result =
      db->Run("find_many", {TPgParam::BytesArray(names)}, "cannot read the accounts");
  // Collected in a map so InOrder can return the callers' order and repeat a name asked twice,
  // while ANY matches each stored row once.
  std::map<std::string, TAccount> found;
  for (int row = 0; row < result.Rows(); ++row) {
    TAccount account = ReadAccount(result, row);
    found.emplace(account.name, std::move(account));
  }
  return InOrder(found, names);
}

bool TPostgresServiceStore::Create(const std::string& name, const std::string& pass) {
  TLease db(*this);
  // ON CONFLICT DO NOTHING leaves a conflicting row untouched and reports 0 rows, so false means
  // the account was not made.
  return db->Run("create", {TPgParam::Bytes(name), TPgParam::Bytes(pass)},
                 "cannot create the account " + name)
             .Affected() > 0;
}

void TPostgresServiceStore::SetLogin(const std::string& name, const std::string& addr, int port,
                                     int ver) {
  TLease db(*this);
  // A name that does not exist updates nothing and raises no error; the affected count is not
  // read.
  db->Run("set_login",
          {TPgParam::Bytes(name), TPgParam::Bytes(addr), TPgParam::Int(port), TPgParam::Int(ver)},
          "cannot record the login of " + name);
}

void TPostgresServiceStore::SetLogout(const std::string& name) {
  TLease db(*this);
  db->Run("set_logout", {TPgParam::Bytes(name)}, "cannot record the logout of " + name);
}

bool TPostgresServiceStore::Remove(const std::string& name) {
  TLease db(*this);
  // One statement deletes the account, its sessions, its nodes and the failure row kept under the
  // subject "name:" + name; the result rests only on the count of deleted accounts, while the
  // other deletes run either way.
  return db->Run("remove", {TPgParam::Bytes(name), TPgParam::Bytes("name:" + name)},
                 "cannot remove the account " + name)
             .Int(0, 0) > 0;
}

int64_t TPostgresServiceStore::LoginBlockedFor(const std::vector<std::string>& subjects,
                                               int64_t now, int64_t windowSeconds,
                                               int maxFailures) {
  // Two subjects (a name and an address) take the look-up's fixed statement.
  if (subjects.size() <= 2 && maxFailures > 0) {
    // Reuses guarded_find with no names, so only failure rows come back; a maxFailures of 0 or
    // less stays off this path because FindAllUnlessBlocked then does not look the subjects up.
    return FindAllUnlessBlocked(subjects, now, windowSeconds, maxFailures, {}).blockedFor;
  }
  TLease db(*this);
  const TPgResult result =
      db->Run("blocked", {TPgParam::BytesArray(subjects)}, "cannot read the failed logins");
  // The longest wait among the subjects wins; a subject without a row adds nothing.
  int64_t wait = 0;
  for (int row = 0; row < result.Rows(); ++row) {
    wait = std::max(
        wait, WaitOf(result.Int(row, 0), result.Int(row, 1), now, windowSeconds, maxFailures));
  }
  return wait;
}

TGuardedAccounts TPostgresServiceStore::FindAllUnlessBlocked(
    const std::vector<std::string>& subjects, int64_t now, int64_t windowSeconds, int maxFailures,
    const std::vector<std::string>& names) {
  constexpr size_t kPlaces = 2;
  // guarded_find has two places for names and two for subjects; longer lists go to the base
  // class's general version.
  if (names.size() > kPlaces || subjects.size() > kPlaces) {
    return TServiceStore::FindAllUnlessBlocked(subjects, now, windowSeconds, maxFailures, names);
  }
  std::vector<TPgParam> params;
  const auto place = [&params](const std::vector<std::string>& values, size_t at) {
    // An unused place gets a NULL BYTEA, which matches no row, so the four-parameter statement
    // serves zero, one or two values.
    params.push_back(at < values.size() ? TPgParam::Bytes(values[at]) : TPgParam::Null(kBytea));
  };
  // A name asked twice is read once.
  const bool twice = names.size() == 2 && names[0] == names[1];
  place(names, 0);
  // InOrder still returns the one account twice for the repeated name.
  place(twice ? std::vector<std::string>{} : names, 1);
  // With maxFailures 0 or less the subjects are not looked up, so no failure row can block.
  const std::vector<std::string> counted = maxFailures > 0 ? subjects : std::vector<std::string>{};
  place(counted, 0);
  place(counted, 1);
  TLease db(*this);
  const TPgResult result = db->Run("guarded_find", params, "cannot read the accounts");
  TGuardedAccounts answer;
  std::map<std::string, TAccount> found;
  for (int row = 0; row < result.Rows(); ++row) {
    // Kind 1 rows carry failures in column 4 and since in column 5, where account rows have port
    // and logined.
    if (result.Int(row, 0) == 1) {
      answer.blockedFor = std::max(answer.blockedFor, WaitOf(result.Int(row, 4), result.Int(row, 5),
                                                             now, windowSeconds, maxFailures));
    } else {
      // Account columns start after the kind column.
      TAccount account = ReadAccount(result, row, 1);
      found.emplace(account.name, std::move(account));
    }
  }
  // A blocked answer holds no accounts at all while the wait lasts.
  if (answer.blockedFor <= 0) answer.accounts = InOrder(found, names);
  return answer;
}

void TPostgresServiceStore::RecordLoginFailure(const std::vector<std::string>& subjects,
                                               int64_t now, int64_t windowSeconds) {
  // One row may be named once per statement.
  std::vector<std::string> distinct = subjects;
  // Sorting brings equal subjects together for unique: {a, b, a} becomes {a, b}.
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  // One lease serves both statements, each committed on its own; the sweep afterwards deletes rows
  // whose since is more than kFailureRowsKeptWindows windows before now or more than one window
  // after it.
  TLease db(*this);
  // A new subject starts at 1 since now. An existing row restarts at 1 when its window has ended
  // or its since lies ahead of now, else adds one: window 300 and since 1000, a failure at 1200
  // adds one, at 1300 restarts with since 1300.
  db->Run("fail",
          {TPgParam::BytesArray(distinct), TPgParam::Int(now), TPgParam::Int(windowSeconds)},
          "cannot count a failed login");
  // Many addresses may fail once each: the rows of past windows go.
  db->Run("sweep_failures",
          {TPgParam::Int(now - kFailureRowsKeptWindows * windowSeconds),
           TPgParam::Int(now + windowSeconds)},
          "cannot sweep the failed logins");
}

void TPostgresServiceStore::ClearLoginFailures(const std::string& subject) {
  // Deleting the subject's row ends any wait on it at once.
  TLease db(*this);
  db->Run("clear_failures", {TPgParam::Bytes(subject)},
          "cannot clear the failed logins of " + subject);
}

void TPostgresServiceStore::PutNonce(const std::string& nonce, const std::string& name, int64_t now,
                                     int64_t lifetimeSeconds, size_t capacity) {
  TLease db(*this);
  // The new nonce gets one more than the highest seq; the same statement deletes nonces issued at
  // or before now - lifetime and those capacity or more below the new seq. Capacity 3, highest seq
  // 10: the new one gets 11, seq 8 and below go. A nonce already stored is kept as it was.
  db->Run("put_nonce",
          {TPgParam::Bytes(nonce), TPgParam::Bytes(name), TPgParam::Int(now),
           TPgParam::Int(lifetimeSeconds), TPgParam::Int(static_cast<int64_t>(capacity))},
          "cannot store a nonce for " + name);
}

bool TPostgresServiceStore::TakeNonce(const std::string& nonce, const std::string& name,
                                      int64_t now, int64_t lifetimeSeconds) {
  TLease db(*this);
  // Taken whatever the name: a nonce shown to the wrong name is spent too.
  const TPgResult result =
      db->Run("take_nonce", {TPgParam::Bytes(nonce)}, "cannot take a nonce of " + name);
  // No row: never stored, already taken, or removed by PutNonce's cleanup.
  if (result.Rows() == 0) return false;
  const int64_t issued = result.Int(0, 1);
  // Accepted only for the same name, an issue time not ahead of now and younger than the lifetime:
  // issued 1000, lifetime 60 accepts now 1000 through 1059.
  return result.Bytes(0, 0) == name && issued <= now && now - issued < lifetimeSeconds;
}

size_t TPostgresServiceStore::NonceCount() {
  TLease db(*this);
  return static_cast<size_t>(db->Run("count_nonces", {}, "cannot count the nonces").Int(0, 0));
}

void TPostgresServiceStore::PutSession(const std::string& session, const std::string& name) {
  // An existing session id is handed to the new name.
  TLease db(*this);
  db->Run("put_session", {TPgParam::Bytes(session), TPgParam::Bytes(name)},
          "cannot store the session of " + name);
}

std::optional<std::string> TPostgresServiceStore::SessionOwner(const std::string& session) {
  TLease db(*this);
  const TPgResult result =
      db->Run("session_owner", {TPgParam::Bytes(session)}, "cannot read a session");
  if (result.Rows() == 0) return std::nullopt;
  return result.Bytes(0, 0);
}

void TPostgresServiceStore::PutNode(const TNode& node, size_t maxNodes) {
  TLease db(*this);
  // An explicit transaction makes the lock, the insert and the trim commit together; the
  // transaction-scoped lock ends at COMMIT or ROLLBACK.
  db->Execute("BEGIN", "cannot register a node");
  try {
    // Serialises registrations across processes, so two puts cannot both compute the same MAX(seq)
    // + 1.
    db->Execute(kNodesLock, "cannot register a node");
    // A hash already present is overwritten and moved to the newest seq.
    db->Run("put_node",
            {TPgParam::Bytes(node.hash), TPgParam::Bytes(node.addr), TPgParam::Int(node.port),
             TPgParam::Int(node.ver), TPgParam::Bytes(node.owner)},
            "cannot register a node");
    // Keeps the maxNodes highest seq values; with maxNodes 0 the subquery is empty and every node
    // is deleted.
    db->Run("trim_nodes", {TPgParam::Int(static_cast<int64_t>(maxNodes))}, "cannot trim the nodes");
    db->Execute("COMMIT", "cannot register a node");
  } catch (...) {
    // A broken connection is dropped with the lease anyway.
    if (db->Healthy()) {
      try {
        db->Execute("ROLLBACK", "cannot undo a node's registration");
      } catch (const EStoreError&) {
      }
    }
    throw;
  }
}

void TPostgresServiceStore::DeleteNode(const std::string& hash) {
  TLease db(*this);
  // A missing hash deletes nothing and is not reported.
  db->Run("delete_node", {TPgParam::Bytes(hash)}, "cannot remove a node");
}

std::optional<TNode> TPostgresServiceStore::FindNode(const std::string& hash) {
  TLease db(*this);
  const TPgResult result = db->Run("find_node", {TPgParam::Bytes(hash)}, "cannot read a node");
  if (result.Rows() == 0) return std::nullopt;
  return ReadNode(result, 0);
}

std::vector<TNode> TPostgresServiceStore::Nodes(size_t limit) {
  TLease db(*this);
  // Newest first by seq, at most limit rows, in the columns ReadNode reads.
  const TPgResult result =
      db->Run("nodes", {TPgParam::Int(static_cast<int64_t>(limit))}, "cannot list the nodes");
  std::vector<TNode> nodes;
  for (int row = 0; row < result.Rows(); ++row) nodes.push_back(ReadNode(result, row));
  return nodes;
}

bool TPostgresServiceStore::Ping() {
  try {
    // Any EStoreError, a failed connect in Acquire included, reports false; the query needs the
    // accounts table too.
    TLease db(*this);
    db->Run("ping", {}, "the database does not answer");
    return true;
  } catch (const EStoreError&) {
    return false;
  }
}

std::pair<int64_t, int64_t> TPostgresServiceStore::CountAccounts() {
  TLease db(*this);
  const TPgResult result = db->Run("count_accounts", {}, "cannot count the accounts");
  // One row: all accounts and those whose logined is not 0, both COUNT values in int8.
  return {result.Int(0, 0), result.Int(0, 1)};
}

void TPostgresServiceStore::BackupTo(const std::filesystem::path& file) {
  // Always throws; the message names the file left unwritten.
  throw EStoreError(
      "--backup copies a SQLite database only; make the copy of a PostgreSQL "
      "database with pg_dump (not written: " +
      file.string() + ")");
}

}  // namespace tarnix::service
