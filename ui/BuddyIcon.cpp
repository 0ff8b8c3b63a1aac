/*
 * Chooses and draws a member's picture. BuddyIconFiles lists the candidate files. LoadBuddyIcon
 * reads the first one that decodes as a bitmap, keeps the transparent result in QPixmapCache, and
 * otherwise paints a picture from state image 1. DrawBuddyIcon then combines that picture with
 * state images according to the presence state.
 */
#include "ui/BuddyIcon.h"

#include <QBitmap>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPixmapCache>
#include <system_error>
#include <vector>

#include "sdk/HCFolders.h"
#include "ui/WindowImages.h"

namespace tarnix {
namespace {

// Fill colour of the generated picture. Any pixel that StateImage(1) leaves uncovered keeps this
// colour, and Transparent keys on the colour of the bottom-left pixel.
constexpr QRgb kSeeThrough = qRgb(254, 0, 254);

// Rejects the folder itself, its parent, anything with a slash and anything a NUL would cut short,
// so the joined path stays inside the icon folder.
bool SafeFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// The error_code overload makes a missing file or an unreadable folder give false instead of
// throwing.
bool IsFile(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

QPixmap Transparent(const QImage& image) {
  QPixmap pixmap = QPixmap::fromImage(image);
  // Callers pass only non-null images, so the bottom-left pixel exists.
  const QColor key = image.pixelColor(0, image.height() - 1);
  pixmap.setMask(QBitmap::fromImage(image.createMaskFromColor(key.rgb(), Qt::MaskInColor)));
  return pixmap;
}

QPixmap Generated() {
  QImage image(32, 32, QImage::Format_RGB32);
  image.fill(kSeeThrough);
  {
    // The painter is scoped so that it ends before the image is turned into a pixmap.
    QPainter p(&image);
    p.drawPixmap(0, 0, StateImage(1));
  }
  return Transparent(image);
}

}  // namespace

std::vector<std::filesystem::path> BuddyIconFiles(const std::filesystem::path& programFolder,
                                                  const std::optional<std::string>& userName) {
  std::vector<std::filesystem::path> files;
  std::filesystem::path own;
  // No name means the user's own icon. A name that fails SafeFileName gets no file of its own,
  // which leaves only the stranger picture.
  if (!userName) {
    own = FoldersFor(programFolder).BuddyIcons() / "myself.bmp";
  } else if (SafeFileName(*userName)) {
    own = FoldersFor(programFolder).BuddyIcons() / (*userName + ".bmp");
  }
  if (!own.empty() && IsFile(own)) files.push_back(own);
  const std::filesystem::path stranger =
      programFolder / "plugins" / "system" / "bubbyicon" / "@stranger.bmp";
  if (IsFile(stranger)) files.push_back(stranger);
  return files;
}

QPixmap LoadBuddyIcon(const std::filesystem::path& programFolder,
                      const std::optional<std::string>& userName) {
  for (const std::filesystem::path& file : BuddyIconFiles(programFolder, userName)) {
    const QFileInfo info(QString::fromStdString(file.string()));
    // A new picture of a member is a new file time, so a changed file is read again.
    const QString key = "buddy:" + info.absoluteFilePath() + ":" +
                        QString::number(info.lastModified().toMSecsSinceEpoch()) + ":" +
                        QString::number(info.size());
    QPixmap pixmap;
    // On a hit the picture is returned without opening the file.
    if (QPixmapCache::find(key, &pixmap)) return pixmap;
    // Pictures are bitmaps; guessing the format would load every image
    // plugin Qt has just to find that out.
    QImageReader reader(info.absoluteFilePath(), "bmp");
    reader.setAutoDetectImageFormat(false);
    const QImage image = reader.read();
    if (image.isNull()) continue;  // not a bitmap: the next one
    pixmap = Transparent(image);
    // Only decoded pictures are cached, so a file that fails to decode is read again on every
    // call.
    QPixmapCache::insert(key, pixmap);
    return pixmap;
  }
  return Generated();
}

void DrawBuddyIcon(QPainter& painter, const std::filesystem::path& programFolder,
                   const TBuddyIconSubject& subject, int x, int y) {
  // Connecting takes precedence over any state.
  if (subject.connecting) {
    painter.drawPixmap(x, y, StateImage(kStateImageConnecting));
    return;
  }
  const int s = subject.state;
  // States below 1 show their state image alone, or nothing when that image is null.
  if (s < 1) {
    const QPixmap image = StateImage(StateImageOf(s));
    if (!image.isNull()) painter.drawPixmap(x, y, image);
    return;
  }
  painter.drawPixmap(x, y, LoadBuddyIcon(programFolder, subject.userName));
  // State 1 shows the picture alone; higher states draw their state image over it.
  if (s > 1) {
    const QPixmap overlay = StateImage(StateImageOf(s));
    if (!overlay.isNull()) painter.drawPixmap(x, y, overlay);
  }
}

}  // namespace tarnix
