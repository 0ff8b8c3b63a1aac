// The small pure parts of the member core: picture file names and the bitmap
// check, link parameters, text formatting and generated keys.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/TextFormat.h"
#include "core/manager/BuddyIcon.h"
#include "core/manager/LinkParameters.h"
#include "tests/support/BitmapBytes.h"
#include "tests/support/CoreTestHost.h"

namespace tarnix {
namespace {

// Each unsafe byte becomes % plus two uppercase hex digits, for example '/' becomes %2F and a tab
// %09. '%' itself becomes %25, so no escaped name can match a name that was stored as it is.
// Non-ASCII bytes and dots are kept, and an empty name gives ".bmp".
TEST(BuddyIconFileName, SafeNamesStayWholeAndUnsafeBytesAreEscaped) {
  const struct {
    std::string name;
    std::string file;
  } cases[] = {
      {"alice", "alice.bmp"},
      {"a.b.c", "a.b.c.bmp"},  // a name with dots keeps all of them
      {"..", "...bmp"},
      {"../x", "..%2Fx.bmp"},
      {"a\\b", "a%5Cb.bmp"},
      {"50%", "50%25.bmp"},
      {std::string("tab\tnul\0x", 9), "tab%09nul%00x.bmp"},
      {"myself", "%6Dyself.bmp"},  // never the own picture
      {"myself2", "myself2.bmp"},
      {"名前", "名前.bmp"},
      {"", ".bmp"},
  };
  for (const auto& c : cases) EXPECT_EQ(BuddyIconFileName(c.name), c.file) << c.name;
  // A 300-character name gives an empty file name instead of a shortened one.
  EXPECT_EQ(BuddyIconFileName(std::string(300, 'a')), "") << "too long for a file name";
  // One-to-one: different names never share a file.
  std::set<std::string> files;
  // Every case must give a distinct file, so the size of the set equals the number of cases.
  for (const auto& c : cases) files.insert(BuddyIconFileName(c.name));
  EXPECT_EQ(files.size(), std::size(cases));
}

TEST(BuddyIconFileName, EveryPathStaysDirectlyInTheFolder) {
  const std::filesystem::path program = "/opt/tarnix";
  // Both the raw path and its lexically normalised form must have the picture folder as their
  // parent, so neither ".." nor a leading "/" can move the file elsewhere.
  for (const std::string name : {"../../etc/passwd", "/abs", "a/../../b", "..\\..", "./.", "x/"}) {
    const auto path = BuddyIconPath(program, name);
    EXPECT_EQ(path.parent_path(), BuddyIconFolder(program)) << name;
    EXPECT_EQ(path.lexically_normal().parent_path(), BuddyIconFolder(program)) << name;
  }
}

TEST(BitmapCheck, AcceptsBitmapsAndRefusesEverythingElse) {
  EXPECT_TRUE(IsPlausibleBitmap(test::MakeBitmap(1, 1)));
  EXPECT_TRUE(IsPlausibleBitmap(test::MakeBitmap(32, 20)));
  std::vector<uint8_t> topDown = test::MakeBitmap(3, 3);
  // Bytes 22 to 25 hold the height as a little-endian signed value; 0xFFFFFFFD is -3, a picture
  // stored top-down.
  topDown[22] = 0xFD;  // height -3
  topDown[23] = topDown[24] = topDown[25] = 0xFF;
  EXPECT_TRUE(IsPlausibleBitmap(topDown));

  // Each check starts from a fresh 8 x 8 bitmap, so exactly one field is wrong at a time.
  const auto broken = [](auto change) {
    std::vector<uint8_t> d = test::MakeBitmap(8, 8);
    change(d);
    return IsPlausibleBitmap(d);
  };
  EXPECT_FALSE(IsPlausibleBitmap({}));
  EXPECT_FALSE(broken([](auto& d) { d[0] = 'G'; }));
  // 40 bytes is shorter than the 14-byte file header plus the 40-byte info header.
  EXPECT_FALSE(broken([](auto& d) { d.resize(40); }));            // inside the header
  EXPECT_FALSE(broken([](auto& d) { d.resize(d.size() - 1); }));  // pixels cut short
  EXPECT_FALSE(broken([](auto& d) { d[14] = 41; }));              // unknown header size
  EXPECT_FALSE(broken([](auto& d) { d[18] = d[19] = 0; }));       // width 0
  EXPECT_FALSE(broken([](auto& d) {
    d[20] = 0xFF;
    // Byte 21 is the top byte of the width, so the width becomes at least 0x7FFF0000.
    d[21] = 0x7F;
  }));                                               // width 2^31-ish
  EXPECT_FALSE(broken([](auto& d) { d[28] = 7; }));  // 7 bits a pixel
  EXPECT_FALSE(broken([](auto& d) { d[26] = 2; }));  // two planes
  EXPECT_FALSE(broken([](auto& d) { d[30] = 9; }));  // unknown compression
  EXPECT_FALSE(broken([](auto& d) {
    // Bytes 10 and 11 set the offset of the pixel data to at least 0xFFF0, far beyond the file's
    // length.
    d[10] = 0xF0;
    d[11] = 0xFF;
  }));  // pixels past the end
}

TEST(BuddyIconFiles, SaveWritesInsideTheFolderAndTheOwnPictureIsBounded) {
  test::TTempFolder folder;
  const std::vector<uint8_t> data = test::MakeBitmap(2, 2);
  // The name "a/b" is saved as "a%2Fb.bmp" inside the picture folder, not in a subfolder named a.
  ASSERT_TRUE(SaveBuddyIcon(folder.Path(), "a/b", data));
  EXPECT_EQ(test::ReadFile(BuddyIconFolder(folder.Path()) / "a%2Fb.bmp"),
            std::string(data.begin(), data.end()));
  EXPECT_FALSE(ReadOwnBuddyIcon(folder.Path()).has_value());
  test::WriteFile(OwnBuddyIconPath(folder.Path()), std::string(kMaxBuddyIconSize + 1, 'x'));
  EXPECT_FALSE(ReadOwnBuddyIcon(folder.Path()).has_value());
  // The own picture is not checked as a bitmap: a two-byte file is returned as it is, while a
  // missing file or one byte over kMaxBuddyIconSize gives no value.
  test::WriteFile(OwnBuddyIconPath(folder.Path()), "BM");
  EXPECT_EQ(ReadOwnBuddyIcon(folder.Path()), (std::vector<uint8_t>{'B', 'M'}));
}

TEST(LinkParameters, BufferSizeAndTheAddressAndPortRules) {
  // The agreed buffer size is the smaller of the two offers in both cases.
  EXPECT_EQ(AgreedBufferSize(65536, 32767), 32767);
  EXPECT_EQ(AgreedBufferSize(4096, 32767), 4096);
  const struct {
    std::string addr;
    int port;
    int peerPort;
    int unknown;
    TLinkUpdate update;
  } cases[] = {
      // with an address: the peer's port, whatever the flag
      {"host.example", 8007, 9000, 1, {9000, std::nullopt}},
      {"host.example", 0, 9000, 0, {9000, std::nullopt}},
      // no address, no port: the port, and the remote host when the peer knows ours
      {"", 0, 9000, 0, {9000, std::string("10.0.0.5")}},
      {"", 0, 9000, 1, {9000, std::nullopt}},
      // no address but a port: nothing
      {"", 8007, 9000, 0, {std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecideLinkUpdate(c.addr, c.port, c.peerPort, c.unknown, "10.0.0.5"), c.update)
        << c.addr << " " << c.port << " " << c.unknown;
  }
}

TEST(TextFormat, ReplacesTheFirstPlaceHolder) {
  EXPECT_EQ(FormatText("Key of %s is wrong", "bob"), "Key of bob is wrong");
  // Only the first %s is replaced, "%%" becomes one '%', and a '%' at the end of the text is kept
  // as it is.
  EXPECT_EQ(FormatText("%s and %s", "a"), "a and %s");
  EXPECT_EQ(FormatText("100%% %s", "x"), "100% x");
  EXPECT_EQ(FormatText("no holder", "x"), "no holder");
  EXPECT_EQ(FormatText("ends in %", "x"), "ends in %");
}

TEST(GenerateKey, ThirtyTwoLowercaseHexDigitsNewEachTime) {
  test::TCoreTestHost host("me");
  std::set<std::string> keys;
  // Twenty keys, each 32 lowercase hex digits, and no two alike, so the set holds all 20.
  for (int i = 0; i < 20; ++i) {
    const std::string key = host.manager->GenerateKey("peer");
    EXPECT_TRUE(std::regex_match(key, std::regex("[0-9a-f]{32}"))) << key;
    keys.insert(key);
  }
  EXPECT_EQ(keys.size(), 20u);
}

}  // namespace
}  // namespace tarnix
