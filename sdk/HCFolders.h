#pragma once
// Where a run keeps what it writes: the one rule, for the host and for the
// plugins (header-only, so a plugin needs nothing but this folder).
//
// A writable program folder keeps everything beside the executable:
//   <program>/config/config.dat, <program>/config/bubbyicon/,
//   <program>/config/ (chat history, file journal, identity), <program>/debug.log.
// A program folder that cannot be written (installed under /usr), or that
// holds the marker file "per-user-data" (put there by the install, so that
// root gets the same layout as everyone else), keeps each user's data in the
// XDG base directories:
//   $XDG_CONFIG_HOME/tarnix/  config.dat, bubbyicon/
//   $XDG_DATA_HOME/tarnix/    chat history, file journal, identity
//   $XDG_STATE_HOME/tarnix/   debug.log
// with the usual defaults ~/.config, ~/.local/share and ~/.local/state. The
// single-copy channel is named from the program folder, or from the data
// folder when it is per user.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace tarnix {

inline constexpr const char* kPerUserMarker = "per-user-data";

struct THCFolders {
  std::filesystem::path program;  // the executable, plugins/, language/
  std::filesystem::path config;   // config.dat, bubbyicon/
  std::filesystem::path data;     // chat history, file journal, identity
  std::filesystem::path state;    // debug.log
  bool perUser = false;           // the XDG layout

  std::filesystem::path ConfigFile() const { return config / "config.dat"; }
  std::filesystem::path BuddyIcons() const { return config / "bubbyicon"; }
  std::filesystem::path Identity() const { return data; }
  std::filesystem::path DebugLog() const { return state / "debug.log"; }
  // What names the single-copy channel.
  std::filesystem::path InstanceKey() const { return perUser ? data : program; }
};

namespace folders_detail {

inline std::filesystem::path Home() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return home;
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr)
    return entry->pw_dir;
  return "/";
}

// An XDG variable: only an absolute value counts, as the base directory rules say.
inline std::filesystem::path Base(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  if (value != nullptr && value[0] == '/') return value;
  return Home() / fallback;
}

}  // namespace folders_detail

// Writable for this process, with a write bit set (root may write anywhere,
// but a folder made read-only is meant as such), and without the marker.
inline bool KeepsDataBesideProgram(const std::filesystem::path& program) {
  struct stat info {};
  if (stat(program.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return false;
  if (access(program.c_str(), W_OK) != 0) return false;
  std::error_code error;
  return !std::filesystem::exists(program / kPerUserMarker, error);
}

inline THCFolders PerUserFolders(const std::filesystem::path& program) {
  using folders_detail::Base;
  return THCFolders{program, Base("XDG_CONFIG_HOME", ".config") / "tarnix",
                    Base("XDG_DATA_HOME", ".local/share") / "tarnix",
                    Base("XDG_STATE_HOME", ".local/state") / "tarnix", true};
}

inline THCFolders FoldersFor(const std::filesystem::path& program) {
  if (!KeepsDataBesideProgram(program)) return PerUserFolders(program);
  return THCFolders{program, program / "config", program / "config", program, false};
}

// Makes folder (with what is missing above it) and keeps it private to its
// owner (0700) when it is this user's: chat history, keys and logs are nobody
// else's business. False, with error set, when it cannot be made.
inline bool MakePrivateFolder(const std::filesystem::path& folder, std::error_code& error) {
  std::filesystem::create_directories(folder, error);
  if (error) return false;
  struct stat info {};
  if (lstat(folder.c_str(), &info) != 0) {
    error = std::error_code(errno, std::generic_category());
    return false;
  }
  if (S_ISDIR(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & 077) != 0 &&
      chmod(folder.c_str(), 0700) != 0) {
    error = std::error_code(errno, std::generic_category());
    return false;
  }
  return true;
}

// The folder of the secure links' identity (identity.key, identity.crt).
inline std::filesystem::path IdentityFolder(const std::filesystem::path& program) {
  return FoldersFor(program).Identity();
}

// A plugin's data folder from the own picture's path the host gives it
// (IHCPConfig::BubbyIcon, ".../bubbyicon/myself.bmp"): the folder above the
// picture folder beside the program, the per-user data folder otherwise.
inline std::filesystem::path PluginDataFolder(const std::filesystem::path& ownPicture) {
  const std::filesystem::path config = ownPicture.parent_path().parent_path();
  if (config.empty()) return config;
  const THCFolders perUser = PerUserFolders({});
  if (config.lexically_normal() == perUser.config.lexically_normal()) return perUser.data;
  return config;
}

}  // namespace tarnix
