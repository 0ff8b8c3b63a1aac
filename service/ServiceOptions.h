#pragma once
// tarnix-service's options, from the command line and from a configuration
// file (--config FILE) that a systemd unit or an administrator writes: one
// "name = value" a line, the names of the command line without "--" (port,
// db, base, host, cert, key, metrics-address, log-format, rate-limit,
// registration, legacy-login, public-status, login-failures, login-window,
// relay-port, relay-session-rate, ...),
// blank lines and "#" comments ignored. Applied in order, so
// a command-line option after --config overrides the file. The one-shot
// actions (--add-user, --remove-user, --backup) are the command line's only.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "service/RelayServer.h"
#include "service/ServiceServer.h"

namespace tarnix::service {

struct TServiceOptions {
  TServerOptions server;
  TLogicOptions logic;
  TRelayOptions relay;
  std::string db = "tarnix-service.db";
};

// A configuration file larger than this is refused.
inline constexpr std::size_t kMaxOptionsFileSize = 64 * 1024;

// Sets one option; the error text when the name is unknown or the value bad.
std::optional<std::string> ApplyOption(TServiceOptions& options, std::string_view name,
                                       std::string_view value);

// Applies every line of a configuration file's text; the first error, naming
// the file and line. Nothing is applied past an error.
std::optional<std::string> ApplyOptionsText(TServiceOptions& options, std::string_view text,
                                            const std::string& fileName);

// Reads and applies a configuration file (at most kMaxOptionsFileSize bytes).
std::optional<std::string> ApplyOptionsFile(TServiceOptions& options, const std::string& fileName);

}  // namespace tarnix::service
