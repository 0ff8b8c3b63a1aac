#include "service/ServiceStore.h"

#include "service/PostgresServiceStore.h"
#include "service/SqliteServiceStore.h"

namespace tarnix::service {

bool IsPostgresLocation(const std::string& db) {
  return db.rfind("postgresql://", 0) == 0 || db.rfind("postgres://", 0) == 0;
}

std::unique_ptr<TServiceStore> OpenServiceStore(const std::string& db, size_t connections) {
  if (IsPostgresLocation(db)) return std::make_unique<TPostgresServiceStore>(db, connections);
  return std::make_unique<TSqliteServiceStore>(db);
}

}  // namespace tarnix::service
