#pragma once
// TfrmIconOption: the buddy icon options. The list (tvIcons) holds the own
// icon ("myself", when config/bubbyicon/myself.bmp exists) and every 32 x 32
// bitmap of the library plugins/system/bubbyicon whose name does not begin
// with "@". Apply copies the chosen library icon over the own icon, sends it
// to every linked member and refreshes the own line; Load turns a picture
// file (PNG, GIF, JPEG, BMP/DIB, ICO) into a 32 x 32 library bitmap laid on
// RGB(254, 0, 254); Delete removes a library icon after a question. Not
// modal; it frees itself when closed. UI thread only.
#include <QDialog>
#include <QImage>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/icons/BitmapScale.h"
#include "ui/UiText.h"

class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace tarnix {

struct TIconOptionsEnv {
  TUiTextSource text;
  std::filesystem::path programFolder;
  std::function<void()> broadcastIcon;    // the own icon to every linked member
  std::function<void()> refreshOwnState;  // the main window's own line
  // The picture file to load; empty when the user cancelled. A file chooser
  // with the picture filter by default.
  std::function<std::filesystem::path()> chooseFile;
};

// Pictures above this many pixels are refused before they are decoded.
inline constexpr long long kMaxPicturePixels = 4096LL * 4096LL;
// The colour under the transparent parts of loaded pictures.
inline constexpr std::uint32_t kIconBackground = 0xFE00FE;

// A picture file read and laid onto RGB(254, 0, 254); none when it cannot
// be read, is not a picture or is too large.
std::optional<TPixelBitmap> ReadPictureFile(const std::filesystem::path& file);

// The library file name for a loaded picture: its name with the extension
// ".bmp"; none for a name that is empty or begins with "@" or ".".
std::optional<std::string> LibraryNameFor(const std::filesystem::path& file);

class TfrmIconOption final : public QDialog {
  Q_OBJECT

 public:
  explicit TfrmIconOption(TIconOptionsEnv env, QWidget* parent = nullptr);

  // What the buttons do. Load and Delete answer whether the library changed.
  void Apply();
  bool Load();
  bool Delete();

  QListWidget* Icons() const { return tvIcons_; }
  std::filesystem::path OwnIconFile() const;
  std::filesystem::path LibraryFolder() const;

 private:
  void BuildList();
  QListWidgetItem* AddEntry(const QString& caption, const QImage& image, bool own);
  void ShowLoadingFailed();
  std::string Text(const std::string& section, const std::string& key,
                   const std::string& fallback) const;

  TIconOptionsEnv env_;
  // Owned by Qt's parent chain.
  QListWidget* tvIcons_ = nullptr;
  QPushButton* btnLoad_ = nullptr;
  QPushButton* btnDelete_ = nullptr;
  QPushButton* btnApply_ = nullptr;
  QPushButton* btnCancel_ = nullptr;
};

// ShowIconOptions: a new window, shown, freed when closed.
TfrmIconOption* ShowIconOptions(TIconOptionsEnv env, QWidget* owner);

}  // namespace tarnix
