/*
 * Checks whether the server can take its configured port; when it cannot, it explains the errno to
 * the person and offers the first bindable port nearby. TakeServerPort loops through reserving,
 * searching, asking, and storing the chosen port in the configuration and on the server, then
 * reserves again. It stops once the port is held, no free port is found, or the person declines.
 */
#include "app/startup/ServerPort.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "app/startup/Host.h"
#include "app/startup/MessageBox.h"
#include "app/startup/StartupTexts.h"
#include "config/hcConfig.h"
#include "core/MessageBoxKinds.h"
#include "core/TextFormat.h"
#include "transport/log/Log.h"

namespace tarnix {
namespace {

constexpr int kPortSearchSpan = 100;

// Binds a throw-away socket the way the server does, so that the port found
// is one the server can take right after.
bool CanBind(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const int one = 1;
  // With SO_REUSEADDR, a port whose old connections still linger in TIME_WAIT counts as free here.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const bool bound =
      bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 && listen(fd, 1) == 0;
  close(fd);
  return bound;
}

// text with its "%d" replaced by number.
std::string WithNumber(std::string text, int number) {
  const size_t at = text.find("%d");
  if (at != std::string::npos) text.replace(at, 2, std::to_string(number));
  return text;
}

}  // namespace

std::string PortErrorKey(int error) {
  switch (error) {
    case EADDRINUSE:
      return "PORT_IN_USE";
    case EACCES:
    case EPERM:
      return "PORT_NO_PERMISSION";
    default:
      return "PORT_ERROR";
  }
}

int FindFreePort(int from) {
  if (from < 1) from = 1;
  // The search covers at most 100 ports and stops at 65535: from 8008 it tries 8008 to 8107, from
  // 65500 only 65500 to 65535.
  for (int port = from; port <= 65535 && port < from + kPortSearchSpan; ++port) {
    if (CanBind(port)) return port;
  }
  return 0;
}

std::string PortConflictText(const std::function<std::string(const std::string& key)>& text,
                             int port, int error, int freePort) {
  // text is called without a check, so it must be set. The errno text gets its number through
  // "%d": "Error %d." with 113 becomes "Error 113.".
  const std::string problem = FormatText(text("PORT_CANNOT_LISTEN"), std::to_string(port)) + " " +
                              WithNumber(text(PortErrorKey(error)), error);
  if (freePort == 0) return problem + "\n\n" + text("PORT_NOT_REACHABLE");
  return problem + "\n\n" + FormatText(text("PORT_CHOOSE_OTHER"), std::to_string(freePort));
}

bool TakeServerPort(THost& ctx) {
  const auto text = [&ctx](const std::string& key) { return ctx.Text("mainform", key); };
  for (;;) {
    const int port = ctx.server->Port();
    const int error = ctx.server->ReservePort();
    if (error == 0) return true;
    WriteLog("Port " + std::to_string(port) + " cannot be taken - " + std::to_string(error));
    // Ports below 1024 are not searched around: a configured port of 80 starts the search at 8008,
    // while a port of 9000 starts it at 9001.
    const int free = FindFreePort(port >= 1024 ? port + 1 : 8008);
    const std::string message = PortConflictText(text, port, error, free);
    if (free == 0) {
      ShowMessageBox(message, kApplicationTitle, kMbOk | kMbIconError);
      return false;
    }
    if (ShowMessageBox(message, kApplicationTitle, kMbYesNo | kMbIconWarning) != kIdYes) {
      WriteLog("Not listening: the person kept port " + std::to_string(port) + ".");
      return false;
    }
    // Kept at once: the next start listens there too.
    ctx.config.GetSetting().GetServer().SetPort(free);
    try {
      SaveConfig(ctx.config);
    } catch (const std::exception& e) {
      WriteLog(std::string("The new port is not saved yet: ") + e.what());
    }
    ctx.server->SetPort(free);
  }
}

}  // namespace tarnix
