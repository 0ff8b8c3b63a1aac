/*
 * Holds what both stores share: telling a PostgreSQL URI from a SQLite path, a default
 * FindAllUnlessBlocked made of two separate calls, and OpenServiceStore, which picks the store by
 * that test.
 */
#include "service/ServiceStore.h"

#include "service/PostgresServiceStore.h"
#include "service/SqliteServiceStore.h"

namespace tarnix::service {

bool IsPostgresLocation(const std::string& db) {
  // rfind from position 0 tests only the prefix, and the match is case-sensitive.
  return db.rfind("postgresql://", 0) == 0 || db.rfind("postgres://", 0) == 0;
}

TGuardedAccounts TServiceStore::FindAllUnlessBlocked(const std::vector<std::string>& subjects,
                                                     int64_t now, int64_t windowSeconds,
                                                     int maxFailures,
                                                     const std::vector<std::string>& names) {
  TGuardedAccounts answer;
  if (maxFailures > 0) {
    answer.blockedFor = LoginBlockedFor(subjects, now, windowSeconds, maxFailures);
  }
  // With maxFailures 0 blockedFor stays 0, so the accounts are always read.
  if (answer.blockedFor <= 0) answer.accounts = FindAll(names);
  return answer;
}

std::unique_ptr<TServiceStore> OpenServiceStore(const std::string& db, size_t connections) {
  if (IsPostgresLocation(db)) return std::make_unique<TPostgresServiceStore>(db, connections);
  // Anything that is not a PostgreSQL URI is taken as a SQLite file path, and connections is not
  // used.
  return std::make_unique<TSqliteServiceStore>(db);
}

}  // namespace tarnix::service
