#pragma once
// TServiceStore: the accounts, Messenger sessions and nodes of tarnix-service
// in one SQLite database file. The file is created on first open, readable and
// writable by its owner only (it holds the passwords that the protocol's
// digests are computed over). Every statement is a prepared one.
//
// Threads: one connection shared by the server's worker threads; mutex_
// serialises every use of it.
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarnix::service {

struct TAccount {
  std::string name;
  std::string pass;
  std::string addr;  // where the last login came from
  int port = 0;      // the port the last login sent
  bool logined = false;
  int ver = 0;
};

struct TNode {
  std::string hash;
  std::string addr;  // where the registration came from
  int port = 0;
  int ver = 0;
  std::string owner;  // the account that registered it; empty: its address owns it
};

class EStoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TServiceStore {
 public:
  // Opens (creating when missing) the database file; raises EStoreError.
  explicit TServiceStore(const std::filesystem::path& file);
  ~TServiceStore();
  TServiceStore(const TServiceStore&) = delete;
  TServiceStore& operator=(const TServiceStore&) = delete;

  std::optional<TAccount> Find(const std::string& name);
  // Several accounts in one pass, in the order of names; unknown names are left out.
  std::vector<TAccount> FindAll(const std::vector<std::string>& names);
  // Adds the account, logged out, unless the name exists; true when added.
  bool Create(const std::string& name, const std::string& pass);
  void SetLogin(const std::string& name, const std::string& addr, int port, int ver);
  void SetLogout(const std::string& name);
  // Removes the account, its sessions and the nodes it owns; false when there was none.
  bool Remove(const std::string& name);

  // Failed logins, counted per subject ("name:" or "addr:" + a key) in windows
  // of windowSeconds that open with a subject's first failure; wall-clock
  // seconds, so that a restart keeps them.
  // Seconds until every one of subjects may try again (0: none is blocked).
  int64_t LoginBlockedFor(const std::vector<std::string>& subjects, int64_t now,
                          int64_t windowSeconds, int maxFailures);
  void RecordLoginFailure(const std::vector<std::string>& subjects, int64_t now,
                          int64_t windowSeconds);
  void ClearLoginFailures(const std::string& subject);

  void PutSession(const std::string& session, const std::string& name);
  std::optional<std::string> SessionOwner(const std::string& session);

  // Registers (or refreshes) a node; the table keeps at most maxNodes, dropping the oldest.
  void PutNode(const TNode& node, size_t maxNodes);
  void DeleteNode(const std::string& hash);
  std::optional<TNode> FindNode(const std::string& hash);
  std::vector<TNode> Nodes(size_t limit);

  // Whether the database answers a read of the accounts.
  bool Ping();
  // All accounts and the ones logged in.
  std::pair<int64_t, int64_t> CountAccounts();
  // Moves the write-ahead log into the database file and empties it.
  void Checkpoint();
  // A consistent copy of the whole database in file, made with SQLite's online
  // backup while other processes may write; written beside file and renamed
  // over it, readable by its owner only. Raises EStoreError.
  void BackupTo(const std::filesystem::path& file);

 private:
  struct TDbDeleter {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  struct TStmtDeleter {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
  };
  using TStatement = std::unique_ptr<sqlite3_stmt, TStmtDeleter>;

  void Execute(const char* sql);
  void AddColumnIfMissing(const char* table, const char* column, const char* declaration);
  TStatement Prepare(const char* sql);
  [[noreturn]] void Fail(const std::string& what) const;

  std::mutex mutex_;
  std::unique_ptr<sqlite3, TDbDeleter> db_;  // guarded by mutex_
};

}  // namespace tarnix::service
