#pragma once
// The per-user runtime folder: where the running copies of one user meet
// (the single-instance socket and the session hand-over file). It is
// XDG_RUNTIME_DIR when that names a folder of this user that nobody else can
// enter; otherwise "tarnix-" + uid below the temp folder, created 0700 and
// checked the same way, so another user can neither read a hand-over nor
// plant a socket or a link there.
#include <filesystem>

namespace tarnix {

// Raises std::runtime_error (naming the path and the reason) when no safe
// folder can be had.
std::filesystem::path UserRuntimeFolder();

// true when path is a real folder (not a link) owned by this user with no
// access for group or others.
bool IsPrivateFolder(const std::filesystem::path& path);

}  // namespace tarnix
