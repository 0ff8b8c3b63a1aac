// tarnix-service against guessing and replay, and its accounts: failed
// password checks blocking a name and an address (kept across a restart), the
// one-use challenge login, the classic logins refused when legacy login is
// off, closed registration with --add-user and --remove-user, the node
// registry's owners, and --backup while the service runs. The logic's tests
// run on both stores: a SQLite file and a database of a private PostgreSQL
// cluster; two service processes on one PostgreSQL database answer as one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "netservices/connection/ServiceProtocol.h"
#include "service/NonceBook.h"
#include "service/ServiceLogic.h"
#include "service/ServiceStore.h"
#include "service/SqliteServiceStore.h"
#include "tests/netservices/RawHttpClient.h"
#include "tests/netservices/ServiceProcess.h"
#include "tests/support/PostgresCluster.h"
#include "tests/support/TempFolder.h"

namespace tarnix::test {
namespace {

namespace sp = service_protocol;
using service::TLogicOptions;
using service::TRequest;
using service::TResponse;
using service::TServiceLogic;
using service::TServiceStore;

// The location of a fresh database of the store named param: a file in
// folder, or a new database of the shared private cluster ("" when there is
// none; the test is then skipped with the cluster's reason).
std::string FreshDatabase(const std::string& param, const TTempFolder& folder) {
  if (param == "sqlite") return (folder / "service.db").string();
  return TPostgresCluster::Shared().NewDatabase();
}

// The logic on a real database of either store, on a clock the test moves.
class ServiceLogicTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    db_ = FreshDatabase(GetParam(), folder_);
    if (db_.empty()) GTEST_SKIP() << TPostgresCluster::Shared().Problem();
  }
  // A new store on the same database, as a restarted service opens it.
  void Open(TLogicOptions options = {}) {
    logic_.reset();
    store_.reset();
    store_ = service::OpenServiceStore(db_);
    logic_ = std::make_unique<TServiceLogic>(*store_, "0.5.1.1", options, [this] { return now_; });
  }

  TResponse Ask(const std::string& page, const std::map<std::string, std::string>& params,
                const std::string& from = "192.0.2.1") {
    TRequest request;
    request.page = page;
    request.params = params;
    request.remoteAddr = from;
    return logic_->Serve(request);
  }
  std::string Serv(const std::map<std::string, std::string>& params,
                   const std::string& from = "192.0.2.1") {
    return Ask("serv.php", params, from).code;
  }
  std::string Nonce(const std::string& name) {
    const TResponse reply = Ask("serv.php", {{"job", "challenge"}, {"name", name}});
    const std::string nonce =
        sp::ValueOf(sp::SplitLines(reply.body), "nonce").value_or("no nonce in " + reply.body);
    EXPECT_TRUE(sp::IsNonce(nonce)) << nonce;
    return nonce;
  }
  std::map<std::string, std::string> ChallengeLogin(const std::string& name,
                                                    const std::string& pass,
                                                    const std::string& nonce) {
    return {{"job", "login"},
            {"name", name},
            {"nonce", nonce},
            {"pass", sp::ChallengeProof(sp::LoginKey(name, pass), nonce, "login", name, "8007")},
            {"port", "8007"},
            {"ver", "13"}};
  }
  static std::map<std::string, std::string> Plain(const std::string& name,
                                                  const std::string& pass) {
    return {{"job", "login"}, {"name", name}, {"pass", pass}, {"port", "8007"}};
  }
  static std::string RetryAfter(const TResponse& response) {
    for (const auto& [key, value] : response.headers) {
      if (key == "Retry-After") return value;
    }
    return "";
  }

  TTempFolder folder_{"tarnix-service-logic"};
  std::string db_;
  int64_t now_ = 1'000'000;
  std::unique_ptr<TServiceStore> store_;
  std::unique_ptr<TServiceLogic> logic_;
};

TEST_P(ServiceLogicTest, FailedPasswordChecksBlockTheNameAndTheAddressUntilTheWindowEnds) {
  Open();
  ASSERT_EQ(Serv(Plain("ann", "right"), "192.0.2.1"), "200");
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Serv(Plain("ann", "guess"), "192.0.2.2"), "403") << i;
  // The name is blocked from everywhere, even for the right password.
  TResponse blocked = Ask("serv.php", Plain("ann", "right"), "192.0.2.3");
  EXPECT_EQ(blocked.code, "429");
  EXPECT_EQ(blocked.status, 429);
  EXPECT_EQ(blocked.body, "429\r\n");
  EXPECT_EQ(RetryAfter(blocked), "60");
  // The guessing address is blocked for every name.
  EXPECT_EQ(Serv(Plain("bob", "b"), "192.0.2.2"), "429");
  EXPECT_EQ(Serv(Plain("bob", "b"), "192.0.2.3"), "200");
  now_ += 45;
  EXPECT_EQ(RetryAfter(Ask("serv.php", Plain("ann", "right"), "192.0.2.3")), "15");
  now_ += 15;
  EXPECT_EQ(Serv(Plain("ann", "right"), "192.0.2.3"), "200");

  // Every password check counts: look-ups, logouts and sessions alike.
  const std::vector<std::map<std::string, std::string>> checks = {
      {{"job", "get"}, {"name", "bob"}, {"pass", "x"}, {"user", "ann"}},
      {{"job", "get2"}, {"name", "bob"}, {"pass", "x"}, {"users", "ann"}},
      {{"job", "logout"}, {"name", "bob"}, {"pass", "x"}},
      {{"job", "getsession"}, {"name", "bob"}, {"pass", "x"}, {"session", "s"}},
      {{"job", "createsession"}, {"name", "bob"}, {"pass", "x"}, {"session", "s"}},
  };
  for (const auto& check : checks) EXPECT_EQ(Serv(check, "192.0.2.4"), "403");
  EXPECT_EQ(
      Serv({{"job", "get"}, {"name", "bob"}, {"pass", sp::Md5Hex("bobbobb")}, {"user", "bob"}},
           "192.0.2.5"),
      "429");

  // A good login forgets the name's failures, not the address's.
  now_ += 60;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Serv(Plain("ann", "guess"), "192.0.2.6"), "403");
  EXPECT_EQ(Serv(Plain("ann", "right"), "192.0.2.7"), "200");
  EXPECT_EQ(Serv(Plain("ann", "guess"), "192.0.2.8"), "403");
  EXPECT_EQ(Serv(Plain("ann", "right"), "192.0.2.7"), "200");
  EXPECT_EQ(Serv(Plain("ann", "guess"), "192.0.2.6"), "403");
  EXPECT_EQ(Serv(Plain("ann", "right"), "192.0.2.6"), "429");

  // The counts live in the database: the next service on it still refuses.
  Open();
  EXPECT_EQ(Serv(Plain("ann", "right"), "192.0.2.6"), "429");
  // A clock set back never blocks for longer than one window.
  now_ -= 100000;
  EXPECT_EQ(RetryAfter(Ask("serv.php", Plain("ann", "right"), "192.0.2.6")), "60");
}

TEST_P(ServiceLogicTest, ChallengeLoginTakesEachNonceOnceForItsNameWithinItsLifetime) {
  Open();
  ASSERT_EQ(Serv(Plain("ann", "pw")), "200");
  ASSERT_EQ(Serv(Plain("bob", "pw")), "200");
  const std::string nonce = Nonce("ann");
  const auto login = ChallengeLogin("ann", "pw", nonce);
  EXPECT_EQ(Serv(login, "192.0.2.9"), "200");
  EXPECT_EQ(store_->Find("ann")->addr, "192.0.2.9");
  // Replayed from elsewhere: refused, and the account stays where it was.
  EXPECT_EQ(Serv(login, "198.51.100.66"), "403");
  EXPECT_EQ(store_->Find("ann")->addr, "192.0.2.9");

  EXPECT_EQ(Serv(ChallengeLogin("bob", "pw", Nonce("ann"))), "403");  // another name's nonce
  const std::string late = Nonce("ann");
  now_ += sp::kNonceLifetimeSeconds;
  EXPECT_EQ(Serv(ChallengeLogin("ann", "pw", late)), "403");
  EXPECT_EQ(Serv(ChallengeLogin("ann", "wrong", Nonce("ann"))), "403");
  EXPECT_EQ(Serv(ChallengeLogin("nobody", "pw", Nonce("nobody"))), "404");
  auto otherPort = ChallengeLogin("ann", "pw", Nonce("ann"));
  otherPort["port"] = "9999";  // the proof covers the port
  EXPECT_EQ(Serv(otherPort), "403");

  const std::string outNonce = Nonce("ann");
  const std::map<std::string, std::string> logout = {
      {"job", "logout"},
      {"name", "ann"},
      {"nonce", outNonce},
      {"pass", sp::ChallengeProof(sp::LoginKey("ann", "pw"), outNonce, "logout", "ann", "")}};
  EXPECT_EQ(Serv(logout), "200");
  EXPECT_FALSE(store_->Find("ann")->logined);
  EXPECT_EQ(Serv(logout), "403");
}

// A flood of asks keeps the book at its bound by dropping the oldest nonce; a
// dropped or spent nonce never passes again.
TEST_P(ServiceLogicTest, AFloodDropsTheOldestNonceAndNoNoncePassesTwice) {
  Open();
  service::TNonceBook book(*store_, 120, 3);
  std::vector<std::string> nonces;
  for (int i = 0; i < 5; ++i) nonces.push_back(book.Issue("ann", 1000));
  EXPECT_EQ(book.Size(), 3u);
  EXPECT_FALSE(book.Take(nonces[0], "ann", 1000));
  EXPECT_FALSE(book.Take(nonces[1], "ann", 1000));
  EXPECT_TRUE(book.Take(nonces[4], "ann", 1000));
  EXPECT_FALSE(book.Take(nonces[4], "ann", 1000));
  EXPECT_FALSE(book.Take(nonces[3], "bob", 1000));  // spent on the wrong name
  EXPECT_FALSE(book.Take(nonces[3], "ann", 1000));
  EXPECT_TRUE(book.Take(nonces[2], "ann", 1119));
  for (int i = 0; i < 10000; ++i) book.Take(book.Issue("ann", 2000), "ann", 2000);
  EXPECT_EQ(book.Size(), 0u);
  const std::string late = book.Issue("ann", 3000);
  EXPECT_FALSE(book.Take(late, "ann", 3120));
  EXPECT_NE(book.Issue("ann", 3000), book.Issue("ann", 3000));
}

TEST_P(ServiceLogicTest, LegacyLoginOffRefusesTheClassicFormsButNotAFirstPlainLogin) {
  TLogicOptions options;
  options.legacyLogin = false;
  Open(options);
  EXPECT_EQ(Serv(Plain("ann", "pw")), "200");  // makes the account
  EXPECT_EQ(Serv(Plain("ann", "pw")), "403");
  EXPECT_EQ(Serv({{"job", "login"},
                  {"name", "ann"},
                  {"pass", "@" + sp::Md5Hex("ann8007pw")},
                  {"port", "8007"}}),
            "403");
  EXPECT_EQ(Serv({{"job", "logout"}, {"name", "ann"}, {"pass", sp::Md5Hex("annpw")}}), "403");
  EXPECT_EQ(Serv({{"job", "createsession"}, {"name", "ann"}, {"pass", "pw"}, {"session", "s"}}),
            "403");
  EXPECT_EQ(Serv(ChallengeLogin("ann", "pw", Nonce("ann"))), "200");
  // Refusing a form is not a failed guess.
  EXPECT_EQ(Serv(ChallengeLogin("ann", "pw", Nonce("ann"))), "200");
}

TEST_P(ServiceLogicTest, ClosedRegistrationMakesNoAccountOnALogin) {
  TLogicOptions options;
  options.openRegistration = false;
  Open(options);
  EXPECT_EQ(Serv(Plain("eve", "pw")), "404");
  EXPECT_FALSE(store_->Find("eve"));
  ASSERT_TRUE(store_->Create("ann", "pw"));
  EXPECT_EQ(Serv(Plain("ann", "pw")), "200");
  // Names that would break a reply line or a get2 list are never made.
  Open();
  EXPECT_EQ(Serv(Plain("a\nb", "pw")), "400");
  EXPECT_EQ(Serv(Plain("a,b", "pw")), "400");
}

TEST_P(ServiceLogicTest, NodeEntriesAreReplacedOrRemovedOnlyByTheirOwner) {
  Open();
  ASSERT_EQ(Serv(Plain("ann", "pw")), "200");
  const auto node = [&](const std::string& job, const std::string& hash, const std::string& from,
                        const std::string& name = "", const std::string& digest = "") {
    std::map<std::string, std::string> params = {{"job", job}, {"hash", hash}, {"port", "8007"}};
    if (!name.empty()) {
      params["name"] = name;
      params["pass"] = digest;
    }
    return Ask("node.php", params, from).code;
  };
  // The classic form: the address it came from owns it.
  EXPECT_EQ(node("reg", "h1", "192.0.2.1"), "200");
  EXPECT_EQ(node("unreg", "h1", "192.0.2.2"), "403");
  EXPECT_EQ(node("unreg", "h1", "192.0.2.1"), "200");
  EXPECT_EQ(node("unreg", "h1", "192.0.2.1"), "404");

  // With the owner's digest: only that digest replaces or removes it.
  const std::string digest = sp::Md5Hex("annh2pw");
  EXPECT_EQ(node("reg", "h2", "192.0.2.1", "ann", digest), "200");
  EXPECT_EQ(node("unreg", "h2", "192.0.2.1"), "403");
  EXPECT_EQ(node("reg", "h2", "192.0.2.3"), "403");
  EXPECT_EQ(node("unreg", "h2", "192.0.2.1", "ann", sp::Md5Hex("annh2guess")), "403");
  EXPECT_EQ(Ask("node.php", {{"job", "get"}}).body, "200\r\nh2,192.0.2.1,8007,0\r\n");
  EXPECT_EQ(node("reg", "h2", "192.0.2.4", "ann", digest), "200");  // moved by its owner
  EXPECT_EQ(node("unreg", "h2", "192.0.2.5", "ann", digest), "200");
  EXPECT_EQ(Ask("node.php", {{"job", "get"}}).body, "200\r\n");
}

// Names, passwords and sessions are the bytes the programs sent, UTF-8 or
// not; removing an account takes its sessions, nodes and failure counts along.
TEST_P(ServiceLogicTest, TheStoreKeepsBytesAsTheyCameAndRemovesWhatAnAccountOwns) {
  Open();
  const std::string sjis = "\x83\x5e\x83\x8b";  // not UTF-8
  const std::string binary("p\0w\xff", 4);
  for (const auto& [name, pass] : {std::pair{sjis, binary}, std::pair{std::string("ann"), sjis},
                                   std::pair{std::string("bob"), std::string("pw")}}) {
    ASSERT_TRUE(store_->Create(name, pass)) << name;
    EXPECT_FALSE(store_->Create(name, "other")) << name;
    EXPECT_EQ(store_->Find(name)->pass, pass) << name;
  }
  store_->SetLogin(sjis, "192.0.2.1", 8007, 13);
  std::vector<std::string> found;
  for (const auto& account : store_->FindAll({"bob", "nobody", sjis, "bob"})) {
    found.push_back(account.name);
  }
  EXPECT_EQ(found, (std::vector<std::string>{"bob", sjis, "bob"}));
  const auto account = store_->Find(sjis);
  EXPECT_TRUE(account->logined);
  EXPECT_EQ(account->addr, "192.0.2.1");
  EXPECT_EQ(account->port, 8007);
  EXPECT_EQ(account->ver, 13);
  EXPECT_EQ(store_->CountAccounts(), (std::pair<int64_t, int64_t>{3, 1}));

  store_->PutSession("s\xff", sjis);
  EXPECT_EQ(store_->SessionOwner("s\xff"), sjis);
  store_->PutNode({"h\xfe", "192.0.2.1", 1, 2, sjis}, 10);
  store_->PutNode({"h2", "192.0.2.2", 3, 4, ""}, 10);
  EXPECT_EQ(store_->FindNode("h\xfe")->owner, sjis);
  store_->RecordLoginFailure({"name:" + sjis}, now_, 60);
  EXPECT_EQ(store_->LoginBlockedFor({"name:" + sjis}, now_, 60, 1), 60);

  EXPECT_TRUE(store_->Remove(sjis));
  EXPECT_FALSE(store_->Remove(sjis));
  EXPECT_FALSE(store_->Find(sjis));
  EXPECT_FALSE(store_->SessionOwner("s\xff"));
  EXPECT_FALSE(store_->FindNode("h\xfe"));
  EXPECT_EQ(store_->Nodes(10).size(), 1u);
  EXPECT_EQ(store_->LoginBlockedFor({"name:" + sjis}, now_, 60, 1), 0);
  EXPECT_TRUE(store_->Ping());
}

INSTANTIATE_TEST_SUITE_P(Stores, ServiceLogicTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

// A database file of the first version (no owners, no nonces, no recorded
// version) is brought up to date when the service opens it.
TEST(ServiceStoreSchema, AFileOfTheFirstVersionIsBroughtUpToDate) {
  const TTempFolder folder("tarnix-service-schema");
  const std::filesystem::path file = folder / "old.db";
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &raw), SQLITE_OK);
    const std::unique_ptr<sqlite3, decltype(&sqlite3_close)> old(raw, &sqlite3_close);
    ASSERT_EQ(sqlite3_exec(raw,
                           "CREATE TABLE accounts (name TEXT PRIMARY KEY NOT NULL, pass TEXT NOT "
                           "NULL, addr TEXT NOT NULL DEFAULT '', port INTEGER NOT NULL DEFAULT 0, "
                           "logined INTEGER NOT NULL DEFAULT 0, ver INTEGER NOT NULL DEFAULT 0);"
                           "CREATE TABLE sessions (session TEXT PRIMARY KEY NOT NULL, name TEXT "
                           "NOT NULL);"
                           "CREATE TABLE nodes (hash TEXT PRIMARY KEY NOT NULL, addr TEXT NOT "
                           "NULL, port INTEGER NOT NULL, ver INTEGER NOT NULL, seq INTEGER NOT "
                           "NULL);"
                           "INSERT INTO accounts (name, pass) VALUES ('ann', 'pw');"
                           "INSERT INTO nodes VALUES ('h1', '192.0.2.1', 1, 2, 1);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
  }
  for (int open = 0; open < 2; ++open) {  // the second open finds it current
    service::TSqliteServiceStore store(file);
    EXPECT_EQ(store.Find("ann")->pass, "pw");
    EXPECT_EQ(store.FindNode("h1")->owner, "");
    store.PutNonce("n" + std::to_string(open), "ann", 100, 120, 10);
    EXPECT_TRUE(store.TakeNonce("n" + std::to_string(open), "ann", 100, 120));
  }
}

// Several services starting at once on one new PostgreSQL database: one
// makes the tables, the others wait for it and find them made.
TEST(ServiceStoreSchema, ServicesStartingTogetherOnOneDatabaseAllOpenIt) {
  const std::string db = TPostgresCluster::Shared().NewDatabase();
  if (db.empty()) GTEST_SKIP() << TPostgresCluster::Shared().Problem();
  std::vector<std::thread> starts;
  std::atomic<int> opened{0};
  for (int i = 0; i < 4; ++i) {
    starts.emplace_back([&] {
      try {
        service::OpenServiceStore(db)->Ping();
        ++opened;
      } catch (const service::EStoreError& e) {
        ADD_FAILURE() << e.what();
      }
    });
  }
  for (std::thread& start : starts) start.join();
  EXPECT_EQ(opened.load(), 4);
  EXPECT_TRUE(service::OpenServiceStore(db)->Create("ann", "pw"));
}

// --- the real process ---

#ifdef TARNIX_SERVICE_PROGRAM

struct TRun {
  int status = -1;
  std::string output;
};

// Runs tarnix-service with args to its end, input on its standard input.
TRun RunService(const std::vector<std::string>& args, const std::string& input = "") {
  const TTempFolder scratch("tarnix-service-run");
  WriteFile(scratch / "input", input);
  const std::string outputPath = (scratch / "output").string();
  const std::string inputPath = (scratch / "input").string();
  std::vector<std::string> argv = {TARNIX_SERVICE_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> pointers;
  for (std::string& arg : argv) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = ::open(inputPath.c_str(), O_RDONLY);
    const int out = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0) _exit(126);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(out, STDERR_FILENO);
    execv(pointers[0], pointers.data());
    _exit(127);
  }
  TRun run;
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    run.status = WEXITSTATUS(status);
  }
  run.output = ReadFile(outputPath);
  return run;
}

std::string Login(int port, const std::string& from, const std::string& name,
                  const std::string& pass) {
  return RawGet(from, port,
                "/tarnix/serv.php?job=login&name=" + name + "&pass=" + pass + "&port=8007&ver=13");
}

std::string BodyOf(const std::string& reply) {
  const size_t at = reply.find("\r\n\r\n");
  return at == std::string::npos ? "" : reply.substr(at + 4);
}

TEST(ServiceAccounts, FailureCountsSurviveARestartAndTheRefusalSaysWhenToTryAgain) {
  const std::vector<std::string> args = {"--login-window", "3600"};
  TServiceProcess service(TARNIX_SERVICE_PROGRAM, "/tarnix/", args);
  ASSERT_GT(service.Port(), 0) << service.Output();
  ASSERT_EQ(BodyOf(Login(service.Port(), "127.0.3.1", "ann", "right")), "200\r\n");
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(BodyOf(Login(service.Port(), "127.0.3.2", "ann", "guess")), "403\r\n") << i;
  }
  const std::string refused = Login(service.Port(), "127.0.3.3", "ann", "right");
  EXPECT_EQ(StatusOf(refused), 429) << refused;
  EXPECT_NE(refused.find("Retry-After: "), std::string::npos) << refused;
  EXPECT_EQ(BodyOf(refused), "429\r\n");

  ASSERT_EQ(service.Process().Stop(), 0);
  ASSERT_TRUE(service.Start(TARNIX_SERVICE_PROGRAM, "/tarnix/", args)) << service.Output();
  EXPECT_EQ(StatusOf(Login(service.Port(), "127.0.3.4", "ann", "right")), 429);
  EXPECT_EQ(StatusOf(Login(service.Port(), "127.0.3.2", "bob", "b")), 429);
  EXPECT_EQ(BodyOf(Login(service.Port(), "127.0.3.5", "bob", "b")), "200\r\n");
  EXPECT_NE(service.Output().find("/tarnix/serv.php job=login 429"), std::string::npos);
}

TEST(ServiceAccounts, AClosedServiceTakesAccountsFromAddUserAndRemoveUser) {
  TServiceProcess service(TARNIX_SERVICE_PROGRAM, "/tarnix/", {"--registration", "closed"});
  ASSERT_GT(service.Port(), 0) << service.Output();
  const std::string db = service.Database().string();
  EXPECT_EQ(BodyOf(Login(service.Port(), "127.0.0.1", "eve", "pw")), "404\r\n");

  const TRun added = RunService({"--db", db, "--add-user", "ann"}, "s3cret pass\n");
  EXPECT_EQ(added.status, 0) << added.output;
  EXPECT_EQ(added.output, "added: ann\n");
  EXPECT_EQ(BodyOf(Login(service.Port(), "127.0.0.1", "ann", "s3cret%20pass")), "200\r\n");

  const struct {
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string says;
  } refusals[] = {
      {{"--db", db, "--add-user", "ann"}, "other\n", 1, "exists already"},
      {{"--db", db, "--add-user", "bob"}, "", 2, "no password"},
      {{"--db", db, "--add-user", "bob"}, std::string(129, 'p') + "\n", 2, "no password"},
      {{"--db", db, "--add-user", "a,b"}, "pw\n", 2, "is not 1 to 64 bytes"},
      {{"--db", db, "--remove-user", "nobody"}, "", 1, "there is no user"},
      {{"--db", db, "--add-user", "x", "--backup", "y"}, "", 2, "one action at a time"},
      {{"--db", (service.Folder() / "none.db").string(), "--backup", "y"},
       "",
       1,
       "there is no database"},
      {{"--db", "postgresql://tarnix@127.0.0.1:1/none", "--backup", "y"}, "", 2, "pg_dump"},
  };
  for (const auto& r : refusals) {
    const TRun run = RunService(r.args, r.input);
    EXPECT_EQ(run.status, r.status) << run.output;
    EXPECT_NE(run.output.find(r.says), std::string::npos) << run.output;
  }
  EXPECT_FALSE(std::filesystem::exists(service.Folder() / "none.db"));

  const TRun removed = RunService({"--db", db, "--remove-user", "ann"});
  EXPECT_EQ(removed.status, 0) << removed.output;
  EXPECT_EQ(BodyOf(Login(service.Port(), "127.0.0.1", "ann", "s3cret%20pass")), "404\r\n");
}

// The reply body of a serv.php request with these values to the service on port.
std::string Serv(int port, const std::map<std::string, std::string>& params,
                 const std::string& from = "127.0.0.1") {
  std::string query;
  for (const auto& [key, value] : params) {
    query += (query.empty() ? "?" : "&") + key + "=" + sp::EncodeQueryValue(value);
  }
  return BodyOf(RawGet(from, port, "/tarnix/serv.php" + query));
}

// Made and logged in through one, looked up through the other; a nonce from
// one spent through the other, once; failed checks through both counted
// together; the command-line actions on the same database.
TEST(ServiceAccounts, TwoServicesOnOnePostgresDatabaseAnswerAsOne) {
  const std::string db = TPostgresCluster::Shared().NewDatabase();
  if (db.empty()) GTEST_SKIP() << TPostgresCluster::Shared().Problem();
  const std::vector<std::string> args = {"--db", db, "--login-window", "3600"};
  TServiceProcess first(TARNIX_SERVICE_PROGRAM, "/tarnix/", args);
  TServiceProcess second(TARNIX_SERVICE_PROGRAM, "/tarnix/", args);
  ASSERT_GT(first.Port(), 0) << first.Output();
  ASSERT_GT(second.Port(), 0) << second.Output();

  ASSERT_EQ(BodyOf(Login(first.Port(), "127.0.5.1", "ann", "pw")), "200\r\n");
  EXPECT_EQ(
      Serv(second.Port(),
           {{"job", "get"}, {"name", "ann"}, {"pass", sp::Md5Hex("annannpw")}, {"user", "ann"}}),
      "200\r\naddr=127.0.5.1\r\nport=8007\r\nstate=" + std::string(sp::kStateLogined) + "\r\n");

  const std::string nonce =
      sp::ValueOf(sp::SplitLines(Serv(second.Port(), {{"job", "challenge"}, {"name", "ann"}})),
                  "nonce")
          .value_or("");
  ASSERT_TRUE(sp::IsNonce(nonce)) << nonce;
  const std::map<std::string, std::string> challenge = {
      {"job", "login"},
      {"name", "ann"},
      {"nonce", nonce},
      {"pass", sp::ChallengeProof(sp::LoginKey("ann", "pw"), nonce, "login", "ann", "8007")},
      {"port", "8007"}};
  EXPECT_EQ(Serv(first.Port(), challenge, "127.0.5.2"), "200\r\n");
  EXPECT_EQ(Serv(second.Port(), challenge, "127.0.5.3"), "403\r\n");
  EXPECT_EQ(Serv(first.Port(), challenge, "127.0.5.3"), "403\r\n");

  // Five failed checks of one name, split over both, block it in both.
  ASSERT_EQ(BodyOf(Login(second.Port(), "127.0.5.4", "bob", "pw")), "200\r\n");
  const int guesses[] = {first.Port(), first.Port(), second.Port(), first.Port(), second.Port()};
  int guess = 0;
  for (const int port : guesses) {
    const std::string from = "127.0.6." + std::to_string(++guess);
    EXPECT_EQ(BodyOf(Login(port, from, "bob", "guess")), "403\r\n") << guess;
  }
  for (const int port : {first.Port(), second.Port()}) {
    EXPECT_EQ(StatusOf(Login(port, "127.0.7.1", "bob", "pw")), 429) << port;
  }

  const TRun added = RunService({"--db", db, "--add-user", "carol"}, "c pass\n");
  EXPECT_EQ(added.status, 0) << added.output;
  EXPECT_EQ(BodyOf(Login(second.Port(), "127.0.0.1", "carol", "c%20pass")), "200\r\n");
  const TRun removed = RunService({"--db", db, "--remove-user", "carol"});
  EXPECT_EQ(removed.status, 0) << removed.output;
  EXPECT_EQ(
      Serv(
          first.Port(),
          {{"job", "get"}, {"name", "ann"}, {"pass", sp::Md5Hex("anncarolpw")}, {"user", "carol"}}),
      "404\r\n");
}

// While the database is away the service answers 500 and /healthz 503; once
// it is back, the service drops the cut connections and answers again.
TEST(ServiceAccounts, AServiceOutlivesARestartOfItsPostgresServer) {
  TPostgresCluster cluster;
  const std::string db = cluster.NewDatabase();
  if (db.empty()) GTEST_SKIP() << cluster.Problem();
  TServiceProcess service(TARNIX_SERVICE_PROGRAM, "/tarnix/", {"--db", db});
  ASSERT_GT(service.Port(), 0) << service.Output();
  ASSERT_EQ(BodyOf(Login(service.Port(), "127.0.0.1", "ann", "pw")), "200\r\n");
  const auto health = [&] { return StatusOf(RawGet("127.0.0.1", service.Port(), "/healthz")); };

  ASSERT_TRUE(cluster.Stop());
  EXPECT_EQ(BodyOf(Login(service.Port(), "127.0.0.1", "ann", "pw")), "500\r\n");
  EXPECT_EQ(health(), 503);
  EXPECT_NE(service.Output().find("the store failed"), std::string::npos) << service.Output();

  ASSERT_TRUE(cluster.StartAgain()) << cluster.Problem();
  EXPECT_TRUE(WaitFor([&] { return health() == 200; })) << service.Output();
  for (int i = 0; i < 8; ++i) {  // more than the connections the service holds
    EXPECT_EQ(BodyOf(Login(service.Port(), "127.0.0.1", "ann", "pw")), "200\r\n") << i;
  }
}

// Accounts in a database file, read by a connection of its own; -1 when it
// cannot be read or is not intact.
int64_t IntactAccounts(const std::filesystem::path& db) {
  sqlite3* raw = nullptr;
  sqlite3_open_v2(db.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  const std::unique_ptr<sqlite3, decltype(&sqlite3_close)> handle(raw, &sqlite3_close);
  std::string integrity;
  int64_t count = -1;
  sqlite3_exec(
      raw, "PRAGMA integrity_check;",
      [](void* out, int, char** values, char**) {
        *static_cast<std::string*>(out) = values[0] != nullptr ? values[0] : "";
        return 0;
      },
      &integrity, nullptr);
  sqlite3_exec(
      raw, "SELECT COUNT(*) FROM accounts;",
      [](void* out, int, char** values, char**) {
        *static_cast<int64_t*>(out) = std::stoll(values[0]);
        return 0;
      },
      &count, nullptr);
  return integrity == "ok" ? count : -1;
}

TEST(ServiceAccounts, ABackupWhileTheServiceRunsHoldsEveryAccountAndRestores) {
  TServiceProcess service(TARNIX_SERVICE_PROGRAM);
  ASSERT_GT(service.Port(), 0) << service.Output();
  for (int i = 0; i < 40; ++i) {
    ASSERT_EQ(BodyOf(Login(service.Port(), "127.0.0.1", "user" + std::to_string(i), "pw")),
              "200\r\n");
  }
  // A copy of the database file alone may miss what is still in the write-ahead log.
  const TTempFolder target("tarnix-backup");
  const std::filesystem::path copy = target / "service-backup.db";
  const TRun backup = RunService({"--db", service.Database().string(), "--backup", copy.string()});
  ASSERT_EQ(backup.status, 0) << backup.output;
  EXPECT_EQ(backup.output, "backup: " + copy.string() + " (40 accounts)\n");
  struct stat info {};
  ASSERT_EQ(stat(copy.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(copy.string() + "-wal"));
  EXPECT_FALSE(std::filesystem::exists(copy.string() + ".partial"));
  EXPECT_EQ(IntactAccounts(copy), 40);

  // A second backup over the first, then a restore: a service on the copy.
  ASSERT_EQ(RunService({"--db", service.Database().string(), "--backup", copy.string()}).status, 0);
  TServiceProcess restored(TARNIX_SERVICE_PROGRAM);
  ASSERT_EQ(restored.Process().Stop(), 0);
  std::filesystem::copy_file(copy, restored.Database(),
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::remove(restored.Database().string() + "-wal");
  std::filesystem::remove(restored.Database().string() + "-shm");
  ASSERT_TRUE(restored.Start(TARNIX_SERVICE_PROGRAM)) << restored.Output();
  EXPECT_EQ(BodyOf(Login(restored.Port(), "127.0.0.1", "user39", "pw")), "200\r\n");
  EXPECT_EQ(BodyOf(Login(restored.Port(), "127.0.0.1", "user39", "no")), "403\r\n");
}

#endif

}  // namespace
}  // namespace tarnix::test
