/*
 * Prepares and drives one copy of the built program in its own scratch folder. The constructor
 * copies the executable and its optional plugin and language folders. Configured and AddMember
 * build a config in memory, Save writes it to the spot the copy reads, and Start spawns the copy
 * with its output in output.txt. The log helpers reread debug.log on each call, so waits poll it
 * until a line appears.
 */
#include "tests/support/ProgramCopy.h"

namespace tarnix::test {

namespace fs = std::filesystem;

TProgramCopy::TProgramCopy(const fs::path& built, const std::string& name)
    : folder_("tarnix " + name) {
  // copy_file throws when the built program is missing, which fails the test in the constructor.
  fs::copy_file(built, folder_ / "tarnix");
  for (const char* sub : {"plugins", "language"}) {
    // These folders are copied only when they sit beside the built program.
    if (fs::is_directory(built.parent_path() / sub)) {
      fs::copy(built.parent_path() / sub, folder_ / sub, fs::copy_options::recursive);
    }
  }
  // Creates config/bubbyicon empty before the copy starts.
  fs::create_directories(folder_ / "config" / "bubbyicon");
}

TXMLConfigType TProgramCopy::Configured(const std::string& userName, int port) {
  // Starts from the default configuration text and changes only what a test installation needs.
  TXMLConfigType config = ParseConfigText(DefaultConfigText());
  const TXMLSettingType setting = config.GetSetting();
  setting.GetProfile().SetConfigured(true);
  setting.GetProfile().SetDispname(userName);
  setting.GetRegistation().SetName(userName);
  setting.GetRegistation().SetEnabled(false);
  setting.GetServer().SetPort(port);
  config.GetSyscon().SetVercheck(false);
  config.GetSyscon().SetShowonstart(false);
  return config;
}

void TProgramCopy::AddMember(const TXMLConfigType& config, const std::string& name, int port,
                             const std::string& key) {
  const TXMLMemberType member = config.GetMemberList().Add();
  member.SetName(name);
  member.SetDispname(name);
  member.SetAuth(key);
  member.SetPort(port);
  member.SetAddr(port != 0 ? "127.0.0.1" : "");
  member.SetAnonymous(false);
}

void TProgramCopy::Configure(const std::string& userName, int port, const std::string& peer,
                             int peerPort, const std::string& key) const {
  const TXMLConfigType config = Configured(userName, port);
  AddMember(config, peer, peerPort, key);
  Save(config);
}

void TProgramCopy::Save(const TXMLConfigType& config) const {
  SaveConfig(config, ConfigFile::ForProgramFolder(folder_.Path()));
}

TXMLConfigType TProgramCopy::Saved() const {
  return LoadConfig(ConfigFile::ForProgramFolder(folder_.Path()));
}

bool TProgramCopy::Start(const TEnvironment& environment, std::vector<std::string> args) {
  return process_.Spawn(folder_ / "tarnix", std::move(args), folder_ / "output.txt", environment);
}

bool TProgramCopy::WaitServerStarted(std::chrono::seconds deadline) const {
  return WaitFor([&] { return LogHas("Server started."); }, deadline);
}

int TProgramCopy::LogCount(const std::string& message) const {
  const std::string log = ReadFile(folder_ / "debug.log");
  // A match needs "] " before the message and CRLF right after it. So "Server started." matches
  // that exact line, but not a line that goes on after it.
  const std::string line = "] " + message + "\r\n";
  int count = 0;
  // Restarting the search one character past each hit counts every occurrence once.
  for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) {
    ++count;
  }
  return count;
}

std::string TProgramCopy::DebugLog() const {
  // Appends output.txt after a separator, so a failure message shows both logs.
  return ReadFile(folder_ / "debug.log") + "\n-- output:\n" + ReadFile(folder_ / "output.txt");
}

}  // namespace tarnix::test
