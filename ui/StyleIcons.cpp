/*
 * Supplies standard icons straight from the PNG images under the common-style resource path, in
 * place of what the wrapped style would hand out. TDirectIconStyle proxies a fresh instance of the
 * application's current style. Its standardIcon maps the requested pixmap, taking layout direction
 * into account, to an image base name. It then reads every available size of that name once and
 * caches the result by name. Anything unmapped, unreadable or under a desktop icon theme goes to
 * the wrapped style.
 */
#include "ui/StyleIcons.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <QString>
#include <QStyleFactory>
#include <QStyleOption>

namespace tarnix {
namespace {

// The base name of the style's own images for which; nullptr when the style
// draws it, takes it from elsewhere or depends on the layout direction.
const char* ImageName(QStyle::StandardPixmap which) {
  // Only direction-independent pixmaps are listed here; every other value yields nullptr, and the
  // caller then falls back to the wrapped style.
  switch (which) {
    case QStyle::SP_ArrowUp:
      return "up";
    case QStyle::SP_ArrowDown:
      return "down";
    case QStyle::SP_FileDialogToParent:
      return "parentdir";
    case QStyle::SP_FileDialogNewFolder:
      return "newdirectory";
    case QStyle::SP_FileDialogDetailedView:
      return "viewdetailed";
    case QStyle::SP_FileDialogListView:
      return "viewlist";
    case QStyle::SP_FileDialogInfoView:
      return "fileinfo";
    case QStyle::SP_FileDialogContentsView:
      return "filecontents";
    case QStyle::SP_FileIcon:
      return "file";
    case QStyle::SP_FileLinkIcon:
      return "filelink";
    case QStyle::SP_DirLinkIcon:
      return "dirlink";
    case QStyle::SP_DriveHDIcon:
      return "harddrive";
    case QStyle::SP_DriveNetIcon:
      return "networkdrive";
    case QStyle::SP_ComputerIcon:
      return "computer";
    case QStyle::SP_DesktopIcon:
      return "desktop";
    case QStyle::SP_TrashIcon:
      return "trash";
    case QStyle::SP_BrowserReload:
      return "refresh";
    case QStyle::SP_BrowserStop:
      return "stop";
    case QStyle::SP_DialogOkButton:
      return "standardbutton-ok";
    case QStyle::SP_DialogCancelButton:
      return "standardbutton-cancel";
    case QStyle::SP_DialogHelpButton:
      return "standardbutton-help";
    case QStyle::SP_DialogOpenButton:
      return "standardbutton-open";
    case QStyle::SP_DialogSaveButton:
      return "standardbutton-save";
    case QStyle::SP_DialogCloseButton:
      return "standardbutton-close";
    case QStyle::SP_DialogApplyButton:
      return "standardbutton-apply";
    case QStyle::SP_DialogYesButton:
      return "standardbutton-yes";
    case QStyle::SP_DialogNoButton:
      return "standardbutton-no";
    case QStyle::SP_ToolBarVerticalExtensionButton:
      return "toolbar-ext-v";
    default:
      return nullptr;
  }
}

// The images of name in every size the style has, read as PNG; a null icon
// when there are none.
QIcon ReadImages(const QString& name) {
  QIcon icon;
  // Sizes that have no file are skipped, so the icon holds only those present; if only 16 and 32
  // exist, it carries two pixmaps.
  for (const int size : {10, 16, 20, 24, 32, 48, 64, 128}) {
    const QString path =
        QStringLiteral(":/qt-project.org/styles/commonstyle/images/%1-%2.png").arg(name).arg(size);
    if (!QFile::exists(path)) continue;
    QImageReader reader(path, "png");
    // With auto-detection off, the file is decoded only as PNG.
    reader.setAutoDetectImageFormat(false);
    const QImage image = reader.read();
    // An image that fails to decode is left out rather than added as a null pixmap.
    if (!image.isNull()) icon.addPixmap(QPixmap::fromImage(image));
  }
  return icon;
}

// The name of the images for which in this layout direction, or empty.
QString ImageNameFor(QStyle::StandardPixmap which, bool rightToLeft) {
  switch (which) {
    // Back and forward swap with direction: SP_ArrowBack under right-to-left gives "right".
    case QStyle::SP_ArrowBack:
      return QString::fromLatin1(rightToLeft ? "right" : "left");
    case QStyle::SP_ArrowForward:
      return QString::fromLatin1(rightToLeft ? "left" : "right");
    case QStyle::SP_ArrowLeft:
      return QStringLiteral("left");
    case QStyle::SP_ArrowRight:
      return QStringLiteral("right");
    case QStyle::SP_ToolBarHorizontalExtensionButton:
      return QString::fromLatin1(rightToLeft ? "toolbar-ext-h-rtl" : "toolbar-ext-h");
    default: {
      const char* name = ImageName(which);
      // An unmapped pixmap gives an empty name, which standardIcon treats as "ask the wrapped
      // style".
      return name == nullptr ? QString() : QString::fromLatin1(name);
    }
  }
}

}  // namespace

TDirectIconStyle::TDirectIconStyle()
    : QProxyStyle(QStyleFactory::create(QApplication::style()->name())) {}

QIcon TDirectIconStyle::standardIcon(StandardPixmap which, const QStyleOption* option,
                                     const QWidget* widget) const {
  // A desktop's icon theme gives the style its own icons: those stay.
  const QString theme = QIcon::themeName();
  // A theme named "hicolor" counts as no theme, so the resource images still apply.
  const bool themed = !theme.isEmpty() && theme != QLatin1String("hicolor");
  const bool rightToLeft =
      (option != nullptr ? option->direction : QApplication::layoutDirection()) == Qt::RightToLeft;
  const QString name = themed ? QString() : ImageNameFor(which, rightToLeft);
  if (!name.isEmpty()) {
    // try_emplace adds an empty entry, so each name is read only once. A name with no readable
    // images stays cached as a null icon and falls through on every later call without reading
    // again.
    const auto [entry, added] = read_.try_emplace(name);
    if (added) entry->second = ReadImages(name);
    if (!entry->second.isNull()) return entry->second;
  }
  // Reached for themed desktops, unmapped pixmaps and names without images.
  return QProxyStyle::standardIcon(which, option, widget);
}

}  // namespace tarnix
