// The buddy icon options over a scratch program folder: the list, Apply,
// Load of every picture format from files made here, bad pictures, Delete,
// and the own icon reaching a linked member of a real member core.
#include <gtest/gtest.h>
#include <zlib.h>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <filesystem>
#include <string>
#include <vector>

#include "app/startup/MessageBox.h"
#include "core/icons/BmpFile.h"
#include "core/members/PostAuthentication.h"
#include "tests/support/BitmapBytes.h"
#include "tests/support/CoreTestHost.h"
#include "tests/support/FakeUiPorts.h"
#include "tests/support/TempFolder.h"
#include "tests/ui/QtTestApp.h"
#include "ui/IconOptions.h"

namespace tarnix::test {
namespace {

// Copies the bytes into a string, as WriteFile and ReadFile compare them.
std::string Bytes(const std::vector<std::uint8_t>& data) {
  return {data.begin(), data.end()};
}

// A 32 x 32 library bitmap of one colour.
std::string IconFile(std::uint32_t colour, int size = 32) {
  // Sizes other than 32, such as 16, give a bitmap that the list is expected to leave out.
  return Bytes(EncodeBmp24(TPixelBitmap(size, size, colour)));
}

// The pixel (x, y) of a 24-bit bottom-up BMP as 0xRRGGBB.
std::uint32_t BmpPixel(const std::string& bmp, int x, int y) {
  // Width and height come from the low two little-endian bytes at header offsets 18 and 22, which
  // is enough for these 32-pixel files.
  const int width = static_cast<unsigned char>(bmp[18]) | static_cast<unsigned char>(bmp[19]) << 8;
  const int height = static_cast<unsigned char>(bmp[22]) | static_cast<unsigned char>(bmp[23]) << 8;
  // Rows are padded to four bytes: a width of 32 gives 96 bytes, and a width of 1 gives 3 bytes
  // padded to 4.
  const int stride = (width * 3 + 3) / 4 * 4;
  // 54 header bytes come first, and rows are stored bottom-up: for 32 × 32, pixel (28, 12) sits at
  // 54 + 19 × 96 + 84 = 1962.
  const size_t at = 54 + static_cast<size_t>(height - 1 - y) * stride + static_cast<size_t>(x) * 3;
  // Pixels are stored blue, green, red, so the bytes are reassembled as 0xRRGGBB.
  return static_cast<unsigned char>(bmp[at]) | static_cast<unsigned char>(bmp[at + 1]) << 8 |
         static_cast<unsigned char>(bmp[at + 2]) << 16;
}

struct TIconFixture : ::testing::Test {
  TIconFixture() : boxPort(&boxes) {
    QtTestApp();
    std::filesystem::create_directories(Library());
    std::filesystem::create_directories(folder / "config" / "bubbyicon");
    // Of these files the list is expected to show only cat and dog: small is 16 pixels, @stranger
    // has a leading '@', broken has no valid picture and note.txt is no bitmap.
    WriteFile(Library() / "cat.bmp", IconFile(0x102030));
    WriteFile(Library() / "dog.bmp", IconFile(0x405060));
    WriteFile(Library() / "small.bmp", IconFile(0x405060, 16));
    WriteFile(Library() / "@stranger.bmp", IconFile(0x708090));
    WriteFile(Library() / "broken.bmp", "BM not really");
    WriteFile(Library() / "note.txt", "text");
    // Each text comes back as "section/key", so message boxes can be checked by key.
    env.text = [](const std::string& section, const std::string& key) {
      return section + "/" + key;
    };
    env.programFolder = folder.Path();
    env.broadcastIcon = [this] { ++broadcasts; };
    env.refreshOwnState = [this] { ++refreshes; };
    // An empty path stands for a cancelled choice, which the bad-picture test checks.
    env.chooseFile = [this] { return chosen; };
  }

  std::filesystem::path Library() const { return folder / "plugins" / "system" / "bubbyicon"; }
  std::filesystem::path Own() const { return folder / "config" / "bubbyicon" / "myself.bmp"; }
  // Each file name with its contents, sorted, lets a test prove the library folder did not change.
  std::vector<std::string> LibraryFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Library())) {
      names.push_back(entry.path().filename().string() + ":" + ReadFile(entry.path()));
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  static std::vector<std::string> Captions(const TfrmIconOption& window) {
    std::vector<std::string> captions;
    for (int i = 0; i < window.Icons()->count(); ++i)
      captions.push_back(window.Icons()->item(i)->text().toStdString());
    return captions;
  }
  static void Select(TfrmIconOption& window, const char* caption) {
    const auto found = window.Icons()->findItems(caption, Qt::MatchExactly);
    // The caption must name exactly one list entry.
    ASSERT_EQ(found.size(), 1);
    window.Icons()->setCurrentItem(found.front());
  }

  TTempFolder folder;
  TFakeMessageBox boxes;
  // boxes records each message shown and replays its queued answers; boxPort is built from it.
  ScopedMessageBoxPort boxPort;
  TIconOptionsEnv env;
  std::filesystem::path chosen;
  int broadcasts = 0;
  int refreshes = 0;
};

TEST_F(TIconFixture, ListsTheOwnIconThenLibraryBitmapsOfTheRightSize) {
  {
    TfrmIconOption window(env);
    EXPECT_EQ(Captions(window), (std::vector<std::string>{"cat", "dog"}));
  }
  // With an own icon present it is listed first, as "myself", and selected.
  WriteFile(Own(), IconFile(0x0000FF));
  TfrmIconOption window(env);
  EXPECT_EQ(Captions(window), (std::vector<std::string>{"myself", "cat", "dog"}));
  EXPECT_EQ(window.Icons()->currentItem()->text(), "myself");
  EXPECT_EQ(window.Icons()->iconSize(), QSize(32, 32));
  // The own icon is no library file: it cannot be deleted here.
  EXPECT_FALSE(window.findChild<QPushButton*>("btnDelete")->isEnabled());
  Select(window, "cat");
  EXPECT_TRUE(window.findChild<QPushButton*>("btnDelete")->isEnabled());
}

TEST_F(TIconFixture, ApplyMakesTheChosenIconTheOwnOneAndMyselfChangesNothing) {
  TfrmIconOption first(env);
  first.show();
  Select(first, "dog");
  // Apply copies the chosen library file over the own icon, hides the window, and broadcasts and
  // refreshes once each.
  first.Apply();
  EXPECT_FALSE(first.isVisible());
  EXPECT_EQ(ReadFile(Own()), ReadFile(Library() / "dog.bmp"));
  EXPECT_EQ(broadcasts, 1);
  EXPECT_EQ(refreshes, 1);

  TfrmIconOption second(env);
  second.show();
  EXPECT_EQ(second.Icons()->currentItem()->text(), "myself");
  // With "myself" selected Apply only closes the window: file and counters stay as they were.
  second.Apply();
  EXPECT_FALSE(second.isVisible());
  EXPECT_EQ(ReadFile(Own()), ReadFile(Library() / "dog.bmp"));
  EXPECT_EQ(broadcasts, 1);
  EXPECT_EQ(refreshes, 1);
}

TEST_F(TIconFixture, LoadReadsEachFormatScalesItAndLaysTransparencyOnMagenta) {
  // 64 x 32: the left half transparent, the right half red.
  QImage picture(64, 32, QImage::Format_ARGB32);
  picture.fill(Qt::transparent);
  {
    QPainter painter(&picture);
    painter.fillRect(32, 0, 32, 32, QColor(255, 0, 0));
  }
  for (const char* format : {"png", "bmp", "jpg", "ico"}) {
    // Each format is saved under the name "wide <format>", and chooseFile hands that path to Load.
    chosen = folder / (std::string("wide ") + format + "." + format);
    ASSERT_TRUE(picture.save(QString::fromStdString(chosen.string()), format)) << format;
    TfrmIconOption window(env);
    ASSERT_TRUE(window.Load()) << format;
    EXPECT_TRUE(boxes.shown.empty()) << format;
    const std::string name = std::string("wide ") + format;
    // The new entry takes the file's stem as its caption and becomes the current item.
    EXPECT_EQ(window.Icons()->currentItem()->text().toStdString(), name);
    const std::string saved = ReadFile(Library() / (name + ".bmp"));
    // At least 54 + 32 × 32 × 3 = 3126 bytes: the header plus 24-bit pixels.
    ASSERT_GE(saved.size(), 54u + 32 * 32 * 3) << format;
    EXPECT_EQ(saved.substr(0, 2), "BM");
    // Bytes 28, 18 and 22 hold bits per pixel and the low bytes of width and height.
    EXPECT_EQ(saved[28], 24);  // bits per pixel
    EXPECT_EQ(saved[18], 32);
    EXPECT_EQ(saved[22], 32);
    if (std::string(format) == "jpg") continue;  // lossy: no exact colours
    // A BMP file has no transparency: its left half is black.
    const std::uint32_t clear = std::string(format) == "bmp" ? 0 : kIconBackground;
    // 32 x 16 at row 8 on the top-left colour.
    EXPECT_EQ(BmpPixel(saved, 0, 0), clear) << format;
    // Scaling 64 × 32 to fit 32 gives 32 × 16 at rows 8 to 23: (2, 12) lies in the transparent
    // half, (28, 12) in the red half, and rows 7 and 24 lie just outside the picture.
    EXPECT_EQ(BmpPixel(saved, 2, 12), clear) << format;
    EXPECT_EQ(BmpPixel(saved, 28, 12), 0xFF0000u) << format;
    EXPECT_EQ(BmpPixel(saved, 28, 7), clear) << format;
    EXPECT_EQ(BmpPixel(saved, 28, 24), clear) << format;
  }
  // GIF: Qt reads it but does not write it; a 1 x 1 picture whose one pixel
  // is transparent.
  const unsigned char gif[] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80,
                               0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x21, 0xF9, 0x04,
                               0x01, 0x00, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x01,
                               0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B};
  chosen = folder / "dot.gif";
  WriteFile(chosen, std::string(reinterpret_cast<const char*>(gif), sizeof(gif)));
  TfrmIconOption window(env);
  // The 1 × 1 picture is scaled to 32 × 32, and each checked pixel, corner or centre, must be the
  // background colour.
  ASSERT_TRUE(window.Load());
  const std::string saved = ReadFile(Library() / "dot.bmp");
  for (const auto& [x, y] : {std::pair{0, 0}, std::pair{15, 15}, std::pair{31, 31}}) {
    EXPECT_EQ(BmpPixel(saved, x, y), kIconBackground);
  }
}

TEST_F(TIconFixture, LoadingOverALibraryNameReplacesItsFileAndEntry) {
  // A stem equal to a library name replaces cat.bmp and keeps one "cat" entry, now selected.
  chosen = folder / "cat.png";
  ASSERT_TRUE(QImage(8, 8, QImage::Format_RGB32).save(QString::fromStdString(chosen.string())));
  TfrmIconOption window(env);
  const std::string before = ReadFile(Library() / "cat.bmp");
  ASSERT_TRUE(window.Load());
  EXPECT_NE(ReadFile(Library() / "cat.bmp"), before);
  EXPECT_EQ(Captions(window), (std::vector<std::string>{"cat", "dog"}));
  EXPECT_EQ(window.Icons()->currentItem()->text(), "cat");
}

// A PNG that is only its signature and a header claiming w x h.
std::string PngHeaderOnly(std::uint32_t w, std::uint32_t h) {
  // The chunk is its type, then the width and height big-endian, then five more header bytes.
  std::string chunk = "IHDR";
  for (const std::uint32_t v : {w, h}) {
    for (int s = 24; s >= 0; s -= 8) chunk += static_cast<char>((v >> s) & 0xFF);
  }
  chunk += std::string("\x08\x02\x00\x00\x00", 5);
  // zlib's crc32 over the chunk type and data, as PNG requires, keeps the header consistent, so
  // only the claimed size is at fault.
  const uLong crc =
      crc32(0, reinterpret_cast<const Bytef*>(chunk.data()), static_cast<uInt>(chunk.size()));
  std::string png = "\x89PNG\r\n\x1a\n";
  // 13 is the length of the header data, written big-endian before the chunk.
  png += std::string("\x00\x00\x00\x0d", 4) + chunk;
  for (int s = 24; s >= 0; s -= 8) png += static_cast<char>((crc >> s) & 0xFF);
  return png;
}

TEST_F(TIconFixture, BadPicturesAreRefusedAndChangeNothing) {
  QByteArray png;
  {
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImage(40, 40, QImage::Format_RGB32).save(&buffer, "png");
  }
  // A valid 1 × 1 bitmap whose width and height fields are rewritten as 20000, little-endian.
  std::string hugeBmp = Bytes(MakeBitmap(1, 1));
  for (const int at : {18, 22}) {
    hugeBmp[at] = static_cast<char>(20000 & 0xFF);
    hugeBmp[at + 1] = static_cast<char>(20000 >> 8);
  }
  struct Case {
    const char* name;
    std::string bytes;
  };
  // Not a picture, a cut PNG, two huge claimed sizes, names with a leading '@' or no stem, and an
  // empty file: each must be refused.
  const Case cases[] = {
      {"notes.png", "this is no picture"},
      {"cut.png", png.left(60).toStdString()},
      {"huge.bmp", hugeBmp},
      {"huge.png", PngHeaderOnly(20000, 20000)},
      {"@evil.png", png.toStdString()},
      {".png", png.toStdString()},
      {"empty.gif", ""},
  };
  // A snapshot of the library taken before any case, compared after each one.
  const std::vector<std::string> library = LibraryFiles();
  for (const Case& c : cases) {
    boxes.shown.clear();
    chosen = folder / "in" / c.name;
    std::filesystem::create_directories(chosen.parent_path());
    WriteFile(chosen, c.bytes);
    TfrmIconOption window(env);
    const std::vector<std::string> captions = Captions(window);
    EXPECT_FALSE(window.Load()) << c.name;
    ASSERT_EQ(boxes.shown.size(), 1u) << c.name;
    // One error box per refusal, with an OK button and the error icon, and no change to list or
    // files.
    EXPECT_EQ(boxes.shown[0].text, "frmIconOption/MSG_LOADINGFAILED");
    EXPECT_EQ(boxes.shown[0].caption, "gen/WARN");
    EXPECT_EQ(boxes.shown[0].type, kMbOk | kMbIconError);
    EXPECT_EQ(Captions(window), captions) << c.name;
    EXPECT_EQ(LibraryFiles(), library) << c.name;
  }
  // A cancelled choice is no failure.
  boxes.shown.clear();
  // An empty path is a cancel: Load returns false but shows no box.
  chosen.clear();
  TfrmIconOption window(env);
  EXPECT_FALSE(window.Load());
  EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(TIconFixture, DeleteAsksFirst) {
  TfrmIconOption window(env);
  Select(window, "cat");
  // Answers are used in order: Cancel refuses the first delete, and OK allows the second.
  boxes.answers = {kIdCancel, kIdOk};
  EXPECT_FALSE(window.Delete());
  EXPECT_TRUE(std::filesystem::exists(Library() / "cat.bmp"));
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text, "frmIconOption/MSG_DELETE");
  EXPECT_EQ(boxes.shown[0].caption, "gen/CNFM");
  EXPECT_EQ(boxes.shown[0].type, kMbOkCancel | kMbIconQuestion);
  EXPECT_TRUE(window.Delete());
  EXPECT_FALSE(std::filesystem::exists(Library() / "cat.bmp"));
  // The deleted entry leaves the list, and the selection moves nowhere that the list still shows.
  EXPECT_EQ(Captions(window), (std::vector<std::string>{"dog"}));
}

TEST(IconOptionsLinked, ApplySendsTheIconToALinkedMember) {
  QtTestApp();
  TCoreTestHost alice("alice");
  TCoreTestHost bob("bob");
  alice.Start();
  bob.Start();
  bob.SetNewPeerAnswer(true);
  alice.members->OnMemberAuthenticated = [](THCMemberList&, THCMember& member) {
    SendPostAuthenticationExchange(member);
  };
  // Alice's own library folder inside her program folder, where the window looks for icons.
  const std::filesystem::path library = alice.Folder() / "plugins" / "system" / "bubbyicon";
  std::filesystem::create_directories(library);
  const std::string icon = IconFile(0x336699);
  WriteFile(library / "wave.bmp", icon);
  const THCMemberPtr member = alice.AddMemberFor(bob);
  member->Connect();
  ASSERT_TRUE(PumpUntil({&alice, &bob}, [&] { return member->Online() && member->Connected(); }));

  TIconOptionsEnv env;
  env.programFolder = alice.Folder();
  // Apply's broadcast goes through Alice's real member list to the linked bob.
  env.broadcastIcon = [&] { alice.members->BroadcastIcon(); };
  TfrmIconOption window(env);
  const auto found = window.Icons()->findItems("wave", Qt::MatchExactly);
  ASSERT_EQ(found.size(), 1);
  window.Icons()->setCurrentItem(found.front());
  window.Apply();
  const std::filesystem::path received = bob.Folder() / "config" / "bubbyicon" / "alice.bmp";
  // Bob stores Alice's icon under her name, and the received file must equal the sent bytes
  // exactly.
  EXPECT_TRUE(PumpUntil({&alice, &bob}, [&] { return ReadFile(received) == icon; }));
}

}  // namespace
}  // namespace tarnix::test
