// The Win32 platform layer: names beyond ASCII, paths past 260 characters, read-only outputs,
// the system's errors told as the Linux build tells them, identities and the name rule.
#include "platform/win32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/output_file.h"
#include "platform/path.h"
#include "platform/system.h"
#include "tests/support/faulty_system.h"
#include "tests/support/record_file.h"

namespace tidewell::platform {
namespace {

// Every name in a folder, as the layer lists it.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  // EXPECT rather than ASSERT, because a function that returns a value cannot use ASSERT. After a
  // failed listing the caller still gets whatever names were gathered.
  EXPECT_EQ(RealSystem().ListFolder(folder, [&](const FolderEntry& e) { names.push_back(e.name); }),
            0);
  // Sorting frees the callers from the order the system lists in, so they must write their
  // expected names in byte order.
  std::sort(names.begin(), names.end());
  return names;
}

// Makes or empties the file and writes the text from offset 0. Returns 0 or the first negative
// error; the descriptor is closed whether or not the write worked.
int WriteWhole(const std::string& path, const std::string& text) {
  const int fd = RealSystem().Open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) return fd;
  const int result = WriteFully(RealSystem(), fd, text.data(), text.size(), 0);
  RealSystem().Close(fd);
  return result;
}

TEST(Win32Names, ANameBeyondAsciiIsTheSameNameOnTheDiskAndBack) {
  test::TempDir dir;
  const std::string folder = dir.Path() + "\\caf\xC3\xA9 \xCE\xA9";  // "café Ω"
  // The wave lies beyond the 16-bit range, so its four UTF-8 bytes must become a surrogate pair in
  // the wide name and turn back into the same four bytes when listed.
  const std::string name = "na\xC3\xAFve \xF0\x9F\x8C\x8A.r15";      // "naïve 🌊.r15"
  ASSERT_EQ(MakeFolders(RealSystem(), folder + "\\sub"), 0);
  ASSERT_EQ(WriteWhole(folder + "\\" + name, "HEADER1"), 0);
  EXPECT_EQ(Names(folder), (std::vector<std::string>{name, "sub"}));
  // The wide name on the disk is the one meant, not the UTF-8 bytes taken in a code page.
  std::wstring wideDir;
  ASSERT_TRUE(win32::ToWide(dir.Path(), wideDir));
  // The system is asked directly here, past the layer. Had the layer mistaken the encoding the
  // same way in both directions, the listing above would still have matched.
  const std::wstring wide = wideDir + L"\\caf\u00e9 \u03a9\\na\u00efve \U0001F30A.r15";
  EXPECT_NE(::GetFileAttributesW(wide.c_str()), INVALID_FILE_ATTRIBUTES);
  // Bytes that are not UTF-8 name no file on Windows.
  EXPECT_EQ(RealSystem().Open(dir.Path() + "\\caf\xE9", O_RDONLY), -EILSEQ);
}

TEST(Win32Paths, APathPast260CharactersIsMadeWrittenListedAndRead) {
  test::TempDir dir;
  std::string folder = dir.Path();
  // Each level with a one-digit number adds 48 characters: a separator, "level0-" and forty x.
  // From a temporary folder of 60 characters, seven levels give 396 and the eighth gives 444,
  // which ends the loop. The whole path grows past the old limit while each single name stays
  // short.
  for (int level = 0; folder.size() < 400; ++level) {
    folder += "\\level" + std::to_string(level) + "-" + std::string(40, 'x');
  }
  ASSERT_EQ(MakeFolders(RealSystem(), folder), 0);
  AtomicFile file(RealSystem());
  ASSERT_EQ(file.Create(folder, "ST001_150327_080509.A27"), 0);
  ASSERT_EQ(file.WriteAt("000000 00000001\r\n", 17, 0), 0);
  ASSERT_EQ(file.Commit(/*sync=*/true), 0);
  const std::string path = folder + "\\ST001_150327_080509.A27";
  ASSERT_GT(path.size(), 260u);
  EXPECT_EQ(Names(folder), std::vector<std::string>{"ST001_150327_080509.A27"});
  const int fd = RealSystem().Open(path, O_RDONLY);
  ASSERT_GE(fd, 0);
  // The buffer is zero-filled and longer than the 17 bytes read, so the text is terminated when it
  // is made into a string below.
  char text[32] = {};
  EXPECT_EQ(ReadFully(RealSystem(), fd, text, sizeof text, 0), 17);
  EXPECT_EQ(std::string(text), "000000 00000001\r\n");
  RealSystem().Close(fd);
}

TEST(Win32Outputs, AReadOnlyOutputIsDeniedAndLeftAsItIs) {
  test::TempDir dir;
  const std::string path = dir.Path() + "\\out.A27";
  test::WriteFileText(path, "old");
  std::wstring wide;
  // The attribute is set by a direct system call, which needs the wide form of the path that the
  // layer itself would use.
  ASSERT_EQ(win32::LongPath(path, wide), 0);
  ASSERT_TRUE(::SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_READONLY));
  int denied = 0;
  EXPECT_EQ(ProbeOutput(RealSystem(), path, &denied), OutputAccess::Denied);
  EXPECT_EQ(ErrorText(denied), "Permission denied");
  // A folder under the output's name is told as a folder, as on Linux.
  ASSERT_EQ(RealSystem().MakeFolder(dir.Path() + "\\folder.A27"), 0);
  EXPECT_EQ(ProbeOutput(RealSystem(), dir.Path() + "\\folder.A27", &denied), OutputAccess::Denied);
  EXPECT_EQ(ErrorText(denied), "Is a directory");
  EXPECT_EQ(test::ReadFileText(path), "old");
  ::SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(Win32Outputs, AFullDiskOrARefusedRenameLeavesTheOldFileAndNoTemporary) {
  const struct {
    test::Call call;
    int error;
    const char* text;
  } cases[] = {{test::Call::WriteAt, ENOSPC, "No space left on device"},
               {test::Call::Rename, EACCES, "Permission denied"}};
  for (const auto& c : cases) {
    // A fresh folder for each case, so that a temporary left by one could not be taken for the
    // other's.
    test::TempDir dir;
    test::WriteFileText(dir.Path() + "\\out.A27", "old");
    test::FaultySystem system;
    // The temporary's name contains the output's, so this one pattern catches the write to it as
    // well as the rename. The write case lets three bytes through first, so a partly written
    // temporary has to be cleaned up; the rename case fails with the text complete.
    system.Fail(c.call, c.error, "out.A27", c.call == test::Call::WriteAt ? 3 : 0);
    {
      AtomicFile file(system);  // given up when it goes, as a conversion gives it up
      ASSERT_EQ(file.Create(dir.Path(), "out.A27"), 0);
      // Commit runs only after a whole write, so the result is the error of whichever step failed
      // first.
      int result = file.WriteAt("new text", 8, 0);
      if (result == 0) result = file.Commit();
      EXPECT_EQ(ErrorText(result), c.text);
    }
    // Checked after the inner block has ended, because the temporary of a failed write may stand
    // until its AtomicFile is destroyed.
    EXPECT_EQ(test::ListTree(dir.Path()), std::vector<std::string>{"out.A27"}) << c.text;
    EXPECT_EQ(test::ReadFileText(dir.Path() + "\\out.A27"), "old") << c.text;
  }
}

TEST(Win32Errors, AreToldWithTheTextsOfTheLinuxBuild) {
  // Each system code goes through ErrnoOf to an errno and from there to its text, so several codes
  // may meet in one: a missing file and a missing folder on the way to it read the same.
  const struct {
    DWORD error;
    const char* text;
  } cases[] = {{ERROR_DISK_FULL, "No space left on device"},
               {ERROR_HANDLE_DISK_FULL, "No space left on device"},
               {1295, "Disk quota exceeded"},  // ERROR_DISK_QUOTA_EXCEEDED
               {ERROR_ACCESS_DENIED, "Permission denied"},
               {ERROR_FILE_NOT_FOUND, "No such file or directory"},
               {ERROR_PATH_NOT_FOUND, "No such file or directory"},
               {ERROR_FILENAME_EXCED_RANGE, "File name too long"},
               {ERROR_ALREADY_EXISTS, "File exists"},
               {ERROR_SHARING_VIOLATION, "Device or resource busy"},
               {ERROR_DIRECTORY, "Not a directory"},
               {ERROR_CRC, "Input/output error"},
               {ERROR_NOT_ENOUGH_MEMORY, "Cannot allocate memory"}};
  for (const auto& c : cases) EXPECT_EQ(ErrorText(win32::ErrnoOf(c.error)), c.text) << c.error;
}

TEST(Win32Identity, OneFolderByAnyPathIsOneIdentity) {
  test::TempDir dir;
  ASSERT_EQ(MakeFolders(RealSystem(), dir.Path() + "\\a\\b"), 0);
  FileId one, two, other;
  ASSERT_EQ(RealSystem().Identify(dir.Path() + "\\a\\b", one), 0);
  // Slashes of both kinds, a "." that drops out, a "b/.." that cancels and a trailing separator:
  // all of it comes down to a\b.
  ASSERT_EQ(RealSystem().Identify(dir.Path() + "/a/./b/../b\\", two), 0);
  ASSERT_EQ(RealSystem().Identify(dir.Path() + "\\a", other), 0);
  EXPECT_TRUE(one.isFolder);
  // Device and inode are compared together, since an inode number is unique only within its
  // device.
  EXPECT_EQ(std::pair(one.device, one.inode), std::pair(two.device, two.inode));
  // The parent must differ, or an identity that is the same for every folder would pass the check
  // above.
  EXPECT_NE(std::pair(one.device, one.inode), std::pair(other.device, other.inode));
}

TEST(Win32NameRule, StationBytesWindowsForbidsBecomeUnderscores) {
  // Each forbidden character, control byte or byte that is not valid UTF-8 becomes one underscore,
  // so the length stays the same, while a complete "é" is kept. A lead byte cut off from its rest,
  // as in "ABCD\xC3", counts as invalid. The literal before "ab" is split because a hex escape
  // swallows every hex digit after it, and a and b are such digits.
  const struct {
    std::string station;
    std::string name;
  } cases[] = {{"ST001", "ST001"},
               {"A/B\\C", "A_B_C"},
               {"a:*?\"", "a____"},
               {"<|>", "___"},
               {"\x01\x1F"
                "ab",
                "__ab"},
               {"caf\xC3\xA9", "caf\xC3\xA9"},
               {"ab\xE9", "ab_"},
               {"ABCD\xC3", "ABCD_"}};
  for (const auto& c : cases) {
    std::string name = c.station;
    MakeNameSafe(name);  // what the output name does to the station
    EXPECT_EQ(name, c.name) << c.station;
  }
}

TEST(Win32Paths, SeparatorsAndFoldersFollowWindows) {
  EXPECT_EQ(kSeparator, '\\');
  EXPECT_FALSE(HasSeparator("C:"));
  EXPECT_TRUE(HasSeparator("in/sub"));
  EXPECT_FALSE(HasSeparator("in"));
  EXPECT_EQ(InCurrentFolder("in"), ".\\in");
  // The root keeps its separator: "C:" alone would mean the current folder of that drive.
  EXPECT_EQ(FolderOf("C:\\report.json"), "C:\\");
  EXPECT_EQ(FolderOf("out\\site4\\x.A27"), "out\\site4");
  // The doubled slash counts once, "." drops out and "x\.." cancels, which leaves out\site4\y.A27
  // with backslashes throughout.
  EXPECT_EQ(LexicallyNormal("out//site4/./x\\..\\y.A27"), "out\\site4\\y.A27");
  EXPECT_TRUE(IsAbsolute("\\\\server\\share\\in"));
  EXPECT_FALSE(IsAbsolute("in\\site4"));
  std::string a = "out\\st001_150327_080509.a27", b = "out\\ST001_150327_080509.A27";
  // "out\" is four characters long, so 4 is where the file name begins; the two names differ only
  // in case.
  FoldNameCase(a, 4);
  FoldNameCase(b, 4);
  EXPECT_EQ(a, b);
}

// The current folder as the system gives it, in UTF-8.
std::string CurrentFolder() {
  std::wstring folder(32768, L'\0');
  // On success the call returns the length without the closing null, so the resize cuts the buffer
  // to the path itself.
  folder.resize(::GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data()));
  return win32::ToUtf8(folder);
}

TEST(Win32Paths, LongPathKeepsEveryNameAsWrittenAndResolvesOnlyDotsAndDotDots) {
  const std::string current = CurrentFolder();
  // The expected values below are cut from this path, so it must begin with a drive letter and be
  // more than a bare root. "C:\work" gives the parent "C:", to which "\sp " is then added.
  ASSERT_TRUE(current.size() > 3 && current[1] == ':') << current;
  const std::string parent = current.substr(0, current.find_last_of('\\'));
  // Two drives other than the current one: one with a current folder of its own, one without.
  const char kept = current[0] == 'Q' ? 'R' : 'Q', bare = current[0] == 'S' ? 'T' : 'S';
  // Windows keeps the current folder of each drive in an environment variable named like "=Q:".
  // Setting it gives the drive such a folder even if the machine has no such drive.
  const std::wstring keptName = {L'=', static_cast<wchar_t>(kept), L':'};
  const std::string keptFolder = std::string(1, kept) + ":\\base\\sp ";
  std::wstring wideKeptFolder;
  ASSERT_TRUE(win32::ToWide(keptFolder, wideKeptFolder));
  ASSERT_TRUE(::SetEnvironmentVariableW(keptName.c_str(), wideKeptFolder.c_str()));
  // Forms with a drive but no root are the least obvious. With Q as the kept drive, "Q:x\..\aux"
  // starts from "Q:\base\sp ", x and ".." cancel, and "Q:\base\sp \aux" remains with its space. A
  // drive without a variable starts at its root, so "S:dot." becomes "S:\dot.".
  const struct {
    std::string given;
    std::string wide;  // as UTF-8
  } cases[] = {
      // Device names, trailing dots and spaces below the root are names like any other.
      {"C:\\data\\in\\con\\a.r01", "\\\\?\\C:\\data\\in\\con\\a.r01"},
      {"C:\\data\\in\\con", "\\\\?\\C:\\data\\in\\con"},
      {"C:\\data\\n\\nul.r02", "\\\\?\\C:\\data\\n\\nul.r02"},
      {"C:\\data\\aux.r01", "\\\\?\\C:\\data\\aux.r01"},
      {"C:\\data\\ok\\lpt1.x.r01", "\\\\?\\C:\\data\\ok\\lpt1.x.r01"},
      {"C:\\data\\COM1", "\\\\?\\C:\\data\\COM1"},
      {"C:\\data\\dot.\\b.r01", "\\\\?\\C:\\data\\dot.\\b.r01"},
      {"C:\\data\\dot.", "\\\\?\\C:\\data\\dot."},
      {"C:\\data\\sp \\c.r01", "\\\\?\\C:\\data\\sp \\c.r01"},
      {"C:\\data\\sp ", "\\\\?\\C:\\data\\sp "},
      {"C:\\data\\. \\...", "\\\\?\\C:\\data\\. \\..."},
      // "." and ".." are resolved, '/' is a separator, doubled ones count once.
      {"C:/data//in/./x/../y.r01", "\\\\?\\C:\\data\\in\\y.r01"},
      {"C:\\..\\..\\a", "\\\\?\\C:\\a"},
      {"C:\\", "\\\\?\\C:\\"},
      {"C:\\data\\..", "\\\\?\\C:\\"},
      {"C:\\data\\", "\\\\?\\C:\\data\\"},
      {"c:\\Data", "\\\\?\\c:\\Data"},
      // Shares, which ".." does not leave.
      {"\\\\server\\share\\in\\con", "\\\\?\\UNC\\server\\share\\in\\con"},
      {"//server/share/../../dot./x", "\\\\?\\UNC\\server\\share\\dot.\\x"},
      {"\\\\server\\share", "\\\\?\\UNC\\server\\share\\"},
      // The system's own forms stay as they are.
      {"\\\\?\\C:\\data\\..\\con.", "\\\\?\\C:\\data\\..\\con."},
      {"\\\\.\\COM1", "\\\\.\\COM1"},
      // A device's name alone is the device, as every program takes it.
      {"NUL", "\\\\.\\NUL"},
      {"nul", "\\\\.\\nul"},
      {"CON", "\\\\.\\CON"},
      {"Lpt1", "\\\\.\\Lpt1"},
      {"nul.r02", "\\\\?\\" + current + "\\nul.r02"},
      {"lpt0", "\\\\?\\" + current + "\\lpt0"},
      // Relative forms: the current folder, the current drive's root, a drive's current folder.
      {"in\\dot.\\x.r01", "\\\\?\\" + current + "\\in\\dot.\\x.r01"},
      {".", "\\\\?\\" + current},
      {"..\\sp ", "\\\\?\\" + parent + "\\sp "},
      {"\\top\\con", "\\\\?\\" + current.substr(0, 2) + "\\top\\con"},
      {current.substr(0, 2) + "x", "\\\\?\\" + current + "\\x"},
      {std::string(1, kept) + ":x\\..\\aux", "\\\\?\\" + keptFolder + "\\aux"},
      {std::string(1, bare) + ":dot.", "\\\\?\\" + std::string(1, bare) + ":\\dot."},
      {std::string(1, bare) + ":", "\\\\?\\" + std::string(1, bare) + ":\\"},
      // Names beyond ASCII and a lone surrogate a disk may hold.
      {"C:\\caf\xC3\xA9\\\xCE\xA9.", "\\\\?\\C:\\caf\xC3\xA9\\\xCE\xA9."},
      {"C:\\a\\\xED\xA0\x80", "\\\\?\\C:\\a\\\xED\xA0\x80"},
  };
  for (const auto& c : cases) {
    std::wstring wide;
    EXPECT_EQ(win32::LongPath(c.given, wide), 0) << c.given;
    // Compared as UTF-8 so that a mismatch prints readably. The lone surrogate passes only if both
    // conversions let through its three bytes, which strict UTF-8 forbids.
    EXPECT_EQ(win32::ToUtf8(wide), c.wide) << c.given;
  }
  ::SetEnvironmentVariableW(keptName.c_str(), nullptr);
  std::wstring wide;
  // An empty path is an error and does not stand for the current folder.
  EXPECT_EQ(win32::LongPath("", wide), -ENOENT);
  EXPECT_EQ(win32::LongPath("in\\caf\xE9", wide), -EILSEQ);
  // The absolute form for comparing places is the same, without the prefix.
  EXPECT_EQ(AbsolutePath("C:\\data\\in\\con\\..\\dot.\\nul"), "C:\\data\\in\\dot.\\nul");
  EXPECT_EQ(AbsolutePath("in\\sp "), current + "\\in\\sp ");
  // A share goes back to its plain two backslashes, without the UNC part that the prefixed form
  // carries.
  EXPECT_EQ(AbsolutePath("//server/share/in/aux"), "\\\\server\\share\\in\\aux");
}

TEST(Win32Names, DevicesTrailingDotsAndSpacesBelowAFolderAreFilesAndFoldersLikeAnyOther) {
  test::TempDir dir;
  // In sorted order, as Names returns them: "aux.r01" and "nul" are files, the other three are
  // folders.
  const std::vector<std::string> names = {"aux.r01", "con", "dot.", "nul", "sp "};
  for (const std::string folder : {"con", "dot.", "sp "}) {
    ASSERT_EQ(MakeFolders(RealSystem(), dir.Path() + "\\" + folder + "\\dot."), 0) << folder;
  }
  for (const std::string file :
       {"aux.r01", "nul", "con\\lpt1.x.r01", "dot.\\nul.r02", "sp \\dot.\\com1", "sp \\x "}) {
    // Each file holds its own path as text, so a name that led to another file would show when it
    // is read back.
    ASSERT_EQ(WriteWhole(dir.Path() + "\\" + file, "text of " + file), 0) << file;
  }
  EXPECT_EQ(Names(dir.Path()), names);
  EXPECT_EQ(Names(dir.Path() + "\\sp "), (std::vector<std::string>{"dot.", "x "}));
  // The trailing separator on the folder must make no difference to the listing.
  EXPECT_EQ(Names(dir.Path() + "\\con\\"), (std::vector<std::string>{"dot.", "lpt1.x.r01"}));
  // The names are on the disk as written, not taken for devices or cut.
  std::wstring wideDir;
  ASSERT_TRUE(win32::ToWide(dir.Path(), wideDir));
  // The prefix is needed in this direct call: without it Windows would drop the trailing dots and
  // spaces or take "nul" for the device, and another name would be checked.
  for (const std::wstring name : {L"\\con\\dot.", L"\\dot.\\nul.r02", L"\\sp \\dot.\\com1"}) {
    EXPECT_NE(::GetFileAttributesW((L"\\\\?\\" + wideDir + name).c_str()), INVALID_FILE_ATTRIBUTES)
        << win32::ToUtf8(name);
  }
  for (const std::string file : {"aux.r01", "dot.\\nul.r02", "sp \\dot.\\com1"}) {
    const int fd = RealSystem().Open(dir.Path() + "\\" + file, O_RDONLY);
    ASSERT_GE(fd, 0) << file;
    FileId id;
    EXPECT_EQ(RealSystem().IdentifyOpen(fd, id), 0);
    // A device opened in place of the file would not be a regular file.
    EXPECT_TRUE(id.isRegular) << file;
    char text[64] = {};
    EXPECT_EQ(ReadFully(RealSystem(), fd, text, sizeof text, 0),
              static_cast<ssize_t>(std::string("text of " + file).size()));
    EXPECT_EQ(std::string(text), "text of " + file);
    RealSystem().Close(fd);
  }
  FileId id;
  ASSERT_EQ(RealSystem().Identify(dir.Path() + "\\dot.", id), 0);
  EXPECT_TRUE(id.isFolder);
  // Both ends of the rename are awkward: a device name moves to another device name inside a
  // folder that ends in a dot.
  EXPECT_EQ(RealSystem().Rename(dir.Path() + "\\nul", dir.Path() + "\\dot.\\prn"), 0);
  EXPECT_EQ(RealSystem().Remove(dir.Path() + "\\dot.\\prn"), 0);
  // This folder can go because it is empty: the file written under "con" lies beside it, not in
  // it.
  EXPECT_EQ(RealSystem().RemoveFolder(dir.Path() + "\\con\\dot."), 0);
  EXPECT_EQ(Names(dir.Path() + "\\con"), std::vector<std::string>{"lpt1.x.r01"});
}

}  // namespace
}  // namespace tidewell::platform
