/*
 * Wraps libpq so that every parameter is sent and every column read in PostgreSQL's binary format.
 * TPgParam builds the big-endian bytes of BYTEA, INT8 and one-dimensional BYTEA[] values.
 * TBinaryParams spreads a parameter list into the three parallel arrays libpq takes, and TPgResult
 * decodes binary columns back. TPgConnection opens the connection, prepares named statements and
 * runs prepared or ad-hoc statements. Every result passes through Checked, which turns any status
 * but command or tuples OK into an EStoreError carrying the caller's description and the server's
 * message.
 */
#include "service/PgConnection.h"

#include <cstring>

#include "service/ServiceStore.h"

namespace tarnix::service {
namespace {

// Type numbers of the catalogue (pg_type.oid), fixed since long ago.
constexpr Oid kInt8Oid = 20;
constexpr Oid kByteaOid = 17;
constexpr Oid kByteaArrayOid = 1001;

// Appends the low `bytes` bytes of value, most significant first, as the binary wire format wants;
// value 258 with bytes 4 gives 00 00 01 02.
void PutBig(std::string& out, uint64_t value, int bytes) {
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) {
    out += static_cast<char>((value >> shift) & 0xFF);
  }
}

// Holds pointers into the TPgParam strings, not copies, so the params vector must outlive the
// libpq call that reads these arrays; a null parameter is a null pointer, and format 1 marks every
// parameter binary.
struct TBinaryParams {
  std::vector<const char*> values;
  std::vector<int> lengths;
  std::vector<int> formats;
  explicit TBinaryParams(const std::vector<TPgParam>& params) {
    for (const TPgParam& param : params) {
      values.push_back(param.null ? nullptr : param.binary.data());
      lengths.push_back(static_cast<int>(param.binary.size()));
      formats.push_back(1);
    }
  }
};

}  // namespace

TPgParam TPgParam::Bytes(std::string_view bytes) {
  return {std::string(bytes), kByteaOid};
}

TPgParam TPgParam::Null(Oid type) {
  return {{}, type, true};
}

// Eight bytes of two's complement through the unsigned cast: -1 becomes eight FF bytes.
TPgParam TPgParam::Int(int64_t value) {
  TPgParam param{{}, kInt8Oid};
  PutBig(param.binary, static_cast<uint64_t>(value), 8);
  return param;
}

// One dimension, no NULLs: the header, then each element's length and bytes.
TPgParam TPgParam::BytesArray(const std::vector<std::string>& values) {
  // The header is the dimension count, a zero has-nulls flag and the element type; a non-empty
  // array adds its length and lower bound 1, then each element as a 4-byte length and its bytes.
  // The values "ab" and "c" give 1, 0, 17, 2, 1, then 2 "ab" 1 "c".
  TPgParam param{{}, kByteaArrayOid};
  // No dimension at all for an empty one.
  PutBig(param.binary, values.empty() ? 0 : 1, 4);
  PutBig(param.binary, 0, 4);
  PutBig(param.binary, kByteaOid, 4);
  if (values.empty()) return param;
  PutBig(param.binary, values.size(), 4);
  PutBig(param.binary, 1, 4);
  for (const std::string& value : values) {
    PutBig(param.binary, value.size(), 4);
    param.binary += value;
  }
  return param;
}

// Binary BYTEA is the raw bytes, so the length comes from PQgetlength rather than a terminator;
// the data may hold zero bytes.
std::string TPgResult::Bytes(int row, int column) const {
  return std::string(PQgetvalue(result_.get(), row, column),
                     static_cast<size_t>(PQgetlength(result_.get(), row, column)));
}

int64_t TPgResult::Int(int row, int column) const {
  const auto* bytes =
      reinterpret_cast<const unsigned char*>(PQgetvalue(result_.get(), row, column));
  const int length = PQgetlength(result_.get(), row, column);
  // Only the three integer widths are decoded; a NULL column has length 0 and is refused here.
  if (length != 2 && length != 4 && length != 8) {
    throw EStoreError("a number column of " + std::to_string(length) + " bytes");
  }
  // Starting from all ones when the first byte's top bit is set sign-extends shorter integers: the
  // INT2 bytes FF FE end as ...FFFE, that is -2.
  uint64_t value = (bytes[0] & 0x80) != 0 ? ~uint64_t{0} : 0;  // the sign, widened
  for (int i = 0; i < length; ++i) value = (value << 8) | bytes[i];
  return static_cast<int64_t>(value);
}

int64_t TPgResult::Affected() const {
  // PQcmdTuples gives the count as text, empty for commands that report none, which reads as 0.
  const char* tuples = PQcmdTuples(result_.get());
  return tuples[0] == '\0' ? 0 : std::stoll(tuples);
}

TPgConnection::TPgConnection(const std::string& uri) {
  // A URI that sets these wins over them.
  const char* const keys[] = {"connect_timeout", "dbname", "fallback_application_name", nullptr};
  const char* const values[] = {"10", uri.c_str(), "tarnix-service", nullptr};
  // expand_dbname is 1, so the URI in the dbname slot is parsed as a whole connection string
  // rather than taken as a database name.
  conn_.reset(PQconnectdbParams(keys, values, 1));
  if (!conn_) throw EStoreError("cannot connect to PostgreSQL: out of memory");
  if (PQstatus(conn_.get()) != CONNECTION_OK) {
    // Host and database only: the URI may carry a password.
    const char* host = PQhost(conn_.get());
    const char* db = PQdb(conn_.get());
    throw EStoreError(std::string("cannot connect to the PostgreSQL database ") +
                      (db != nullptr ? db : "?") + " on " + (host != nullptr ? host : "?") + ": " +
                      PQerrorMessage(conn_.get()));
  }
  // Runs only after the status check, on a ready connection, and keeps server NOTICEs such as
  // those of IF NOT EXISTS schema statements from reaching the client.
  Execute("SET client_min_messages = warning", "cannot quiet the notices");
}

// Each statement is prepared under its own name with its declared types; the first failure throws
// and leaves the earlier ones prepared. Run can only use names prepared on this same connection.
void TPgConnection::Prepare(const std::vector<TPgStatement>& statements) {
  for (const TPgStatement& statement : statements) {
    Checked(PQprepare(conn_.get(), statement.name, statement.sql,
                      static_cast<int>(statement.types.size()), statement.types.data()),
            std::string("cannot prepare the statement ") + statement.name);
  }
}

// Result format 1 makes every column binary, to be read with TPgResult::Bytes or Int; the types
// come from the prepared statement, so TPgParam::type is not sent here.
TPgResult TPgConnection::Run(const char* statement, const std::vector<TPgParam>& params,
                             const std::string& what) {
  const TBinaryParams binary(params);
  return Checked(
      PQexecPrepared(conn_.get(), statement, static_cast<int>(params.size()), binary.values.data(),
                     binary.lengths.data(), binary.formats.data(), 1),
      what);
}

void TPgConnection::Execute(const std::string& sql, const std::string& what) {
  Checked(PQexec(conn_.get(), sql.c_str()), what);
}

// Unlike Run, passes each parameter's type OID, since an unprepared statement has no declared
// types.
TPgResult TPgConnection::Query(const std::string& sql, const std::vector<TPgParam>& params,
                               const std::string& what) {
  const TBinaryParams binary(params);
  std::vector<Oid> types;
  for (const TPgParam& param : params) types.push_back(param.type);
  return Checked(
      PQexecParams(conn_.get(), sql.c_str(), static_cast<int>(params.size()), types.data(),
                   binary.values.data(), binary.lengths.data(), binary.formats.data(), 1),
      what);
}

TPgResult TPgConnection::Checked(PGresult* raw, const std::string& what) {
  // Wrapped first, so the result is cleared also when the error below is thrown.
  TPgResult result(raw);
  // A null result counts as fatal and takes its text from the connection instead.
  const ExecStatusType status = raw != nullptr ? PQresultStatus(raw) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    const char* message = raw != nullptr ? PQresultErrorMessage(raw) : PQerrorMessage(conn_.get());
    std::string text = message != nullptr ? message : "unknown error";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    throw EStoreError(what + ": " + text);
  }
  return result;
}

}  // namespace tarnix::service
