#pragma once
// TServiceStore: what tarnix-service keeps: the accounts, Messenger sessions,
// nodes, failed-login counts and the nonces of the challenge login. Two
// stores answer the same calls over the same tables (StoreSchema.h): a SQLite
// file (the default) and a PostgreSQL database, which several service
// processes may share so that they answer as one service.
//
// Threads: every call from any thread; each store guards its own connections.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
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

// The answer of FindAllUnlessBlocked.
struct TGuardedAccounts {
  int64_t blockedFor = 0;  // as LoginBlockedFor; when above 0, accounts is empty
  std::vector<TAccount> accounts;
};

class TServiceStore {
 public:
  virtual ~TServiceStore() = default;

  virtual std::optional<TAccount> Find(const std::string& name) = 0;
  // Several accounts in one pass, in the order of names; unknown names are left out.
  virtual std::vector<TAccount> FindAll(const std::vector<std::string>& names) = 0;
  // Adds the account, logged out, unless the name exists; true when added.
  virtual bool Create(const std::string& name, const std::string& pass) = 0;
  virtual void SetLogin(const std::string& name, const std::string& addr, int port, int ver) = 0;
  virtual void SetLogout(const std::string& name) = 0;
  // Removes the account, its sessions and the nodes it owns; false when there was none.
  virtual bool Remove(const std::string& name) = 0;

  // Failed logins, counted per subject ("name:" or "addr:" + a key) in windows
  // of windowSeconds that open with a subject's first failure; wall-clock
  // seconds, so that a restart keeps them.
  // Seconds until every one of subjects may try again (0: none is blocked).
  virtual int64_t LoginBlockedFor(const std::vector<std::string>& subjects, int64_t now,
                                  int64_t windowSeconds, int maxFailures) = 0;
  virtual void RecordLoginFailure(const std::vector<std::string>& subjects, int64_t now,
                                  int64_t windowSeconds) = 0;
  virtual void ClearLoginFailures(const std::string& subject) = 0;
  // LoginBlockedFor(subjects, ...) and, unless blocked, FindAll(names): the
  // look-up's whole read, which a store may answer in one round trip.
  // maxFailures 0: nothing is blocked.
  virtual TGuardedAccounts FindAllUnlessBlocked(const std::vector<std::string>& subjects,
                                                int64_t now, int64_t windowSeconds, int maxFailures,
                                                const std::vector<std::string>& names);

  // Nonces of the challenge login, each for one name. Putting one drops the
  // nonces older than lifetimeSeconds and, beyond capacity, the oldest.
  virtual void PutNonce(const std::string& nonce, const std::string& name, int64_t now,
                        int64_t lifetimeSeconds, size_t capacity) = 0;
  // Removes the nonce; true when it was there, for name, issued at most
  // lifetimeSeconds before now and not after it.
  virtual bool TakeNonce(const std::string& nonce, const std::string& name, int64_t now,
                         int64_t lifetimeSeconds) = 0;
  virtual size_t NonceCount() = 0;

  virtual void PutSession(const std::string& session, const std::string& name) = 0;
  virtual std::optional<std::string> SessionOwner(const std::string& session) = 0;

  // Registers (or refreshes) a node; the table keeps at most maxNodes, dropping the oldest.
  virtual void PutNode(const TNode& node, size_t maxNodes) = 0;
  virtual void DeleteNode(const std::string& hash) = 0;
  virtual std::optional<TNode> FindNode(const std::string& hash) = 0;
  virtual std::vector<TNode> Nodes(size_t limit) = 0;

  // Whether the database answers a read of the accounts.
  virtual bool Ping() = 0;
  // All accounts and the ones logged in.
  virtual std::pair<int64_t, int64_t> CountAccounts() = 0;
  // Leaves the data in a state that needs no recovery at the next start
  // (SQLite: moves the write-ahead log into the file).
  virtual void Checkpoint() = 0;
  // A consistent copy of the whole database in file, readable by its owner
  // only. Raises EStoreError (also where the store cannot make one).
  virtual void BackupTo(const std::filesystem::path& file) = 0;
};

// Whether db names a PostgreSQL database ("postgresql://..." or "postgres://...").
bool IsPostgresLocation(const std::string& db);

// The store of db: a PostgreSQL connection URI or a SQLite file (created
// when missing). connections: how many calls PostgreSQL serves at once (one
// per worker thread). Raises EStoreError.
std::unique_ptr<TServiceStore> OpenServiceStore(const std::string& db, size_t connections = 4);

}  // namespace tarnix::service
