#pragma once
// TPostgresServiceStore: the store in a PostgreSQL database, which several
// tarnix-service processes may share: each call is one statement (or one
// transaction), so that what one process writes the next call of any other
// reads, failed-login counts and nonces included. Every statement is prepared
// on each connection; values travel as bytes (text columns are BYTEA), so a
// name that is not UTF-8 is kept as it came.
//
// Threads: a pool of up to `connections` connections, opened when first
// needed; a call waits for a free one. A connection that broke is dropped
// and the next call opens a new one.
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "service/ServiceStore.h"

namespace tarnix::service {

class TPgConnection;

class TPostgresServiceStore final : public TServiceStore {
 public:
  // uri: "postgresql://user@host:port/database?..." as libpq reads it.
  // Connects, brings the tables to this version and raises EStoreError when
  // either fails.
  TPostgresServiceStore(std::string uri, size_t connections);
  ~TPostgresServiceStore() override;
  TPostgresServiceStore(const TPostgresServiceStore&) = delete;
  TPostgresServiceStore& operator=(const TPostgresServiceStore&) = delete;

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
  // One statement for both reads.
  TGuardedAccounts FindAllUnlessBlocked(const std::vector<std::string>& subjects, int64_t now,
                                        int64_t windowSeconds, int maxFailures,
                                        const std::vector<std::string>& names) override;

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
  // Nothing to do: the server keeps its own files consistent.
  void Checkpoint() override {}
  // Refused: pg_dump makes the copy of a PostgreSQL database.
  void BackupTo(const std::filesystem::path& file) override;

 private:
  class TLease;
  std::unique_ptr<TPgConnection> Connect() const;
  std::unique_ptr<TPgConnection> Acquire();
  void Release(std::unique_ptr<TPgConnection> connection);

  const std::string uri_;
  const size_t maxConnections_;
  std::mutex poolMutex_;
  std::condition_variable poolFree_;
  std::vector<std::unique_ptr<TPgConnection>> idle_;  // guarded by poolMutex_
  size_t open_ = 0;                                   // guarded by poolMutex_; idle and leased
};

}  // namespace tarnix::service
