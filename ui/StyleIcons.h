#pragma once
// TDirectIconStyle: the application's style, with the standard icons that
// the style keeps as PNG images read as PNG directly. Left to itself, Qt
// guesses the format of each such image by asking every image format plugin
// it has, which loads them all (about 1.5 MB resident) as soon as the first
// toolbar is built. Icons it does not know, and all icons while a desktop
// icon theme supplies them, come from the style unchanged.
#include <QIcon>
#include <QProxyStyle>
#include <QString>
#include <map>

namespace tarnix {

class TDirectIconStyle final : public QProxyStyle {
 public:
  // Wraps the application's current style.
  TDirectIconStyle();

  QIcon standardIcon(StandardPixmap which, const QStyleOption* option,
                     const QWidget* widget) const override;

 private:
  // The icons read so far, by image name: every toolbar and dialog asks
  // again. The style is used on the user interface thread only.
  mutable std::map<QString, QIcon> read_;
};

}  // namespace tarnix
