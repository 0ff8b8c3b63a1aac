#pragma once
// THCDebugger: the debug log of a run started with "/debug". Creating it
// empties (or creates) "debug.log" in the state folder (sdk/HCFolders.h: the
// program folder, or the per-user one), attaches a log sink that appends every
// WriteLog line to that file, and registers the bus service
// "debug" whose body is WriteLog (lParam: address of a NUL-terminated line).
// Destroying it deletes the service and detaches the sink.
//
// With a sync timer and a window, creating it opens the debug window and each
// line also reaches the window later, on the main thread, through the sync
// timer; logging threads never touch the window. Destroying it releases the
// window if the user has not closed it.
//
// Line format: "[" + tick + "@" + thread id in upper-case hex, at least 6
// digits + "] " + text + CR LF. The file is opened and closed for every line,
// under a lock, so lines already written survive an abnormal end; a line that
// cannot be written is dropped without an error.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "app/startup/UiPorts.h"
#include "core/bus/ServiceManager.h"
#include "core/sync/SyncTimer.h"

namespace tarnix {

class THCDebugger {
 public:
  THCDebugger(const std::filesystem::path& programFolder, THCServiceManager& services,
              THCSyncTimer* syncTimer = nullptr, IDebugWindowPort* window = nullptr);
  ~THCDebugger();
  THCDebugger(const THCDebugger&) = delete;
  THCDebugger& operator=(const THCDebugger&) = delete;

  const std::filesystem::path& LogFile() const { return file_; }

 private:
  void Append(std::string_view text);

  const std::filesystem::path file_;
  THCServiceManager& services_;
  THCSyncTimer* const syncTimer_;
  // The window as the posted calls see it; cleared (main thread) when the
  // debugger goes, so a call still queued then does nothing.
  const std::shared_ptr<IDebugWindowPort*> window_;
  std::mutex mutex_;  // serialises the appends to file_
  int sinkId_ = 0;
  BusHandle service_ = kNoBusHandle;
};

// One line of debug.log, without its line end.
std::string FormatDebugLine(std::uint32_t tick, std::uint64_t threadId, std::string_view text);

}  // namespace tarnix
