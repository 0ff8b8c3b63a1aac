// bench-soak: two tarnix programs for a given time with chat both ways and
// files one after another, through relays that the soak cuts and stalls, with
// the faults a long run meets: a side stopped (SIGSTOP) for 20 s, killed
// (SIGKILL) and started again, the link down for 30 s and for 90 s, and the
// receiver's download folder full for 20 s (a size-limited folder, root only).
// At the end it prints lost, duplicated and out-of-order messages, intact and
// failed files, and how memory, descriptors and threads grew.
//
//   bench-soak [--minutes M] [--files N] [--mib-min A] [--mib-max B] [--gap S]
//
// Faults come one after another, S seconds apart (default 60).
#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "plugins/chat/ChatHistory.h"
#include "tests/support/FreePort.h"
#include "tests/support/ProcessUsage.h"
#include "tests/support/ProgramCopy.h"
#include "tests/support/SizeLimitedFolder.h"
#include "tests/support/TcpRelay.h"
#include "tests/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tarnix::chat::TChatHistory;
using tarnix::chat::TStoredMessage;
using tarnix::test::TEnvironment;
using tarnix::test::TProcessUsage;
using tarnix::test::TProgramCopy;
using tarnix::test::UsageOf;

// Defaults give a 30 minute run of 56 files, each 50 to 200 MiB, with 60 s between faults; main
// overrides each one from its command-line pair.
struct TOptions {
  double minutes = 30;
  int files = 56;
  uint64_t mibMin = 50;
  uint64_t mibMax = 200;
  int gapSeconds = 60;
};

// Progress goes to stderr, so the "name: value" figures that Report prints on stdout stay apart
// from it.
void Say(const std::string& line) {
  std::fprintf(stderr, "[soak] %s\n", line.c_str());
}

// One side: its program copy, what it sends, and its usage since its last start.
struct TSide {
  // peer is the other side's name and keys the chat history; prefix starts each hook message so
  // CompareChat can read the number after it, e.g. "a 17" gives 17.
  std::string name, peer, prefix;
  std::unique_ptr<TProgramCopy> program;
  fs::path downloads;
  // Start resets this. Wait takes the early sample once 20 s have passed since it, and Run
  // subtracts those 20 s when it works out hours.
  Clock::time_point started;
  std::optional<TProcessUsage> early;  // 20 s after its last start
  TProcessUsage late;                  // at the end of the faults
  double hours = 0;                    // between the two
  // Counts only KillAndRestart; the restart in StopChat is not included.
  int restarts = 0;

  // The database sits inside the program copy's own folder and may not exist before the program
  // has stored anything.
  fs::path History() const { return program->Folder() / "config" / "chat.sqlite3"; }
};

// Messages this side has sent so far (numbered from 0).
int64_t SentCount(const TSide& side) {
  // A missing database means nothing was stored yet, so numbering starts at 0.
  if (!fs::exists(side.History())) return 0;
  TChatHistory history(side.History());
  int64_t count = 0;
  // The page covers up to 2^30 messages, which in practice is the whole history; outgoing is added
  // as a number, so each sent message counts one.
  for (const TStoredMessage& m : history.Page(side.peer, 0, 1 << 30)) count += m.outgoing;
  return count;
}

// Writes mib whole MiB blocks of 64-bit Mersenne Twister output seeded with seed, so a seed always
// gives the same bytes; mib 0 gives an empty file.
void WriteRandomFile(const fs::path& path, uint64_t mib, unsigned seed) {
  std::string block(1 << 20, '\0');
  std::mt19937_64 random(seed);
  std::ofstream out(path, std::ios::binary);
  for (uint64_t i = 0; i < mib; ++i) {
    for (size_t at = 0; at < block.size(); at += 8) {
      const uint64_t value = random();
      std::memcpy(block.data() + at, &value, 8);
    }
    // The buffer is refilled before each write, so the MiB blocks of one file differ from each
    // other.
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
}

bool SameFile(const fs::path& a, const fs::path& b) {
  std::error_code error;
  // Files of different sizes are unequal without any reading.
  if (fs::file_size(a, error) != fs::file_size(b, error) || error) return false;
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  std::vector<char> p(1 << 20), q(1 << 20);
  // Reads 1 MiB from each side at a time; the last short read sets gcount below the buffer size
  // and fails the streams, so the loop ends after that final comparison.
  while (x && y) {
    x.read(p.data(), static_cast<std::streamsize>(p.size()));
    y.read(q.data(), static_cast<std::streamsize>(q.size()));
    if (x.gcount() != y.gcount() || !std::equal(p.begin(), p.begin() + x.gcount(), q.begin())) {
      return false;
    }
  }
  return true;
}

// Counts for one direction of chat, filled in by CompareChat.
struct TChatFigures {
  int64_t sent = 0, stored = 0, lost = 0, duplicated = 0, outOfOrder = 0;
};

// What `to` stored of what `from` sent, in its order of arrival.
TChatFigures CompareChat(const TSide& from, const TSide& to) {
  TChatFigures figures;
  std::set<int64_t> sent;
  {
    TChatHistory history(from.History());
    for (const TStoredMessage& m : history.Page(from.peer, 0, 1 << 30)) {
      // rfind(prefix, 0) == 0 is a starts-with test; only the sender's own prefixed outgoing
      // messages count as sent.
      if (m.outgoing && m.text.rfind(from.prefix, 0) == 0) {
        sent.insert(std::atoll(m.text.c_str() + from.prefix.size()));
      }
    }
  }
  // The set keeps each number once, so a number the sender stored twice counts once here.
  figures.sent = static_cast<int64_t>(sent.size());
  std::map<int64_t, int> seen;
  int64_t highest = -1;
  if (fs::exists(to.History())) {
    TChatHistory history(to.History());
    for (const TStoredMessage& m : history.Page(to.peer, 0, 1 << 30)) {
      // The receiver's own outgoing messages, and text without the sender's prefix, are not part
      // of this direction.
      if (m.outgoing || m.text.rfind(from.prefix, 0) != 0) continue;
      const int64_t n = std::atoll(m.text.c_str() + from.prefix.size());
      ++figures.stored;
      // Counts numbers that have copies, not the copies themselves: 5, 5, 5 adds 1.
      if (++seen[n] == 2) ++figures.duplicated;
      // Anything below the highest number so far counts: with 3, 5, 4 the 4 counts once, and a
      // late duplicate of an earlier number counts as well.
      if (n < highest) ++figures.outOfOrder;
      highest = std::max(highest, n);
    }
  }
  // Only sent numbers never stored are lost; stored numbers absent from the sent set add nothing.
  for (int64_t n : sent) figures.lost += seen.count(n) == 0;
  return figures;
}

class TSoak {
 public:
  explicit TSoak(const TOptions& options) : options_(options) {}

  int Run() {
    // Room for three of the largest files plus 64 MiB, in bytes: mibMax 200 gives 664 MiB,
    // 696254464 bytes.
    const uint64_t folderBytes = (options_.mibMax * 3 + 64) << 20;
    limited_ = std::make_unique<tarnix::test::TSizeLimitedFolder>("soak downloads", folderBytes);
    // Without the mount, bob downloads into his program folder and FillFolder does nothing.
    if (!limited_->Mounted()) Say("the full-folder fault is skipped: " + limited_->Why());
    // The source files must exist before Start, since alice's start lists them through
    // FilesToSend.
    MakeFiles();

    // "a " and "b " keep the two directions apart in CompareChat.
    Name(alice_, "alice", "bob", "a ");
    Name(bob_, "bob", "alice", "b ");
    alice_.downloads = alice_.program->Folder() / "downloads";
    bob_.downloads = limited_->Mounted() ? limited_->Path() : bob_.program->Folder() / "downloads";
    fs::create_directories(alice_.downloads);
    fs::create_directories(bob_.downloads);
    // Each program listens on its own port but reaches its peer through that peer's relay, so
    // LinkDown can cut all traffic between them.
    const int alicePort = tarnix::test::FreePort();
    const int bobPort = tarnix::test::FreePort();
    toAlice_ = std::make_unique<tarnix::test::TTcpRelay>(alicePort);
    toBob_ = std::make_unique<tarnix::test::TTcpRelay>(bobPort);
    alice_.program->Configure("alice", alicePort, "bob", toBob_->Port());
    bob_.program->Configure("bob", bobPort, "alice", toAlice_->Port());

    Start(bob_);
    Start(alice_);
    // minutes may be fractional; it goes through double seconds, e.g. 0.5 gives 30 s.
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(options_.minutes * 60));
    // Seven faults, taken in this order and then from the start again.
    const std::vector<std::pair<std::string, std::function<void()>>> faults = {
        {"alice stopped for 20 s", [&] { Pause(alice_, 20s); }},
        {"link down for 30 s", [&] { LinkDown(30s); }},
        {"bob killed and started again", [&] { KillAndRestart(bob_); }},
        {"bob's download folder full for 20 s", [&] { FillFolder(20s); }},
        {"bob stopped for 20 s", [&] { Pause(bob_, 20s); }},
        {"link down for 90 s", [&] { LinkDown(90s); }},
        {"alice killed and started again", [&] { KillAndRestart(alice_); }},
    };
    size_t next = 0;
    // A fault begins only while a whole gap still fits before end, though the fault's own length
    // can run past it.
    while (Clock::now() + std::chrono::seconds(options_.gapSeconds) < end) {
      Wait(std::chrono::seconds(options_.gapSeconds));
      // The index wraps around, so the eighth fault is alice stopped again.
      const auto& [what, fault] = faults[next++ % faults.size()];
      Say(what);
      fault();
    }
    // Waits out what remains, clamped at zero when a fault ran past end.
    Wait(std::chrono::duration_cast<std::chrono::seconds>(
        std::max(Clock::duration::zero(), end - Clock::now())));
    // Late usage is read here, before StopChat restarts both programs; hours drops the first 20 s,
    // matching when early was sampled.
    for (TSide* side : {&alice_, &bob_}) {
      side->late = UsageOf(side->program->Pid());
      side->hours = std::chrono::duration<double>(Clock::now() - side->started).count() / 3600.0 -
                    20.0 / 3600;
      // A side restarted less than 20 s ago has no early sample, so early is set to late and it
      // reports no growth.
      if (!side->early) side->early = side->late;
    }
    // Quiet for a while: the last messages and the file under way may end.
    Say("settling");
    // Restarts both programs without the chat hook, so no new messages arrive while files finish.
    StopChat();
    // Files still under way get up to 120 s to arrive and be checked.
    tarnix::test::WaitFor([&] { return FilesSettled(); }, 120s);
    std::this_thread::sleep_for(15s);  // a soak's own pace, not a test's sync
    return Report();
  }

 private:
  static void Name(TSide& side, const std::string& name, const std::string& peer,
                   const std::string& prefix) {
    side.name = name;
    side.peer = peer;
    side.prefix = prefix;
    // Each side runs its own copy of the built program, with its own folder, config and history.
    side.program = std::make_unique<TProgramCopy>(TARNIX_PROGRAM, "soak " + name);
  }

  void MakeFiles() {
    // Seed 7 fixes the sizes and seed i+1 each file's content, so every run makes the same files;
    // sizes are uniform over mibMin..mibMax inclusive.
    std::mt19937 random(7);
    std::uniform_int_distribution<uint64_t> mib(options_.mibMin, options_.mibMax);
    for (int i = 0; i < options_.files; ++i) {
      const fs::path path = source_ / ("soak" + std::to_string(i) + ".bin");
      WriteRandomFile(path, mib(random), static_cast<unsigned>(i + 1));
      files_.push_back(path);
    }
  }

  // Files that arrived are checked and taken out of the download folder, as
  // a person moves them away: the folder holds what is under way.
  void CollectArrived() {
    for (const fs::path& file : files_) {
      const fs::path got = bob_.downloads / file.filename();
      // Each file is checked once; its first result stands even if a file of that name shows up
      // again.
      if (arrived_.count(file) != 0 || !fs::exists(got)) continue;
      arrived_[file] = SameFile(file, got);
      std::error_code error;
      // Removing the checked file keeps the size-limited folder free for what is under way; a
      // failed removal is ignored.
      fs::remove(got, error);
    }
  }

  // Files not at bob yet, neither whole nor in part: what alice still has to send.
  std::string FilesToSend() {
    CollectArrived();
    std::string lines;
    for (const fs::path& file : files_) {
      if (arrived_.count(file) != 0) continue;
      bool partial = false;
      for (const auto& entry : fs::directory_iterator(bob_.downloads)) {
        // Any entry named after the file plus a dot counts as partial, e.g. "soak3.bin.part"; such
        // a file is not listed again.
        partial |= entry.path().filename().string().rfind(file.filename().string() + ".", 0) == 0;
      }
      // One line per file: "bob", a tab and the source path.
      if (!partial) lines += "bob\t" + file.string() + "\n";
    }
    return lines;
  }

  // The debug log is emptied at each start: what a run wrote is kept here.
  void KeepLog(const TSide& side) {
    const std::string text = tarnix::test::ReadFile(side.program->Folder() / "debug.log");
    // Appends the run's log and a marker line to the side's file in logs_.
    std::ofstream(logs_ / (side.name + ".log"), std::ios::app) << text << "---- restart\n";
  }

  void Start(TSide& side) {
    KeepLog(side);
    // Every offered file is accepted into side.downloads; the chat hook gets the peer, 2000, the
    // prefix and SentCount, so after a restart the numbering goes on from the stored count.
    TEnvironment environment = {
        {"TARNIX_FILE_TEST_ANSWER", "accept"},
        {"XDG_DOWNLOAD_DIR", side.downloads.string()},
        {"TARNIX_CHAT_TEST_SEND",
         side.peer + "\t2000\t" + side.prefix + "\t" + std::to_string(SentCount(side))}};
    // Only alice sends files, and her list is rebuilt at each start, so files already at bob are
    // not sent again.
    if (&side == &alice_) environment.emplace_back("TARNIX_FILE_TEST_SEND", FilesToSend());
    if (!side.program->Start(environment, {"/offline", "/debug"})) Say("cannot start " + side.name);
    side.started = Clock::now();
    // Clearing early makes Wait sample usage again 20 s after every start.
    side.early.reset();
  }

  void StopChat() {
    // Both programs go on without their message hook.
    for (TSide* side : {&alice_, &bob_}) {
      // Each program is stopped and its log kept before it starts again.
      side->program->Stop();
      KeepLog(*side);
      TEnvironment environment = {{"TARNIX_FILE_TEST_ANSWER", "accept"},
                                  {"XDG_DOWNLOAD_DIR", side->downloads.string()}};
      if (side == &alice_) environment.emplace_back("TARNIX_FILE_TEST_SEND", FilesToSend());
      side->program->Start(environment, {"/offline", "/debug"});
    }
  }

  // Samples each side's usage once, 20 s after its start.
  void Wait(std::chrono::seconds how) {
    const auto until = Clock::now() + how;
    while (Clock::now() < until) {
      CollectArrived();
      for (TSide* side : {&alice_, &bob_}) {
        // early is taken once per start.
        if (!side->early && Clock::now() - side->started > 20s) {
          side->early = UsageOf(side->program->Pid());
        }
      }
      std::this_thread::sleep_for(200ms);
    }
  }

  void Pause(TSide& side, std::chrono::seconds how) {
    // The process freezes until SIGCONT; the plain sleep means no files are collected and no usage
    // is sampled during the pause.
    kill(side.program->Pid(), SIGSTOP);
    std::this_thread::sleep_for(how);
    kill(side.program->Pid(), SIGCONT);
  }

  void LinkDown(std::chrono::seconds how) {
    toAlice_->Cut();
    toBob_->Cut();
    // Wait keeps collecting files while both relays are down.
    Wait(how);
    toAlice_->Restore();
    toBob_->Restore();
  }

  void KillAndRestart(TSide& side) {
    // Start after Kill keeps the old log, resumes the side's numbering and, for alice, offers only
    // the files not yet at bob.
    side.program->Kill();
    ++side.restarts;
    Start(side);
  }

  void FillFolder(std::chrono::seconds how) {
    if (!limited_->Mounted()) return;
    const fs::path filler = limited_->Path() / "soak-filler";
    {
      std::ofstream out(filler, std::ios::binary);
      const std::string block(1 << 20, 'x');
      // Writes 1 MiB blocks until a write fails, that is until the folder is full.
      while (out.write(block.data(), static_cast<std::streamsize>(block.size()))) {
      }
    }
    Wait(how);
    fs::remove(filler);
  }

  bool FilesSettled() {
    CollectArrived();
    // True once every file has been checked, whether intact or not.
    return arrived_.size() == files_.size();
  }

  int Report() {
    const TChatFigures ab = CompareChat(alice_, bob_);
    const TChatFigures ba = CompareChat(bob_, alice_);
    int intact = 0, failed = 0, missing = 0, partial = 0;
    CollectArrived();
    for (const fs::path& file : files_) {
      const auto it = arrived_.find(file);
      if (it == arrived_.end()) {
        ++missing;
      } else if (it->second) {
        ++intact;
      } else {
        ++failed;
      }
    }
    for (const auto& entry : fs::directory_iterator(bob_.downloads)) {
      // .part files left in bob's folder are counted as partial.
      partial += entry.path().extension() == ".part";
    }
    std::printf("minutes: %.1f\n", options_.minutes);
    for (const auto& [label, f] : {std::pair{"alice_to_bob", ab}, std::pair{"bob_to_alice", ba}}) {
      std::printf("%s_sent: %lld\n", label, static_cast<long long>(f.sent));
      std::printf("%s_stored: %lld\n", label, static_cast<long long>(f.stored));
      std::printf("%s_lost: %lld\n", label, static_cast<long long>(f.lost));
      std::printf("%s_duplicated: %lld\n", label, static_cast<long long>(f.duplicated));
      std::printf("%s_out_of_order: %lld\n", label, static_cast<long long>(f.outOfOrder));
    }
    std::printf("files: %d\n", options_.files);
    std::printf("files_intact: %d\n", intact);
    std::printf("files_failed: %d\n", failed);
    std::printf("files_not_arrived: %d\n", missing);
    std::printf("files_partial_left: %d\n", partial);
    for (TSide* side : {&alice_, &bob_}) {
      const TProcessUsage& now = side->late;
      const double hours = side->hours;
      // With no early sample, growth is reported as zero.
      const TProcessUsage early = side->early.value_or(now);
      std::printf("%s_restarts: %d\n", side->name.c_str(), side->restarts);
      std::printf("%s_minutes_measured: %.1f\n", side->name.c_str(), hours * 60);
      std::printf("%s_rss_kib: %lld -> %lld\n", side->name.c_str(),
                  static_cast<long long>(early.rssKib), static_cast<long long>(now.rssKib));
      std::printf("%s_fds: %d -> %d\n", side->name.c_str(), early.descriptors, now.descriptors);
      std::printf("%s_threads: %d -> %d\n", side->name.c_str(), early.threads, now.threads);
      if (hours > 0) {
        // Growth in MiB per measured hour: 10240 KiB over 0.5 h prints 20.0.
        std::printf("%s_rss_mib_per_hour: %.1f\n", side->name.c_str(),
                    static_cast<double>(now.rssKib - early.rssKib) / 1024.0 / hours);
      }
    }
    int status = 0;
    for (TSide* side : {&alice_, &bob_}) {
      const std::optional<int> exit = side->program->Stop();
      KeepLog(*side);
      std::printf("%s_exit: %d\n", side->name.c_str(), exit.value_or(-1));
      // An empty optional also differs from 0, so a program without an exit code fails the run as
      // well.
      if (exit != 0) status = 1;
    }
    std::printf("logs: %s\n", logs_.c_str());
    return status;
  }

  const TOptions options_;
  // SOAK_LOGS, or soak-logs in the working folder, made absolute so the printed path stays usable.
  const fs::path logs_ = [] {
    const char* folder = std::getenv("SOAK_LOGS");
    const fs::path path = folder != nullptr ? folder : "soak-logs";
    fs::create_directories(path);
    return fs::absolute(path);
  }();
  tarnix::test::TTempFolder source_{"soak source"};
  std::unique_ptr<tarnix::test::TSizeLimitedFolder> limited_;
  std::vector<fs::path> files_;
  // Keyed by source path; a file is listed only once it has been seen and checked.
  std::map<fs::path, bool> arrived_;  // intact or not
  TSide alice_, bob_;
  std::unique_ptr<tarnix::test::TTcpRelay> toAlice_, toBob_;
};

}  // namespace

int main(int argc, char** argv) {
  TOptions options;
  // Options come in key/value pairs; a last key without a value is ignored, and text that is not a
  // number reads as 0.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const char* value = argv[i + 1];
    if (key == "--minutes") {
      options.minutes = std::atof(value);
    } else if (key == "--files") {
      options.files = std::atoi(value);
    } else if (key == "--mib-min") {
      options.mibMin = std::strtoull(value, nullptr, 10);
    } else if (key == "--mib-max") {
      options.mibMax = std::strtoull(value, nullptr, 10);
    } else if (key == "--gap") {
      options.gapSeconds = std::atoi(value);
    } else {
      std::fprintf(stderr, "unknown option %s\n", key.c_str());
      return 2;
    }
  }
  // mibMax is raised to at least mibMin, so the size distribution always has a valid range.
  options.mibMax = std::max(options.mibMax, options.mibMin);
  TSoak soak(options);
  return soak.Run();
}
