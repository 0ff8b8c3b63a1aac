#include "app/startup/Debugger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "core/bus/BusResults.h"
#include "sdk/HCBusNames.h"
#include "sdk/HCFolders.h"
#include "transport/log/Log.h"
#include "transport/time/TickClock.h"

namespace tarnix {
namespace {

// Writes all of data to fd; false on an error.
bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

std::string FormatDebugLine(std::uint32_t tick, std::uint64_t threadId, std::string_view text) {
  char prefix[64];
  std::snprintf(prefix, sizeof(prefix), "[%u@%06llX] ", static_cast<unsigned>(tick),
                static_cast<unsigned long long>(threadId));
  std::string line = prefix;
  line.append(text);
  return line;
}

THCDebugger::THCDebugger(const std::filesystem::path& programFolder, THCServiceManager& services,
                         THCSyncTimer* syncTimer, IDebugWindowPort* window)
    : file_(FoldersFor(programFolder).DebugLog()),
      services_(services),
      syncTimer_(syncTimer),
      window_(std::make_shared<IDebugWindowPort*>(syncTimer != nullptr ? window : nullptr)) {
  if (*window_ != nullptr) (*window_)->OpenDebugWindow();
  // The per-user state folder may not exist yet; it is the user's alone.
  std::error_code error;
  if (FoldersFor(programFolder).perUser) {
    MakePrivateFolder(file_.parent_path(), error);
  } else {
    std::filesystem::create_directories(file_.parent_path(), error);
  }
  // The log tells who was reached and when: readable by its owner only, also
  // when an older run left it readable by others. Never through a link.
  const int fd = open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    fchmod(fd, 0600);
    close(fd);
  }
  sinkId_ = AddLogSink([this](std::string_view text) { Append(text); }, /*isDebugSink=*/true);
  service_ =
      services_.CreateService(kBusDebug, [](std::intptr_t, std::intptr_t lParam) -> std::intptr_t {
        // A plugin that passes no text gets an error instead of a crash.
        if (lParam == 0) return HCPE_INVALID_ARG;
        return WriteLog(reinterpret_cast<const char*>(lParam));
      });
}

THCDebugger::~THCDebugger() {
  if (services_.DebugService() == service_) services_.SetDebugService(kNoBusHandle);
  services_.DeleteService(service_);
  RemoveLogSink(sinkId_);
  if (IDebugWindowPort* window = *window_) {
    *window_ = nullptr;
    window->ReleaseDebugWindow();
  }
}

void THCDebugger::Append(std::string_view text) {
  std::string line =
      FormatDebugLine(SystemTickClock()->Now(), static_cast<std::uint64_t>(gettid()), text);
  {
    const std::string fileLine = line + "\r\n";
    std::scoped_lock lock(mutex_);
    const int fd =
        open(file_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      WriteAll(fd, fileLine);
      close(fd);
    }
  }
  // The window's copy goes on even when the file could not take the line.
  if (syncTimer_ != nullptr) {
    syncTimer_->Post([window = window_, line = std::move(line)] {
      if (*window != nullptr) (*window)->AppendDebugLine(line);
    });
  }
}

}  // namespace tarnix
