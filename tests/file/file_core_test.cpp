// The file transfer's parts without a window: the offer and digest messages,
// safe names for what a peer calls its file, renaming without replacing, and
// the stream that hashes the whole file across a resumed transfer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "plugins/file/FileJournal.h"
#include "plugins/file/FileNames.h"
#include "plugins/file/FileOffer.h"
#include "plugins/file/FileStream.h"
#include "plugins/file/PartialFiles.h"
#include "tests/support/SizeLimitedFolder.h"
#include "tests/support/TempFolder.h"

namespace tarnix::file {
namespace {

namespace fs = std::filesystem;

// Reference digest that each streamed digest below is compared with: the SHA-256 of the whole byte
// string in one call, written as lowercase hex with two digits per byte, so the 32 digest bytes
// give 64 characters.
std::string Sha256(const std::string& bytes) {
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // EVP_Digest stores the digest's real size in length, and that size bounds the loop below; value
  // is sized for the largest digest OpenSSL offers.
  EVP_Digest(bytes.data(), bytes.size(), value, &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    // High nibble first, then low: the byte 0xa7 becomes "a" followed by "7".
    hex += kHex[value[i] >> 4];
    hex += kHex[value[i] & 15];
  }
  return hex;
}

// The fixed seed makes every call with the same size return the same bytes, so failures repeat;
// each byte keeps the low 8 bits of one generator output.
std::string RandomBytes(size_t size) {
  std::mt19937 random(7);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// Writes bytes through the stream in chunks as the transport would.
void Append(IHCStream& stream, std::string_view bytes, uint32_t chunk = 32767) {
  // The last chunk is the remainder: 100000 bytes in 32767-byte chunks give three full chunks and
  // one of 1699.
  for (size_t at = 0; at < bytes.size(); at += chunk) {
    const auto size = static_cast<uint32_t>(std::min<size_t>(chunk, bytes.size() - at));
    // Seeking to the end (origin 2) before each write makes the bytes append, whatever position an
    // earlier read or seek left.
    stream.Seek(0, 2);
    // An ASSERT inside a void helper leaves only this helper on a short write; the calling test
    // goes on but is marked failed.
    ASSERT_EQ(stream.Write(bytes.data() + at, size), size);
  }
}

// Each case pairs a name as a peer might send it with the plain name expected. Path parts, leading
// dots and dashes, and control and invisible format characters are dropped. Invalid UTF-8 bytes
// become underscores, and a name left empty becomes "file".
TEST(FileNames, MakeAPeersNameAPlainVisibleName) {
  const struct {
    std::string received, expected;
  } cases[] = {
      {"../../etc/passwd", "passwd"},
      {"..\\..\\boot.ini", "boot.ini"},
      {"/absolute/name.txt", "name.txt"},
      {".bashrc", "bashrc"},
      {"-rf", "rf"},
      {"--. -x", "x"},
      {"a\x01\x1b[31mb\x7f.txt", "a[31mb.txt"},
      {"\xff\xfe.txt", "__.txt"},
      {"\xc2\x85line.txt", "line.txt"},
      // Format characters would make the name read otherwise than it is.
      {"invoice\u202etxt.exe", "invoicetxt.exe"},
      {"zero\u200bwidth\ufeff\u2066.txt", "zerowidth.txt"},
      {"a\U000E0041\U000E007Fb\u00ad.pdf", "ab.pdf"},
      {"\u200b.hidden", "hidden"},
      {"\u202e\u202c", "file"},
      {"name. . ", "name"},
      {"", "file"},
      {"..", "file"},
      {"dir/", "file"},
      {"日本語のファイル.txt", "日本語のファイル.txt"},
      {"report (final).pdf", "report (final).pdf"},
  };
  // The received name is streamed with a failure so that the failing case can be told apart.
  for (const auto& c : cases) EXPECT_EQ(SafeFileName(c.received), c.expected) << c.received;

  std::string longName;
  // 100 characters of 3 bytes make 300 bytes, above the 200-byte limit checked below, so the name
  // has to be cut.
  for (int i = 0; i < 100; ++i) longName += "あ";  // 3 bytes each
  const std::string cut = SafeFileName(longName);
  EXPECT_LE(cut.size(), 200u);
  // A cut on a character boundary keeps the length a multiple of 3.
  EXPECT_EQ(cut.size() % 3, 0u);  // never half a character
}

TEST(FileNames, RenameNeverReplacesAnExistingFile) {
  test::TTempFolder folder("file rename");
  // The .part file stands for a finished download that is about to take its real name.
  const fs::path part = folder.Path() / "x.part";
  test::WriteFile(folder.Path() / "photo.jpg", "old");
  test::WriteFile(folder.Path() / "photo (2).jpg", "older");
  test::WriteFile(part, "new");
  // photo.jpg and photo (2).jpg are both taken, so the result moves on to photo (3).jpg instead of
  // overwriting either.
  EXPECT_EQ(RenameWithoutReplacing(part, folder.Path(), "photo.jpg"),
            folder.Path() / "photo (3).jpg");
  EXPECT_EQ(test::ReadFile(folder.Path() / "photo.jpg"), "old");
  EXPECT_EQ(test::ReadFile(folder.Path() / "photo (2).jpg"), "older");
  EXPECT_EQ(test::ReadFile(folder.Path() / "photo (3).jpg"), "new");
  // The partial is moved, not copied.
  EXPECT_FALSE(fs::exists(part));
  test::WriteFile(part, "first");
  // A name that is still free is used as it stands, with no number added.
  EXPECT_EQ(RenameWithoutReplacing(part, folder.Path(), "fresh"), folder.Path() / "fresh");
}

// A receive cut after 1500000 bytes and reopened must still give the digest of the full file, so
// the stream has to hash the bytes already on disk as well as those appended later.
TEST(FileStream, HashesTheWholeFileAcrossAResumedReceive) {
  test::TTempFolder folder("file stream");
  // About 3 MiB plus an odd tail, so neither the split point nor the end falls on a chunk
  // boundary.
  const std::string data = RandomBytes(3 * 1024 * 1024 + 123);
  const fs::path path = folder.Path() / "data.part";
  {
    // The inner scope destroys the first stream before the second one opens the same path.
    HCPtr<TFileStream> first = TFileStream::OpenForAppending(path);
    Append(*first, std::string_view(data).substr(0, 1500000));
  }  // the link drops; the partial file keeps its bytes
  HCPtr<TFileStream> second = TFileStream::OpenForAppending(path);
  // Seek(0, 1) reports the current position without moving it.
  EXPECT_EQ(second->Seek(0, 1), 1500000);  // accepted from the partial length
  Append(*second, std::string_view(data).substr(1500000));
  // The digest covers all 3145851 bytes: the 1500000 from before and the rest.
  EXPECT_EQ(second->FinishDigest(), Sha256(data));
  EXPECT_EQ(test::ReadFile(path), data);
}

// A write that fails for lack of room: the stream takes nothing more, says
// what reached the disk, and the file ends there (no hole, nothing past it),
// ready to be resumed from that length.
TEST(FileStream, StopsTakingDataWhenTheFolderIsFullAndKeepsWhatWasWritten) {
  // A folder limited to 2 << 20 bytes (2 MiB) is sent 3 MiB, so writes run out of room partway;
  // where such a folder cannot be mounted, the test is skipped and gives the reason.
  test::TSizeLimitedFolder folder("file stream full", 2u << 20);
  if (!folder.Mounted()) GTEST_SKIP() << folder.Why();
  const std::string data = RandomBytes(3 * 1024 * 1024);
  const fs::path path = folder.Path() / "data.part";
  int64_t kept = 0;
  {
    HCPtr<TFileStream> stream = TFileStream::OpenForAppending(path);
    // Write results go unchecked in this loop because writes past the limit are expected to fall
    // short.
    for (size_t at = 0; at < data.size(); at += 32767) {
      stream->Seek(0, 2);
      stream->Write(data.data() + at,
                    static_cast<uint32_t>(std::min<size_t>(32767, data.size() - at)));
    }
    // The writes may reach the disk only after they return, so the lack of room is certain to show
    // by the time Sync has run.
    EXPECT_FALSE(stream->Sync());
    EXPECT_TRUE(stream->OutOfSpace());
    // kept is what reached the disk: more than nothing, less than all.
    kept = stream->Size();
    EXPECT_GT(kept, 0);
    EXPECT_LT(kept, static_cast<int64_t>(data.size()));
    EXPECT_EQ(stream->Seek(0, 2), kept);
    // Once it is out of space, the stream takes no more bytes, not even 100.
    EXPECT_EQ(stream->Write(data.data(), 100), 0u);  // taken no more
    EXPECT_EQ(stream->Size(), kept);
  }
  // Outside the stream, the file equals the data's first kept bytes exactly.
  EXPECT_EQ(test::ReadFile(path), data.substr(0, static_cast<size_t>(kept)));
  // Room again (here: the partial file moved where there is): the rest goes on
  // from its length and the digest covers the whole file.
  test::TTempFolder roomy("file stream room");
  // Copying the partial into a folder without a limit stands for room coming back.
  fs::copy_file(path, roomy.Path() / "data.part");
  HCPtr<TFileStream> again = TFileStream::OpenForAppending(roomy.Path() / "data.part");
  EXPECT_EQ(again->Seek(0, 1), kept);
  Append(*again, std::string_view(data).substr(static_cast<size_t>(kept)));
  EXPECT_EQ(again->FinishDigest(), Sha256(data));
  EXPECT_EQ(test::ReadFile(roomy.Path() / "data.part"), data);
}

TEST(FileStream, HashesTheWholeFileWhenSendingFromTheMiddle) {
  test::TTempFolder folder("file stream send");
  // 2 MiB plus 5 bytes, so the last read is a short one.
  const std::string data = RandomBytes(2 * 1024 * 1024 + 5);
  const fs::path path = folder.Path() / "data";
  test::WriteFile(path, data);
  HCPtr<TFileStream> stream = TFileStream::OpenForReading(path);
  // Seeking to the end returns the file size.
  EXPECT_EQ(stream->Seek(0, 2), static_cast<int64_t>(data.size()));
  // Only the tail from 700001 is read, yet the digest checked below must match the whole file, so
  // the stream has to hash the skipped prefix too.
  stream->Seek(700001, 0);  // the receiver already has this much
  std::string sent;
  std::vector<char> buffer(32767);
  while (const uint32_t got = stream->Read(buffer.data(), 32767)) sent.append(buffer.data(), got);
  EXPECT_EQ(sent, data.substr(700001));
  EXPECT_EQ(stream->FinishDigest(), Sha256(data));
}

TEST(FileStream, ReadsOnAfterASeekBackAndStillHashesTheFileOnce) {
  test::TTempFolder folder("file stream seek");
  const std::string data = RandomBytes(1024 * 1024 + 4321);
  const fs::path path = folder.Path() / "data";
  test::WriteFile(path, data);
  HCPtr<TFileStream> stream = TFileStream::OpenForReading(path);
  std::vector<char> buffer(32767);
  // 20 full reads take 655340 bytes before the seek back to 100000.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(stream->Read(buffer.data(), 32767), 32767u);
  stream->Seek(100000, 0);  // sent again from here
  std::string sent;
  while (const uint32_t got = stream->Read(buffer.data(), 32767)) sent.append(buffer.data(), got);
  EXPECT_EQ(sent, data.substr(100000));
  EXPECT_EQ(stream->Read(buffer.data(), 32767), 0u);  // stays at the end
  // The bytes from 100000 to 655340 were read twice, yet the digest equals that of data, so each
  // byte counts once.
  EXPECT_EQ(stream->FinishDigest(), Sha256(data));

  // An empty file reads nothing and digests as the SHA-256 of the empty string.
  const fs::path empty = folder.Path() / "empty";
  test::WriteFile(empty, "");
  HCPtr<TFileStream> nothing = TFileStream::OpenForReading(empty);
  EXPECT_EQ(nothing->Read(buffer.data(), 32767), 0u);
  EXPECT_EQ(nothing->FinishDigest(), Sha256(""));
}

TEST(FileStream, ACorruptedByteChangesTheDigest) {
  test::TTempFolder folder("file stream corrupt");
  const std::string data = RandomBytes(100000);
  const fs::path path = folder.Path() / "data.part";
  // With 54321 passed on opening, the checks below find the file differing from data at that
  // offset; the digest must then differ from that of data.
  HCPtr<TFileStream> stream = TFileStream::OpenForAppending(path, 54321);
  Append(*stream, data);
  // Until Sync returns, the bytes may not all be in the file, so an earlier read could see a short
  // file.
  ASSERT_TRUE(stream->Sync());  // written behind the caller until then
  const std::string written = test::ReadFile(path);
  ASSERT_EQ(written.size(), data.size());
  EXPECT_NE(written[54321], data[54321]);
  EXPECT_NE(stream->FinishDigest(), Sha256(data));
}

TEST(FileStream, KeepsPositionsAbove4GiB) {
  test::TTempFolder folder("file stream big");
  const fs::path path = folder.Path() / "big";
  // (5 << 30) + 17 = 5368709137, past what a 32-bit position can hold.
  const int64_t size = (int64_t{5} << 30) + 17;
  {
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // On file systems with sparse files, ftruncate extends the file without writing its bytes, so
    // the test needs no real 5 GiB of disk.
    ASSERT_EQ(::ftruncate(fd, size), 0);  // sparse: no 5 GiB written
    ::close(fd);
  }
  HCPtr<TFileStream> stream = TFileStream::OpenForAppending(path);
  // Opening for appending starts at 5368709137.
  EXPECT_EQ(stream->Seek(0, 1), size);
  EXPECT_EQ(stream->Write("tail", 4), 4u);
  EXPECT_EQ(stream->Size(), size + 4);
  // Four bytes back from the new end is where "tail" begins.
  EXPECT_EQ(stream->Seek(-4, 2), size);
  char back[4] = {};
  EXPECT_EQ(stream->Read(back, 4), 4u);
  EXPECT_EQ(std::string(back, 4), "tail");
  // A seek before the start of the file returns -1.
  EXPECT_EQ(stream->Seek(-1, 0), -1);
}

TEST(FileOffer, RoundTripsAndToleratesUnknownKeys) {
  // The size, 6 GiB + 1, needs more than 32 bits and the name is not ASCII, so both are tested for
  // surviving the encoding.
  const TFileOffer offer{NewTransferId(), "報告書 v2.pdf", (uint64_t{6} << 30) + 1};
  // An unknown "colour" header after the offer is ignored rather than refused.
  const auto decoded = DecodeOffer(EncodeOffer(offer) + "colour: blue\n");
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->transfer, offer.transfer);
  EXPECT_EQ(decoded->name, offer.name);
  EXPECT_EQ(decoded->size, offer.size);
  // A line break in a name cannot add a header of its own.
  const auto sneaky = DecodeOffer(EncodeOffer({offer.transfer, "a\nsize: 1", 5}));
  ASSERT_TRUE(sneaky);
  EXPECT_EQ(sneaky->size, 5u);
}

TEST(FileOffer, RefusesMalformedOffersAndDigests) {
  const std::string id = NewTransferId();
  // Each text lacks a field, has a size that is negative or beyond 64 bits, has a transfer that is
  // not an id, or is longer than kMaxOfferBytes; each must decode to nothing.
  const std::string cases[] = {
      "",
      "name: a\nsize: 1\n",
      "transfer: " + id + "\nsize: 1\n",
      "transfer: " + id + "\nname: a\n",
      "transfer: " + id + "\nname: a\nsize: -1\n",
      "transfer: " + id + "\nname: a\nsize: 99999999999999999999\n",
      "transfer: XYZ\nname: a\nsize: 1\n",
      "transfer: " + id + "\nname: a\nsize: 1\n" + std::string(kMaxOfferBytes, 'x'),
  };
  for (const auto& text : cases) EXPECT_FALSE(DecodeOffer(text)) << text.substr(0, 80);

  // A digest is 64 hex characters: 63 characters, a non-hex 'G', or text not made by EncodeDigest
  // are refused.
  const std::string digest(64, 'a');
  ASSERT_TRUE(DecodeDigest(EncodeDigest(id, digest)));
  EXPECT_EQ(DecodeDigest(EncodeDigest(id, digest))->second, digest);
  EXPECT_FALSE(DecodeDigest(EncodeDigest(id, digest.substr(1))));
  EXPECT_FALSE(DecodeDigest(EncodeDigest(id, std::string(64, 'G'))));
  EXPECT_FALSE(DecodeDigest(id + "-" + digest));
}

TEST(FileJournal, KeepsEveryByteOfTheFieldsAcrossARestart) {
  test::TTempFolder folder("file journal");
  // Tabs, newlines, carriage returns, backslashes, control bytes and 0xff in the fields must load
  // back equal, so the line format has to carry them through unchanged.
  const std::vector<TOutgoingRecord> records = {
      {std::string(32, 'a'), 5ull << 32, true, "bob", "movie.mkv", "/home/a/movie.mkv"},
      {std::string(32, '0'), 0, false, "b\tob", "tab\there\nline\r\\",
       std::string("/odd/\t\x01\xff name\n")},
  };
  const fs::path file = folder.Path() / "file-outgoing.txt";
  SaveOutgoing(file, records);
  EXPECT_EQ(LoadOutgoing(file), records);
  // No temporary ".new" file is left behind after saving.
  EXPECT_FALSE(fs::exists(file.string() + ".new"));
  // An empty list saves and loads as empty, and a missing file loads as empty rather than failing.
  SaveOutgoing(file, {});
  EXPECT_TRUE(LoadOutgoing(file).empty());
  EXPECT_TRUE(LoadOutgoing(folder.Path() / "missing.txt").empty());
}

TEST(FileJournal, SkipsDamagedLinesAndKeepsTheRest) {
  // A valid line placed after each damaged one; every case must decode to exactly that one record.
  const std::string good = std::string(32, 'b') + "\t10\t1\tbob\tn\t/p\n";
  const struct {
    const char* what;
    std::string line;
  } damaged[] = {
      {"cut short", std::string(32, 'c') + "\t10\t1\tbob"},
      {"a field too many", std::string(32, 'c') + "\t10\t1\tbob\tn\t/p\textra"},
      {"a bad id", std::string(31, 'c') + "g\t10\t1\tbob\tn\t/p"},
      {"a negative size", std::string(32, 'c') + "\t-1\t1\tbob\tn\t/p"},
      {"a size past 64 bits", std::string(32, 'c') + "\t18446744073709551616\t1\tbob\tn\t/p"},
      {"a bad flag", std::string(32, 'c') + "\t10\tyes\tbob\tn\t/p"},
      {"no member", std::string(32, 'c') + "\t10\t1\t\tn\t/p"},
      {"no path", std::string(32, 'c') + "\t10\t1\tbob\tn\t"},
      {"an unknown escape", std::string(32, 'c') + "\t10\t1\tbob\tn\\q\t/p"},
      {"a lone backslash", std::string(32, 'c') + "\t10\t1\tbob\tn\t/p\\"},
  };
  for (const auto& [what, line] : damaged) {
    const std::vector<TOutgoingRecord> records = DecodeOutgoing(line + "\n" + good);
    ASSERT_EQ(records.size(), 1u) << what;
    EXPECT_EQ(records[0].transfer, std::string(32, 'b')) << what;
  }
}

TEST(FileJournal, KeepsTheAcceptedOffersPrivatelyAndSkipsDamagedOnes) {
  test::TTempFolder folder("file incoming journal");
  // The digest of an offer text is 64 characters long and changes when only the size changes.
  const std::string digest = OfferDigest("transfer: x\nname: y\nsize: 1\n");
  ASSERT_EQ(digest.size(), 64u);
  EXPECT_NE(OfferDigest("transfer: x\nname: y\nsize: 2\n"), digest);
  // 1ull << 40 is 1 TiB; the second record has a member with a tab and a newline, and an empty
  // name.
  const std::vector<TIncomingRecord> records = {
      {std::string(32, 'a'), 1ull << 40, digest, "bob", "invoice\u202etxt.exe"},
      {std::string(32, 'b'), 0, digest, "b\tob\n", ""},
  };
  const fs::path file = folder.Path() / "file-incoming.txt";
  // A link left at the temporary name is replaced, not followed.
  test::WriteFile(folder.Path() / "victim", "untouched");
  // A symlink waits at the temporary name and points at victim; after saving, victim keeps its
  // content.
  fs::create_symlink(folder.Path() / "victim", file.string() + ".new");
  SaveIncoming(file, records);
  EXPECT_EQ(LoadIncoming(file), records);
  EXPECT_EQ(test::ReadFile(folder.Path() / "victim"), "untouched");
  struct stat status {};
  ASSERT_EQ(stat(file.c_str(), &status), 0);
  // Only the owner may read and write the saved file.
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  // Each damaged line is placed before this valid one, and only the valid one must come back.
  const std::string good = std::string(32, 'c') + "\t10\t" + digest + "\tbob\tn\n";
  for (const std::string& line : {
           std::string(32, 'd') + "\t10\t" + digest.substr(1) + "\tbob\tn",  // short digest
           std::string(32, 'd') + "\t10\t" + std::string(64, 'G') + "\tbob\tn",
           std::string(32, 'd') + "\t\t" + digest + "\tbob\tn",  // no size
           std::string(32, 'd') + "\t10\t" + digest + "\t\tn",   // no member
           std::string(32, 'd') + "\t10\t" + digest + "\tbob",   // cut short
       }) {
    const std::vector<TIncomingRecord> read = DecodeIncoming(line + "\n" + good);
    ASSERT_EQ(read.size(), 1u) << line;
    EXPECT_EQ(read[0].transfer, std::string(32, 'c')) << line;
  }
}

TEST(PartialFiles, LiveInAPrivateFolderUnderTheWholeIdAndTheMemberAndFollowNoLink) {
  test::TTempFolder folder("file partials");
  const fs::path downloads = folder.Path() / "downloads";
  // With the mask at 0, the 0700 mode seen below comes from the code and not from the process's
  // umask.
  const mode_t oldMask = umask(0);
  TFd staging = OpenStagingFolder(downloads);
  umask(oldMask);
  struct stat status {};
  ASSERT_EQ(lstat(StagingFolder(downloads).c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  EXPECT_EQ(status.st_mode & 0777, 0700u);

  // Ids that share their first 12 digits, or one id from two members: apart.
  const std::string id1 = "0123456789ab" + std::string(20, '1');
  const std::string id2 = "0123456789ab" + std::string(20, '2');
  // The three names must be distinct, so the name depends on the whole id and on the member.
  const std::set<std::string> names = {PartialName("bob", id1), PartialName("bob", id2),
                                       PartialName("carol", id1)};
  EXPECT_EQ(names.size(), 3u);
  EXPECT_NE(PartialName("bob", id1).find(id1), std::string::npos);

  // A fresh partial is made, 0600, never over anything already there.
  const std::string name = PartialName("bob", id1);
  {
    // true asks for a fresh file; it is created with mode 0600.
    TFd fd = OpenPartial(staging.Get(), name, true);
    ASSERT_EQ(fstat(fd.Get(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
  }
  // A second fresh open of a name that exists throws, while opening it to resume (false) succeeds.
  EXPECT_THROW(OpenPartial(staging.Get(), name, true), std::system_error);
  EXPECT_NO_THROW(OpenPartial(staging.Get(), name, false));
  EXPECT_TRUE(RemovePartial(staging.Get(), name));
  // A link where a partial would be is never followed, fresh or resumed.
  test::WriteFile(folder.Path() / "victim", "untouched");
  // A symlink put where the partial would be points at victim.
  fs::create_symlink(folder.Path() / "victim", StagingFolder(downloads) / name);
  EXPECT_THROW(OpenPartial(staging.Get(), name, true), std::system_error);
  EXPECT_THROW(OpenPartial(staging.Get(), name, false), std::system_error);
  // A link is not taken as a partial, so its size reads as 0.
  EXPECT_EQ(PartialSize(staging.Get(), name), 0u);
  // Removal takes away the link itself; victim keeps its content.
  EXPECT_TRUE(RemovePartial(staging.Get(), name));
  EXPECT_EQ(test::ReadFile(folder.Path() / "victim"), "untouched");

  // A staging folder that is a link, or that others may enter, is not taken as is.
  staging = TFd();
  fs::remove_all(StagingFolder(downloads));
  fs::create_directories(folder.Path() / "elsewhere");
  // The staging folder is replaced by a directory symlink, so opening it must throw.
  fs::create_directory_symlink(folder.Path() / "elsewhere", StagingFolder(downloads));
  EXPECT_THROW(OpenStagingFolder(downloads), std::system_error);
  fs::remove(StagingFolder(downloads));
  fs::create_directories(StagingFolder(downloads));
  // A real folder that anyone may enter is accepted and narrowed to 0700.
  fs::permissions(StagingFolder(downloads), fs::perms::all);
  EXPECT_NO_THROW(OpenStagingFolder(downloads));
  ASSERT_EQ(lstat(StagingFolder(downloads).c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  // Once empty, the staging folder is removed.
  RemoveStagingWhenEmpty(downloads);
  EXPECT_FALSE(fs::exists(StagingFolder(downloads)));
}

}  // namespace
}  // namespace tarnix::file
