#pragma once
// TSqliteServiceStore: the store in one SQLite database file. The file is
// created on first open, readable and writable by its owner only (it holds
// the passwords that the protocol's digests are computed over). Every
// statement is a prepared one.
//
// Threads: one connection shared by the server's worker threads; mutex_
// serialises every use of it.
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <mutex>

#include "service/ServiceStore.h"
#include "service/StoreSchema.h"

namespace tarnix::service {

class TSqliteServiceStore final : public TServiceStore, private ISchemaTarget {
 public:
  // Opens (creating when missing) the database file; raises EStoreError.
  explicit TSqliteServiceStore(const std::filesystem::path& file);
  ~TSqliteServiceStore() override;
  TSqliteServiceStore(const TSqliteServiceStore&) = delete;
  TSqliteServiceStore& operator=(const TSqliteServiceStore&) = delete;

  std::optional<TAccount> Find(const std::string& name) override;
  std::vector<TAccount> FindAll(const std::vector<std::string>& names) override;
  bool Create(const std::string& name, const std::string& pass) override;
  void SetLogin(const std::string& name, const std::string& addr, int port, int ver) override;
  void SetLogout(const std::string& name) override;
  bool Remove(const std::string& name) override;

  int64_t LoginBlockedFor(const std::vector<std::string>& subjects, int64_t now,
                          int64_t windowSeconds, int maxFailures) override;
  void RecordLoginFailure(const std::vector<std::string>& subjects, int64_t now,
                          int64_t windowSeconds) override;
  void ClearLoginFailures(const std::string& subject) override;

  void PutNonce(const std::string& nonce, const std::string& name, int64_t now,
                int64_t lifetimeSeconds, size_t capacity) override;
  bool TakeNonce(const std::string& nonce, const std::string& name, int64_t now,
                 int64_t lifetimeSeconds) override;
  size_t NonceCount() override;

  void PutSession(const std::string& session, const std::string& name) override;
  std::optional<std::string> SessionOwner(const std::string& session) override;

  void PutNode(const TNode& node, size_t maxNodes) override;
  void DeleteNode(const std::string& hash) override;
  std::optional<TNode> FindNode(const std::string& hash) override;
  std::vector<TNode> Nodes(size_t limit) override;

  bool Ping() override;
  std::pair<int64_t, int64_t> CountAccounts() override;
  void Checkpoint() override;
  // Made with SQLite's online backup while other processes may write; written
  // beside file and renamed over it.
  void BackupTo(const std::filesystem::path& file) override;

 private:
  struct TDbDeleter {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  struct TStmtDeleter {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
  };
  using TStatement = std::unique_ptr<sqlite3_stmt, TStmtDeleter>;

  // ISchemaTarget, under the open's transaction.
  int SchemaVersion() override;
  void SetSchemaVersion(int version) override;
  bool HasColumn(std::string_view table, std::string_view column) override;
  void ExecuteSchema(const std::string& statements) override;
  std::string_view BytesType() const override { return "TEXT"; }

  void Execute(const char* sql);
  TStatement Prepare(const char* sql);
  void Step(sqlite3_stmt* stmt, const std::string& what);
  [[noreturn]] void Fail(const std::string& what) const;

  std::mutex mutex_;
  std::unique_ptr<sqlite3, TDbDeleter> db_;  // guarded by mutex_
};

}  // namespace tarnix::service
