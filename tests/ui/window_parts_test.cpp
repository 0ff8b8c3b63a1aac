// The window's smaller parts: buddy icon files and their fallbacks, captions
// of hostile names, the connected-time text, the key events on the bus.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <fstream>

#include "tests/support/TempFolder.h"
#include "tests/ui/QtTestApp.h"
#include "ui/BuddyIcon.h"
#include "ui/KeyHook.h"
#include "ui/MemberRows.h"
#include "ui/MemberTreeDelegate.h"
#include "ui/WindowImages.h"

namespace tarnix::test {
namespace {

namespace fs = std::filesystem;

// ASSERT inside this helper only returns from the helper.
void WriteBitmap(const fs::path& file, QColor colour) {
  fs::create_directories(file.parent_path());
  QImage image(32, 32, QImage::Format_RGB32);
  image.fill(colour);
  image.setPixelColor(0, 31, QColor(254, 0, 254));  // the see-through colour
  ASSERT_TRUE(image.save(QString::fromStdString(file.string()), "BMP"));
}

// The centre pixel is far from the see-through corner at (0, 31).
QColor CentreOf(const QPixmap& pixmap) {
  return pixmap.toImage().pixelColor(16, 16);
}

// The lookup order is: the member's own file, then the shared stranger file, then a generated
// picture.
TEST(BuddyIconTest, TheMembersFileThenTheStrangerThenTheGeneratedPicture) {
  QtTestApp();
  TTempFolder folder("tarnix-buddy");
  const fs::path own = folder.Path() / "config" / "bubbyicon";
  const fs::path stranger = folder.Path() / "plugins" / "system" / "bubbyicon" / "@stranger.bmp";

  // Nothing at all: the generated picture (state image 1 on see-through).
  const QPixmap generated = LoadBuddyIcon(folder.Path(), std::string("bob"));
  EXPECT_EQ(generated.size(), QSize(32, 32));
  // The generated picture carries a mask, so its see-through parts are not drawn.
  EXPECT_FALSE(generated.mask().isNull());

  WriteBitmap(stranger, Qt::blue);
  EXPECT_EQ(CentreOf(LoadBuddyIcon(folder.Path(), std::string("bob"))), QColor(Qt::blue));
  WriteBitmap(own / "bob.bmp", Qt::red);
  EXPECT_EQ(CentreOf(LoadBuddyIcon(folder.Path(), std::string("bob"))), QColor(Qt::red));
  WriteBitmap(own / "myself.bmp", Qt::green);
  // nullopt asks for the user's own picture, myself.bmp.
  EXPECT_EQ(CentreOf(LoadBuddyIcon(folder.Path(), std::nullopt)), QColor(Qt::green));

  // A file that is not a picture counts as missing.
  std::ofstream(own / "carol.bmp") << "not a picture at all";
  // An unreadable file falls through to the stranger picture, which is blue.
  EXPECT_EQ(CentreOf(LoadBuddyIcon(folder.Path(), std::string("carol"))), QColor(Qt::blue));
  // A name that would leave the folder has no file of its own.
  WriteBitmap(folder.Path() / "config" / "secret.bmp", Qt::yellow);
  // A name that climbs out of the folder gets only the stranger file as a candidate.
  EXPECT_EQ(BuddyIconFiles(folder.Path(), std::string("../secret")),
            (std::vector<fs::path>{stranger}));
  EXPECT_EQ(BuddyIconFiles(folder.Path(), std::string("..")), (std::vector<fs::path>{stranger}));
}

TEST(BuddyIconTest, TheStateDecidesWhatIsDrawn) {
  QtTestApp();
  TTempFolder folder("tarnix-buddy-state");
  WriteBitmap(folder.Path() / "config" / "bubbyicon" / "bob.bmp", Qt::red);
  // Draws at (0, 0) on a white 34×34 canvas. same() draws the expected pixmap in the same way, so
  // the two images can be compared exactly.
  const auto draw = [&](int state, bool connecting) {
    QImage canvas(34, 34, QImage::Format_ARGB32);
    canvas.fill(Qt::white);
    QPainter p(&canvas);
    DrawBuddyIcon(p, folder.Path(), TBuddyIconSubject{std::string("bob"), state, connecting}, 0, 0);
    p.end();
    return canvas;
  };
  const auto same = [](const QImage& a, const QPixmap& b) {
    QImage expected(34, 34, QImage::Format_ARGB32);
    expected.fill(Qt::white);
    QPainter p(&expected);
    p.drawPixmap(0, 0, b);
    p.end();
    return a == expected;
  };
  EXPECT_TRUE(same(draw(0, false), StateImage(0))) << "offline: only the offline image";
  EXPECT_TRUE(same(draw(3, true), StateImage(5))) << "connecting wins";
  EXPECT_EQ(draw(1, false).pixelColor(10, 10), QColor(Qt::red)) << "online: the picture alone";
  EXPECT_EQ(draw(2, false).pixelColor(10, 10), QColor(Qt::red));
  EXPECT_NE(draw(2, false), draw(1, false)) << "busy: the picture with its badge";
  // State -1 draws nothing, so the canvas stays as white as one given an empty pixmap.
  EXPECT_TRUE(same(draw(-1, false), QPixmap())) << "no image for an unknown state";
}

TEST(WindowTextTest, CaptionsArePlainOneLineTextAndTheConnectedTimeReadsHMmSs) {
  // Every escaped character between the letters is dropped, and the line break goes too, leaving
  // "abc".
  EXPECT_EQ(PlainCaption(QString::fromUtf8("a\x01\nb\xE2\x80\xAE"
                                           "c\xE2\x81\xA6")),
            "abc");
  // Markup stays as literal text.
  EXPECT_EQ(PlainCaption("<b>x</b>"), "<b>x</b>");
  // 5000 characters are cut to 1024.
  EXPECT_EQ(PlainCaption(QString(5000, 'n')).size(), 1024);

  // 3723000 ms is 1 h, 2 min and 3 s.
  EXPECT_EQ(FormatConnectedTime(3723000), "1:02:03");
  EXPECT_EQ(FormatConnectedTime(0), "0:00:00");
  // Parts of a second are cut off: 59999 ms gives 59 s.
  EXPECT_EQ(FormatConnectedTime(59999), "0:00:59");
  // Hours do not wrap, so 100 hours reads "100".
  EXPECT_EQ(FormatConnectedTime(100ull * 3600000), "100:00:00");
  const auto text = [](const std::string& section, const std::string& key) {
    return section + "/" + key;
  };
  EXPECT_EQ(PacketTypeName(3, text), "frmSetting/PacketType_Encrypt");
  // Type 4 has no name and gives an empty string.
  EXPECT_EQ(PacketTypeName(4, text), "");
}

TEST(KeyHookTest, KeysGoToTheBusAndAHookMayStopThem) {
  std::vector<std::string> names;
  THCKeyMessage seen{};
  // wParam points to the key message and lParam to a byte. Setting the byte to 1 stops the key,
  // and RaiseKeyEvent then returns true.
  const auto raise = [&](const std::string& name, std::intptr_t wParam, std::intptr_t lParam) {
    names.push_back(name);
    seen = *reinterpret_cast<const THCKeyMessage*>(wParam);
    if (seen.key == 0x1B) *reinterpret_cast<std::uint8_t*>(lParam) = 1;  // Escape is taken
  };
  const QKeyEvent a(QEvent::KeyPress, Qt::Key_A, Qt::ShiftModifier, "A");
  EXPECT_FALSE(RaiseKeyEvent(a, raise));
  EXPECT_EQ(seen.message, kKeyDownMessage);
  EXPECT_EQ(seen.key, static_cast<std::uint32_t>('A'));
  // Shift alone gives modifiers 1.
  EXPECT_EQ(seen.modifiers, 1u);
  const QKeyEvent escape(QEvent::KeyRelease, Qt::Key_Escape, {});
  EXPECT_TRUE(RaiseKeyEvent(escape, raise));
  EXPECT_EQ(seen.message, kKeyUpMessage);
  EXPECT_EQ(names, (std::vector<std::string>{"system/OnKeyDown", "system/OnKeyUp"}));
  EXPECT_EQ(VirtualKeyOf(Qt::Key_F5), 0x74u);
  EXPECT_EQ(VirtualKeyOf(Qt::Key_Return), 0x0Du);
}

}  // namespace
}  // namespace tarnix::test
