#pragma once
// The per-user autostart entry: a freedesktop desktop entry
// "$XDG_CONFIG_HOME/autostart/tarnix.desktop" (~/.config when the variable is
// unset or not absolute) that starts the given program file at log-in.
#include <filesystem>
#include <string>

namespace tarnix {

std::filesystem::path AutostartEntryPath();

// The command that starts programFile: for an installed program folder
// (<prefix>/lib/tarnix/tarnix) the link <prefix>/bin/tarnix when it leads
// there, else the file itself. The entry names this command.
std::filesystem::path LaunchCommand(const std::filesystem::path& programFile);

// The entry's text for programFile (quoted for the Exec key); throws
// std::invalid_argument for a path with a control character (a line break).
std::string AutostartEntryText(const std::filesystem::path& programFile);

// Writes (creating the folder; the entry new, mode 0600, never through a
// link) or removes the entry; false, with the reason in error, when the file
// system refused or the path cannot be written in an entry. Removing a
// missing entry succeeds.
bool SetAutostart(bool enabled, const std::filesystem::path& programFile, std::string& error);

}  // namespace tarnix
