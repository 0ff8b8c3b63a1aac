#pragma once
// The pictures of the main window, drawn in code so that the program needs no
// image files of its own: the state images (34 x 34), the action row image
// (20 x 20), the status menu images and the tray and window icon.
//
// State image indexes: 0 offline, 1 online, 2 away-type, 3 busy-type,
// 4 unused (empty), 5 connecting. 0, 1 and 5 are whole figures; 2 and 3 are
// badges drawn over a buddy icon.
#include <QIcon>
#include <QPixmap>

namespace tarnix {

inline constexpr int kStateImageSize = 34;
inline constexpr int kActionImageSize = 20;
inline constexpr int kStateImageConnecting = 5;
inline constexpr int kStateImageCount = 6;

// A null pixmap for an index outside 0..5.
QPixmap StateImage(int index);
// The state image of a presence state (0..6), -1 for any other value.
int StateImageOf(int presence);
QPixmap ActionImage();
// The status menu's picture of a presence state (16 x 16).
QPixmap StatusMenuImage(int presence);
QIcon ProgramIcon();

}  // namespace tarnix
