#pragma once
// The tables of tarnix-service and how a database of an earlier version
// reaches them: one list of numbered steps that both stores apply in order,
// each step once, recorded in schema_version. A step is either statements or
// a column added to a table. The statements spell text columns "BYTES": SQLite
// stores them as TEXT, PostgreSQL as BYTEA, since names and passwords are the
// bytes the programs sent, not always UTF-8.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tarnix::service {

// Rows of login_failures older than this many windows are swept out.
inline constexpr int64_t kFailureRowsKeptWindows = 2;

struct TSchemaStep {
  int version = 0;
  std::string_view statements;  // ";"-separated; empty for an added column
  std::string_view table;       // the added column's table, its name and declaration
  std::string_view column;
  std::string_view declaration;
};

std::span<const TSchemaStep> SchemaSteps();

// What a store does for Migrate, inside one transaction that it holds
// (PostgreSQL: with a lock that keeps a second process out meanwhile).
class ISchemaTarget {
 public:
  virtual ~ISchemaTarget() = default;
  // The version recorded (0 when none is).
  virtual int SchemaVersion() = 0;
  virtual void SetSchemaVersion(int version) = 0;
  virtual bool HasColumn(std::string_view table, std::string_view column) = 0;
  // Statements with "BYTES" already spelled for the store.
  virtual void ExecuteSchema(const std::string& statements) = 0;
  // The store's spelling of a "BYTES" column.
  virtual std::string_view BytesType() const = 0;
};

// Applies every step above the recorded version.
void Migrate(ISchemaTarget& target);

}  // namespace tarnix::service
