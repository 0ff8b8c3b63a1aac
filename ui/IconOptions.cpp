/*
 * Backs the buddy icon dialog and its file helpers. The list holds the own icon file followed by
 * the sorted 32 x 32 .bmp files of the library folder, each item flagged with kOwnRole so that
 * Apply and Delete treat the own entry apart. Load decodes any picture within size limits, scales
 * it to 32 x 32, writes EncodeBmp24's bytes through a temporary file, and then updates or appends
 * the matching item. Apply copies a library file over the own icon, calls the environment's
 * broadcast and refresh callbacks, and closes.
 */
#include "ui/IconOptions.h"

#include <QBitmap>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QImageReader>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <fstream>
#include <system_error>
#include <vector>

#include "app/startup/MessageBox.h"
#include "core/icons/BmpFile.h"
#include "sdk/HCFolders.h"
#include "ui/HostLanguage.h"

namespace tarnix {
namespace {

// This flag is true only on the myself entry; it disables Delete and makes Apply simply close.
constexpr int kOwnRole = Qt::UserRole;
constexpr const char* kFilter = "Graphic Files (*.png *.gif *.dib *.jpg *.jpeg *.bmp *.ico)";

// A library or own icon: a bitmap of exactly 32 x 32, else nothing.
QImage ReadIconBitmap(const std::filesystem::path& file) {
  // The size is read before decoding and checked again afterwards, so any bitmap that is not
  // exactly 32 x 32 comes back as a null image.
  QImageReader reader(QString::fromStdString(file.string()), "bmp");
  if (reader.size() != QSize(32, 32)) return {};
  QImage image = reader.read();
  return image.size() == QSize(32, 32) ? image : QImage();
}

// The picture as the list shows it: its pixel (0, 0) colour see-through.
QIcon TransparentIcon(const QImage& image) {
  QPixmap pixmap = QPixmap::fromImage(image);
  // The corner colour is masked out wherever it occurs, so an icon whose corner is RGB(254, 0,
  // 254) shows through on every pixel of that colour.
  pixmap.setMask(pixmap.createMaskFromColor(QColor::fromRgb(image.pixel(0, 0))));
  return QIcon(pixmap);
}

QImage ImageOf(const TPixelBitmap& bitmap) {
  QImage image(bitmap.width, bitmap.height, QImage::Format_RGB32);
  for (int y = 0; y < bitmap.height; ++y) {
    // ORing in 0xFF000000 makes each pixel fully opaque in the RGB32 image.
    for (int x = 0; x < bitmap.width; ++x) image.setPixel(x, y, 0xFF000000u | bitmap.At(x, y));
  }
  return image;
}

bool WriteFile(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes) {
  // Written beside and renamed, so a failure leaves the old icon whole.
  const std::filesystem::path temporary = file.string() + ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // A failed write removes the partial temporary file and leaves the target untouched.
    if (!out.flush()) {
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      return false;
    }
  }
  std::error_code ec;
  std::filesystem::rename(temporary, file, ec);
  if (ec) std::filesystem::remove(temporary, ec);
  return !ec;
}

}  // namespace

std::optional<TPixelBitmap> ReadPictureFile(const std::filesystem::path& file) {
  QImageReader reader(QString::fromStdString(file.string()));
  // The decoder follows the file's bytes, not its extension.
  reader.setDecideFormatFromContent(true);
  // Qt refuses to allocate more than this many megabytes for one picture.
  reader.setAllocationLimit(static_cast<int>(kMaxPicturePixels * 4 / (1024 * 1024)) + 1);
  const QSize size = reader.size();
  // The size comes from the header without decoding, so an unreadable or oversized picture is
  // refused cheaply.
  if (!size.isValid() || size.isEmpty() ||
      static_cast<long long>(size.width()) * size.height() > kMaxPicturePixels) {
    return std::nullopt;
  }
  const QImage picture = reader.read();
  if (picture.isNull()) return std::nullopt;
  QImage laid(picture.size(), QImage::Format_RGB32);
  // Painting onto this fill turns the picture's transparent parts into kIconBackground.
  laid.fill(QColor::fromRgb(0xFF000000u | kIconBackground));
  {
    QPainter painter(&laid);
    painter.drawImage(0, 0, picture);
  }
  TPixelBitmap bitmap(laid.width(), laid.height());
  for (int y = 0; y < laid.height(); ++y) {
    for (int x = 0; x < laid.width(); ++x) bitmap.At(x, y) = laid.pixel(x, y) & 0xFFFFFFu;
  }
  return bitmap;
}

std::optional<std::string> LibraryNameFor(const std::filesystem::path& file) {
  // replace_extension strips the extension: cat.png gives cat, while .png has no extension, so its
  // stem .png is refused below.
  const std::string stem = file.filename().replace_extension().string();
  // "@" names are hidden from the list, "." names from the folder listing.
  if (stem.empty() || stem.front() == '@' || stem.front() == '.') return std::nullopt;
  return stem;
}

TfrmIconOption::TfrmIconOption(TIconOptionsEnv env, QWidget* parent)
    : QDialog(parent), env_(std::move(env)) {
  setObjectName("frmIconOption");
  setWindowTitle(QTextOr(env_.text, "frmIconOption", ".Caption", "Buddy icon"));
  tvIcons_ = new QListWidget(this);
  tvIcons_->setObjectName("tvIcons");
  tvIcons_->setViewMode(QListView::IconMode);
  tvIcons_->setIconSize(QSize(32, 32));
  tvIcons_->setGridSize(QSize(76, 58));
  tvIcons_->setResizeMode(QListView::Adjust);
  tvIcons_->setMovement(QListView::Static);
  tvIcons_->setWordWrap(true);
  // Button texts come from the text source with English fallbacks; because no button is
  // auto-default, Enter triggers only Apply.
  const auto button = [this](const char* name, const char* fallback) {
    auto* b = new QPushButton(QTextOr(env_.text, "frmIconOption", name, fallback), this);
    b->setObjectName(name);
    b->setAutoDefault(false);
    return b;
  };
  btnLoad_ = button("btnLoad", "Load...");
  btnDelete_ = button("btnDelete", "Delete");
  btnApply_ = button("btnApply", "Apply");
  btnApply_->setDefault(true);
  btnCancel_ = button("btnCancel", "Cancel");
  connect(btnLoad_, &QPushButton::clicked, this, [this] { Load(); });
  connect(btnDelete_, &QPushButton::clicked, this, [this] { Delete(); });
  connect(btnApply_, &QPushButton::clicked, this, [this] { Apply(); });
  // Escape reaches reject, like the Cancel button.
  connect(btnCancel_, &QPushButton::clicked, this, &QDialog::reject);
  connect(tvIcons_, &QListWidget::itemDoubleClicked, this, [this] { Apply(); });
  connect(tvIcons_, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* current) {
    btnDelete_->setEnabled(current != nullptr && !current->data(kOwnRole).toBool());
  });

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(btnLoad_);
  buttons->addWidget(btnDelete_);
  buttons->addStretch(1);
  buttons->addWidget(btnApply_);
  buttons->addWidget(btnCancel_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tvIcons_, 1);
  layout->addLayout(buttons);
  resize(400, 320);
  TranslateHostForm(*this, "frmIconOption");
  // The list is filled after translation, and the own icon, when present, is added first and
  // selected.
  BuildList();
}

std::string TfrmIconOption::Text(const std::string& section, const std::string& key,
                                 const std::string& fallback) const {
  return TextOr(env_.text, section, key, fallback);
}

std::filesystem::path TfrmIconOption::OwnIconFile() const {
  return FoldersFor(env_.programFolder).BuddyIcons() / "myself.bmp";
}

std::filesystem::path TfrmIconOption::LibraryFolder() const {
  return env_.programFolder / "plugins" / "system" / "bubbyicon";
}

QListWidgetItem* TfrmIconOption::AddEntry(const QString& caption, const QImage& image, bool own) {
  auto* item = new QListWidgetItem(TransparentIcon(image), caption, tvIcons_);
  item->setData(kOwnRole, own);
  return item;
}

void TfrmIconOption::BuildList() {
  if (const QImage own = ReadIconBitmap(OwnIconFile()); !own.isNull()) {
    tvIcons_->setCurrentItem(AddEntry("myself", own, true));
  }
  // The directory has no order of its own here: by name.
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  // A missing folder or any read error just ends the listing, which leaves only the own icon.
  for (std::filesystem::directory_iterator it(LibraryFolder(), ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::filesystem::path& path = it->path();
    const std::string name = path.filename().string();
    // The extension must match exactly, so CAT.BMP is skipped, as are names starting with @.
    if (path.extension() != ".bmp" || name.empty() || name.front() == '@') continue;
    files.push_back(path);
  }
  std::sort(files.begin(), files.end());
  for (const std::filesystem::path& file : files) {
    const QImage image = ReadIconBitmap(file);
    // Bitmaps that are not exactly 32 x 32 are left out without a message.
    if (!image.isNull()) AddEntry(QString::fromStdString(file.stem().string()), image, false);
  }
  btnDelete_->setEnabled(tvIcons_->currentItem() != nullptr &&
                         !tvIcons_->currentItem()->data(kOwnRole).toBool());
}

void TfrmIconOption::Apply() {
  const QListWidgetItem* item = tvIcons_->currentItem();
  if (item != nullptr && !item->data(kOwnRole).toBool()) {
    // The file is found again from the caption, which equals the stem it was listed under.
    const std::filesystem::path library = LibraryFolder() / (item->text().toStdString() + ".bmp");
    std::error_code ec;
    std::filesystem::create_directories(OwnIconFile().parent_path(), ec);
    std::filesystem::copy_file(library, OwnIconFile(),
                               std::filesystem::copy_options::overwrite_existing, ec);
    // A failed copy is not reported; the members get what the file holds.
    if (env_.broadcastIcon) env_.broadcastIcon();
    if (env_.refreshOwnState) env_.refreshOwnState();
  }
  close();
}

void TfrmIconOption::ShowLoadingFailed() {
  ShowMessageBox(Text("frmIconOption", "MSG_LOADINGFAILED", "The picture could not be loaded."),
                 Text("gen", "WARN", "Warning"), kMbOk | kMbIconError);
}

bool TfrmIconOption::Load() {
  std::filesystem::path file;
  if (env_.chooseFile) {
    file = env_.chooseFile();
  } else {
    file = QFileDialog::getOpenFileName(this, windowTitle(), QString(), kFilter).toStdString();
  }
  // An empty path means the user cancelled, and no message is shown.
  if (file.empty()) return false;
  const std::optional<std::string> name = LibraryNameFor(file);
  // A refused name skips decoding and reports the same loading failure.
  std::optional<TPixelBitmap> bitmap = name ? ReadPictureFile(file) : std::nullopt;
  if (!bitmap) {
    ShowLoadingFailed();
    return false;
  }
  ScaleBitmapToFit(*bitmap, 32, 32);
  std::error_code ec;
  std::filesystem::create_directories(LibraryFolder(), ec);
  // A library file of the same name is replaced.
  if (!WriteFile(LibraryFolder() / (*name + ".bmp"), EncodeBmp24(*bitmap))) {
    ShowLoadingFailed();
    return false;
  }
  const QString caption = QString::fromStdString(*name);
  const QImage image = ImageOf(*bitmap);
  // A picture of a name already listed replaces that entry's image.
  for (int i = 0; i < tvIcons_->count(); ++i) {
    QListWidgetItem* item = tvIcons_->item(i);
    // Only library entries match, so a picture named myself is added beside the own icon, not over
    // it.
    if (!item->data(kOwnRole).toBool() && item->text() == caption) {
      item->setIcon(TransparentIcon(image));
      tvIcons_->setCurrentItem(item);
      return true;
    }
  }
  // A new name is appended at the end and selected, not placed in sorted order.
  tvIcons_->setCurrentItem(AddEntry(caption, image, false));
  return true;
}

bool TfrmIconOption::Delete() {
  QListWidgetItem* item = tvIcons_->currentItem();
  // The own icon is not a library file.
  if (item == nullptr || item->data(kOwnRole).toBool()) return false;
  if (ShowMessageBox(Text("frmIconOption", "MSG_DELETE", "Delete this icon?"),
                     Text("gen", "CNFM", "Confirm"), kMbOkCancel | kMbIconQuestion) != kIdOk) {
    return false;
  }
  std::error_code ec;
  // The item leaves the list whether or not the file could be removed.
  std::filesystem::remove(LibraryFolder() / (item->text().toStdString() + ".bmp"), ec);
  delete item;
  return true;
}

TfrmIconOption* ShowIconOptions(TIconOptionsEnv env, QWidget* owner) {
  auto* window = new TfrmIconOption(std::move(env), owner);
  // Closing deletes the dialog, so the returned pointer is valid only until then.
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setModal(false);
  window->show();
  return window;
}

}  // namespace tarnix
