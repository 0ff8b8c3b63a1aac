/*
 * Holds the ordered list of schema steps and applies them to a store through ISchemaTarget.
 * Migrate reads the recorded version and refuses a database recorded above the last step. It then
 * runs each later step in list order: statement steps have their "BYTES" words rewritten by
 * Spelled into the store's own type, and column steps add their column only when HasColumn reports
 * it absent. The new version is written once, at the end, and only if some step ran, so a store
 * already at the latest version sees no write.
 */
#include "service/StoreSchema.h"

#include <array>

#include "service/ServiceStore.h"

namespace tarnix::service {
namespace {

// Steps are never edited once released: a change is a new step. Each one is
// also safe on a database that has it already (the first versions kept no
// schema_version).
constexpr std::array<TSchemaStep, 3> kSteps = {{
    {1,
     R"SQL(
CREATE TABLE IF NOT EXISTS accounts (
  name BYTES PRIMARY KEY NOT NULL,
  pass BYTES NOT NULL,
  addr BYTES NOT NULL DEFAULT '',
  port INTEGER NOT NULL DEFAULT 0,
  logined INTEGER NOT NULL DEFAULT 0,
  ver INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS sessions (
  session BYTES PRIMARY KEY NOT NULL,
  name BYTES NOT NULL
);
CREATE TABLE IF NOT EXISTS nodes (
  hash BYTES PRIMARY KEY NOT NULL,
  addr BYTES NOT NULL,
  port INTEGER NOT NULL,
  ver INTEGER NOT NULL,
  seq BIGINT NOT NULL
);
CREATE TABLE IF NOT EXISTS login_failures (
  subject BYTES PRIMARY KEY NOT NULL,
  failures INTEGER NOT NULL,
  since BIGINT NOT NULL
);
)SQL",
     {},
     {},
     {}},
    // Nodes owned by the account that registered them.
    {2, {}, "nodes", "owner", "BYTES NOT NULL DEFAULT ''"},
    // Nonces in the database: every process of one service takes them.
    {3,
     R"SQL(
CREATE TABLE IF NOT EXISTS nonces (
  nonce BYTES PRIMARY KEY NOT NULL,
  name BYTES NOT NULL,
  issued BIGINT NOT NULL,
  seq BIGINT NOT NULL
);
CREATE INDEX IF NOT EXISTS nonces_by_seq ON nonces (seq);
CREATE INDEX IF NOT EXISTS nodes_by_seq ON nodes (seq);
)SQL",
     {},
     {},
     {}},
}};

// Copies text with each "BYTES" replaced by bytesType, scanning left to right without overlap;
// e.g. "a BYTES, b BYTES" with "BYTEA" gives "a BYTEA, b BYTEA". The match is on the bare
// substring, not on whole words, and text without it comes back unchanged.
std::string Spelled(std::string_view text, std::string_view bytesType) {
  constexpr std::string_view kBytes = "BYTES";
  std::string out;
  size_t at = 0;
  for (size_t found = text.find(kBytes); found != std::string_view::npos;
       found = text.find(kBytes, at)) {
    out.append(text.substr(at, found - at));
    out.append(bytesType);
    at = found + kBytes.size();
  }
  // Appends the tail after the last match, or the whole text when there was no match.
  out.append(text.substr(at));
  return out;
}

}  // namespace

std::span<const TSchemaStep> SchemaSteps() {
  return kSteps;
}

void Migrate(ISchemaTarget& target) {
  const int recorded = target.SchemaVersion();
  // kSteps.back() is the highest version because the steps are listed in ascending order; a
  // recorded 4 against a last step of 3 throws before anything runs.
  if (recorded > kSteps.back().version) {
    throw EStoreError("the database has tables of version " + std::to_string(recorded) +
                      ", newer than this tarnix-service knows (" +
                      std::to_string(kSteps.back().version) + ")");
  }
  int reached = recorded;
  for (const TSchemaStep& step : kSteps) {
    // With recorded 1, step 1 is skipped and only steps 2 and 3 run.
    if (step.version <= recorded) continue;
    if (!step.statements.empty()) {
      target.ExecuteSchema(Spelled(step.statements, target.BytesType()));
    } else if (!target.HasColumn(step.table, step.column)) {
      target.ExecuteSchema("ALTER TABLE " + std::string(step.table) + " ADD COLUMN " +
                           std::string(step.column) + " " +
                           Spelled(step.declaration, target.BytesType()));
    }
    // reached advances even when the column was already there, since the step's effect is in place
    // either way.
    reached = step.version;
  }
  if (reached != recorded) target.SetSchemaVersion(reached);
}

}  // namespace tarnix::service
