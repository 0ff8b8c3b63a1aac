#pragma once
// DrawBuddyIcon: a member's (or the user's own) picture with its state.
// The picture is config/bubbyicon/<user name>.bmp (own: myself.bmp) below the
// program folder, else plugins/system/bubbyicon/@stranger.bmp, else a
// generated 32 x 32 picture; a file that is not a picture counts as missing. Bitmaps are drawn
// transparent: the colour of the bottom-left pixel is the see-through one.
#include <QPixmap>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

class QPainter;

namespace tarnix {

struct TBuddyIconSubject {
  std::optional<std::string> userName;  // none: the user's own icon
  int state = 0;                        // presence state
  bool connecting = false;
};

// The files the picture may come from, in the order they are tried. A user
// name that could leave the folder ("..", a slash) has no file of its own.
std::vector<std::filesystem::path> BuddyIconFiles(const std::filesystem::path& programFolder,
                                                  const std::optional<std::string>& userName);

// The picture to draw (transparent), the generated one when no file can be read.
QPixmap LoadBuddyIcon(const std::filesystem::path& programFolder,
                      const std::optional<std::string>& userName);

void DrawBuddyIcon(QPainter& painter, const std::filesystem::path& programFolder,
                   const TBuddyIconSubject& subject, int x, int y);

}  // namespace tarnix
