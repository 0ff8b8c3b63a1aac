#pragma once
// TPgConnection: one libpq connection with the statements of the store
// prepared on it. Values go as binary parameters and come back as binary
// columns: bytes stay bytes, integers need no parsing.
//
// Threads: one user at a time (the store's pool hands it out).
#include <libpq-fe.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarnix::service {

// A parameter: BYTEA, INT8 or BYTEA[] in PostgreSQL's binary form.
struct TPgParam {
  static TPgParam Bytes(std::string_view bytes);
  static TPgParam Int(int64_t value);
  static TPgParam BytesArray(const std::vector<std::string>& values);
  // NULL, which equals nothing: the unused places of a fixed-size statement.
  static TPgParam Null(Oid type);
  std::string binary;
  Oid type = 0;
  bool null = false;
};

class TPgResult {
 public:
  explicit TPgResult(PGresult* result) : result_(result) {}
  int Rows() const { return PQntuples(result_.get()); }
  std::string Bytes(int row, int column) const;
  // An INT2, INT4 or INT8 column.
  int64_t Int(int row, int column) const;
  // Rows an INSERT, UPDATE or DELETE touched.
  int64_t Affected() const;

 private:
  struct TClear {
    void operator()(PGresult* result) const { PQclear(result); }
  };
  std::unique_ptr<PGresult, TClear> result_;
};

struct TPgStatement {
  const char* name;
  const char* sql;
  std::vector<Oid> types;
};

class TPgConnection {
 public:
  // Connects; raises EStoreError naming the host and database on failure.
  explicit TPgConnection(const std::string& uri);
  TPgConnection(const TPgConnection&) = delete;
  TPgConnection& operator=(const TPgConnection&) = delete;

  // Whether the connection still stands (false after the server went).
  bool Healthy() const { return PQstatus(conn_.get()) == CONNECTION_OK; }
  void Prepare(const std::vector<TPgStatement>& statements);
  // A prepared statement; raises EStoreError with what and the server's word.
  TPgResult Run(const char* statement, const std::vector<TPgParam>& params,
                const std::string& what);
  // Statements without parameters (the schema, BEGIN, COMMIT).
  void Execute(const std::string& sql, const std::string& what);
  // An unprepared statement with parameters.
  TPgResult Query(const std::string& sql, const std::vector<TPgParam>& params,
                  const std::string& what);

 private:
  struct TFinish {
    void operator()(PGconn* conn) const { PQfinish(conn); }
  };
  TPgResult Checked(PGresult* result, const std::string& what);

  std::unique_ptr<PGconn, TFinish> conn_;
};

}  // namespace tarnix::service
