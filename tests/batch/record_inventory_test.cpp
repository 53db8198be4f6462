/*
 * Checks how a record file is summed up from its 128-byte header and its length, and how the
 * record files of a folder are listed. Each test writes files into a temporary folder of its own,
 * calls DescribeRecordFile or ListRecordFiles on them and compares the entries that come back.
 * Failures that a real disk will not give on demand come from a FaultySystem passed as the last
 * argument. The listing is held against ScanFolder, so both must agree on which files count and in
 * what order.
 */
#include "batch/record_inventory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "batch/scan_folder.h"
#include "platform/path.h"
#include "tests/support/faulty_system.h"
#include "tests/support/record_file.h"

namespace tidewell {
namespace {

using Stamps = std::array<std::uint8_t, 6>;

TEST(RecordInventory, DescribesAFileFromItsHeaderAndLength) {
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
    InventoryStatus status;
    std::string message, station;
    // The output name pads each stamp to two digits, three before the underscore and three after,
    // and repeats the third behind ".A": 15, 3, 27, 8, 5, 9 gives 150327_080509.A27. A stamp of -1
    // wraps to 255 and takes three digits.
    Stamps stamps;
    int samples;
    // Rounded up: three samples over two channels make one whole record and one cut short, so 2.
    std::uint64_t records;
    std::string output;
  } cases[] = {
      {"three channels, two whole records",
       test::RecordFile().Samples({1, 2, 3, 4, 5, 6}).Data(),
       InventoryStatus::Ok,
       "",
       "ST001",
       {15, 3, 27, 8, 5, 9},
       3,
       2,
       "sub/ST001_150327_080509.A27"},
      {"a last record cut short counts",
       test::RecordFile().Channels(2).Samples({1, 2, 3}).Data(),
       InventoryStatus::Ok,
       "",
       "ST001",
       {15, 3, 27, 8, 5, 9},
       2,
       2,
       "sub/ST001_150327_080509.A27"},
      {"a header alone holds no record",
       test::RecordFile().Channels(1).Data(),
       InventoryStatus::Ok,
       "",
       "ST001",
       {15, 3, 27, 8, 5, 9},
       1,
       0,
       "sub/ST001_150327_080509.A27"},
      {"stamps read as atoi reads them, station spelt as the output name",
       test::RecordFile().Station("A/B").Stamps("9 -1  07x7ab").Channels('1').Data(),
       InventoryStatus::Ok,
       "",
       "A_B",
       {9, 255, 0, 7, 0, 0},
       3,
       0,
       "sub/A_B_0925500_070000.A00"},
      {"no signature",
       test::RecordFile().Signature("header1").Data(),
       InventoryStatus::NoSignature,
       "does not begin with the signature HEADER1",
       "",
       {},
       0,
       0,
       ""},
      {"fewer bytes than the signature",
       {'H', 'E', 'A'},
       InventoryStatus::NoSignature,
       "does not begin with the signature HEADER1",
       "",
       {},
       0,
       0,
       ""},
      {"empty", {}, InventoryStatus::NoSignature, "is empty", "", {}, 0, 0, ""},
      {"signature, but shorter than the header",
       [] {
         std::vector<std::uint8_t> bytes = test::RecordFile().Data();
         // 100 bytes keep the signature but end before byte 128, so the result must be Short and
         // not NoSignature.
         bytes.resize(100);
         return bytes;
       }(),
       InventoryStatus::Short,
       "shorter than the 128-byte header (100 bytes)",
       "",
       {},
       0,
       0,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    test::WriteFileBytes(dir / "sub/f.r15", c.bytes);
    // The first path is the one read; the second is reported back and gives the output its folder.
    const InventoryEntry entry = DescribeRecordFile(dir / "sub/f.r15", "sub/f.r15");
    EXPECT_EQ(entry.path, "sub/f.r15");
    EXPECT_EQ(entry.status, c.status);
    EXPECT_EQ(entry.message, c.message);
    EXPECT_EQ(entry.HasHeader(), c.status == InventoryStatus::Ok);
    EXPECT_EQ(entry.station, c.station);
    // Without a header no stamps are compared, but station, samples, records and output must still
    // be empty or zero.
    if (entry.HasHeader()) {
      EXPECT_EQ(entry.stamps, c.stamps);
    }
    EXPECT_EQ(entry.samples, c.samples);
    EXPECT_EQ(entry.records, c.records);
    EXPECT_EQ(entry.output, c.output);
  }
}

#ifndef _WIN32  // FIFOs and dangling links are POSIX's
TEST(RecordInventory, TellsWhyAFileCannotBeRead) {
  test::TempDir dir;
  // A plain read-only open of a FIFO blocks until a writer comes, so opening it that way before
  // checking its type would hang the test.
  ASSERT_EQ(::mkfifo((dir / "pipe.r01").c_str(), 0600), 0);
  ASSERT_EQ(::symlink((dir / "nowhere").c_str(), (dir / "dangling.r02").c_str()), 0);
  // The file itself is whole; only the faults set below make it unreadable.
  test::WriteFileBytes(dir / "bad.r03", test::RecordFile().Data());

  EXPECT_EQ(DescribeRecordFile(dir / "pipe.r01", "pipe.r01").message, "not a regular file");
  EXPECT_EQ(DescribeRecordFile(dir / "dangling.r02", "dangling.r02").message,
            "No such file or directory");
  test::FaultySystem faulty;
  faulty.Fail(test::Call::ReadAt, EIO, "bad.r03");
  const InventoryEntry entry = DescribeRecordFile(dir / "bad.r03", "bad.r03", faulty);
  EXPECT_EQ(entry.status, InventoryStatus::Unreadable);
  EXPECT_EQ(entry.message, "Input/output error");
  EXPECT_FALSE(entry.HasHeader());
  // A failed read must still close what was opened, or a long inventory would run out of
  // descriptors.
  EXPECT_EQ(faulty.Count(test::Call::Open), faulty.Count(test::Call::Close));

  test::FaultySystem noLength;
  noLength.Fail(test::Call::FileSize, EOVERFLOW);
  EXPECT_EQ(DescribeRecordFile(dir / "bad.r03", "bad.r03", noLength).status,
            InventoryStatus::Unreadable);
  for (const char* name : {"pipe.r01", "dangling.r02"}) {
    EXPECT_EQ(DescribeRecordFile(dir / name, name).status, InventoryStatus::Unreadable) << name;
  }
}
#endif

TEST(RecordInventory, ReadsNoMoreThanTheHeaderOfABigFile) {
  test::TempDir dir;
  std::vector<std::uint8_t> bytes = test::RecordFile().Data();
  // With three channels a record takes 9 bytes, so the 4 bytes left over count as one more record:
  // 100000 + 1.
  bytes.resize(128 + 9 * 100000 + 4);
  test::WriteFileBytes(dir / "big.r01", bytes);
  // Every byte past the header would fail to read.
  test::FaultySystem faulty;
  faulty.Fail(test::Call::ReadAt, EIO, "big.r01", 128);
  const InventoryEntry entry = DescribeRecordFile(dir / "big.r01", "big.r01", faulty);
  EXPECT_EQ(entry.status, InventoryStatus::Ok) << entry.message;
  EXPECT_EQ(entry.records, 100001u);
}

TEST(RecordInventory, ListsInTheOrderOfAConversion) {
  test::TempDir dir;
  for (const char* name : {"a.r01", "sub/b.r02", "sub/deep/c.R03", "d.r04", "notes.txt"}) {
    test::WriteFileBytes(dir / name, test::RecordFile().Data());
  }
  std::vector<std::string> scanned;
  ScanFolder(scanned, dir.Path(), true);
  std::vector<InventoryEntry> entries;
  ASSERT_TRUE(ListRecordFiles(dir.Path(), entries));
  ASSERT_EQ(entries.size(), scanned.size());
  // Equal sizes alone would also hold for two empty lists; notes.txt is the fifth file and must be
  // missing.
  ASSERT_EQ(entries.size(), 4u);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(dir / entries[i].path, scanned[i]);
    const std::size_t cut = platform::LastSeparator(entries[i].path);
    // The separator stays with the folder: "sub/b.r02" gives "sub/", while "a.r01" has none and
    // gives "".
    const std::string folder = cut == std::string::npos ? "" : entries[i].path.substr(0, cut + 1);
    EXPECT_EQ(entries[i].output, folder + "ST001_150327_080509.A27");
  }

  std::vector<InventoryEntry> none;
  // A path that is a file fails just as a missing one does, and neither adds an entry.
  EXPECT_FALSE(ListRecordFiles(dir / "a.r01", none));
  EXPECT_FALSE(ListRecordFiles(dir / "missing", none));
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace tidewell
