// tidewell-cli on trees that try to break it: every run must end with the right count and exit
// status, and write nothing outside the destination.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "tests/cli/cli_runner.h"
#include "tests/support/record_file.h"

namespace tidewell {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> Record(int number) {
  std::string station = "S";
  station += std::to_string(number);
  return test::RecordFile().Station(station).Samples({1, 2, 3}).Data();
}

// Every file below root that is not below exclude, with its size.
std::map<std::string, std::uintmax_t> FilesOutside(const std::string& root,
                                                   const std::string& exclude) {
  std::map<std::string, std::uintmax_t> files;
  std::error_code ignored;
  for (auto it = fs::recursive_directory_iterator(
           root, fs::directory_options::skip_permission_denied, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    const std::string path = it->path().string();
    if (path.rfind(exclude, 0) == 0 || it->is_directory(ignored)) continue;
    files[path] = it->is_regular_file(ignored) ? it->file_size(ignored) : 0;
  }
  return files;
}

// The last line of a run's standard output.
std::string ClosingLine(const CliRun& run) {
  const auto lines = Lines(run.out);
  return lines.empty() ? std::string() : lines.back();
}

class HostileTreeTest : public ::testing::Test {
 protected:
  // Runs the converter from in/ to out/ and checks that nothing else changed.
  CliRun Convert(std::vector<std::string> flags = {}, RunOptions options = {}) {
    const auto before = FilesOutside(dir.Path(), out);
    flags.push_back(in);
    flags.push_back(out);
    CliRun run = RunCli(flags, options);
    EXPECT_EQ(FilesOutside(dir.Path(), out), before) << "written outside the destination";
    for (const auto& file : test::ListTree(out)) {
      EXPECT_NE(fs::path(file).filename().string()[0], '.') << "temporary file left: " << file;
    }
    return run;
  }

  test::TempDir dir;
  std::string in = dir / "in";
  std::string out = dir / "out";
};

TEST_F(HostileTreeTest, NamesWithAnyBytesConvert) {
  const std::vector<std::string> names = {
      "\xff\xfe.r15",        "bad \xc3(/inside.r15", "with space.r15",      "sp ace/x.r16",
      "it's \"quoted\".r15", "line\nbreak.r15",      "new\nline/y.r17",     "back\\slash.r15",
      "-dash.r15",           "$(echo hi) `x` *.r15", "semi;colon|pipe&.r15"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    test::WriteFileBytes(in + "/" + names[i], Record(static_cast<int>(i)));
  }
  const CliRun run = Convert({"-q"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ClosingLine(run), "11 of 11 file(s) converted");
  EXPECT_TRUE(test::FileExists(out + "/bad \xc3(/S1_150327_080509.A27"));
  EXPECT_TRUE(test::FileExists(out + "/new\nline/S6_150327_080509.A27"));
  EXPECT_EQ(test::ListTree(out).size(), 11u);
}

TEST_F(HostileTreeTest, FolderOfTenThousandEntries) {
  for (int i = 0; i < 10000; ++i) {
    if (i % 10 == 0) {
      test::WriteFileBytes(in + "/f" + std::to_string(i) + ".r15", Record(i));
    } else {
      test::WriteFileText(in + "/note" + std::to_string(i) + ".txt", "x");
    }
  }
  const CliRun run = Convert({"-q"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "1000 file(s) found!\n1000 of 1000 file(s) converted\n");
  EXPECT_EQ(test::ListTree(out).size(), 1000u);
}

// Makes a chain of folders "d" below root, `levels` deep, and puts a record file at the given
// depths; works below the path limit with descriptors, as no path could reach there.
void MakeChain(const std::string& root, int levels, const std::map<int, int>& filesAtDepth) {
  fs::create_directories(root);
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (int depth = 1; depth <= levels; ++depth) {
    ASSERT_EQ(::mkdirat(fd, "d", 0755), 0) << depth;
    const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
    ASSERT_GE(fd, 0) << depth;
    if (const auto it = filesAtDepth.find(depth); it != filesAtDepth.end()) {
      const auto bytes = Record(it->second);
      const int file = ::openat(fd, "x.r15", O_WRONLY | O_CREAT, 0644);
      ASSERT_EQ(::write(file, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
      ::close(file);
    }
  }
  ::close(fd);
}

TEST_F(HostileTreeTest, ChainDeeperThanThePathLimit) {
  // Input paths at depth k are in + 2k + 6 bytes long, output paths out + 2k + 21.
  out = dir / std::string(60, 'o');
  const int room = PATH_MAX - 1 - static_cast<int>(in.size());
  const int fits = (room - 80) / 2;      // input and output fit, the output just
  const int inputOnly = (room - 8) / 2;  // the input fits, its output does not
  MakeChain(in, inputOnly + 40, {{3, 1}, {fits, 2}, {inputOnly, 3}, {inputOnly + 30, 4}});
  const CliRun run = Convert({"-q"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out,
            "3 file(s) found!\n2 of 3 file(s) converted\n");  // the deepest is beyond reach
  // The folder on the way to the deepest file that cannot be searched, said by the scan; then the
  // fixed text, the output that cannot be opened and the system's reason.
  EXPECT_TRUE(run.err.starts_with("tidewell-cli: " + in + "/d/d/")) << run.err;
  EXPECT_TRUE(Contains(run.err,
                       ": File name too long, not searched: no record file below it is "
                       "converted\ntidewell-cli: File cannot be opened!\ntidewell-cli: " +
                           out + "/d/d/"))
      << run.err;
  EXPECT_TRUE(run.err.ends_with(": File name too long\n")) << run.err;
  EXPECT_EQ(Lines(run.err).size(), 3u) << run.err;
}

TEST_F(HostileTreeTest, FolderBeyondThePathLimitIsNamedOnStandardErrorAndInTheReport) {
  // The first folder whose path is too long to look at: in + "/d" times `beyond`.
  const int beyond = (PATH_MAX - static_cast<int>(in.size()) + 1) / 2;
  MakeChain(in, beyond + 10, {{beyond + 5, 1}});
  std::string folder = in;
  for (int i = 0; i < beyond; ++i) folder += "/d";
  ASSERT_GE(folder.size(), static_cast<std::size_t>(PATH_MAX));
  const std::string report = dir / "report.jsonl";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-q", "--report", report, in, out}, {"list", in}}) {
    const CliRun run = RunCli(args);
    EXPECT_EQ(run.status, 1) << args.front();
    EXPECT_EQ(run.err, "tidewell-cli: " + folder +
                           ": File name too long, not searched: no record file below it is " +
                           (args.front() == "list" ? "listed" : "converted") + "\n");
  }
  const std::string text = test::ReadFileText(report);
  EXPECT_TRUE(Contains(text, "{\"source\":\"" + folder +
                                 "\",\"output\":null,\"outcome\":\"not_searched\",\"records\":0,"
                                 "\"bytes\":0,\"message\":\"File name too long\"}\n"))
      << text;
  EXPECT_TRUE(Contains(text, "\"files\":0,")) << text;
  EXPECT_TRUE(Contains(text, "\"not_searched\":1,")) << text;
}

TEST_F(HostileTreeTest, UnreadableFolderIsNamedAndTheOthersConverted) {
  test::WriteFileBytes(in + "/locked/x.r15", Record(1));
  test::WriteFileBytes(in + "/open/y.r15", Record(2));
  // Run as an ordinary user, for whom permissions hold; the program is copied where one may run it.
  const std::string program = dir / "tidewell-cli";
  fs::copy_file(TIDEWELL_CLI, program);
  ::chmod(dir.Path().c_str(), 0777);
  for (const char* folder : {"", "/open"}) ::chmod((in + folder).c_str(), 0755);
  ::chmod((in + "/locked").c_str(), 0);
  const CliRun run = Convert({"-q"}, {.program = program, .unprivileged = true});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.out, "1 file(s) found!\n1 of 1 file(s) converted\n");
  EXPECT_EQ(run.err, "tidewell-cli: " + in +
                         "/locked: Permission denied, not searched: no record file below it is "
                         "converted\n");
}

TEST_F(HostileTreeTest, LinkCycleEnds) {
  test::WriteFileBytes(in + "/a/x.r15", Record(1));
  ASSERT_EQ(::symlink("..", (in + "/a/up").c_str()), 0);
  ASSERT_EQ(::symlink(in.c_str(), (in + "/a/root").c_str()), 0);
  const CliRun run = Convert({"-q"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "1 file(s) found!\n1 of 1 file(s) converted\n");
}

TEST_F(HostileTreeTest, DestinationInsideTheSource) {
  test::WriteFileBytes(in + "/x.r15", Record(1));
  test::WriteFileBytes(in + "/sub/y.r15", Record(2));
  out = in + "/out.r15";  // named like a record file, even
  for (const std::vector<std::string>& flags :
       {std::vector<std::string>{"-q"}, {"-q", "--overwrite"}}) {
    const CliRun run = Convert(flags);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "2 file(s) found!\n2 of 2 file(s) converted\n");
  }
  EXPECT_EQ(test::ListTree(out),
            (std::vector<std::string>{"S1_150327_080509.A27", "sub/S2_150327_080509.A27"}));
}

TEST_F(HostileTreeTest, FilesTruncatedOrDeletedAfterTheScan) {
  const std::string longName(150, 'n');  // a few lines fill the pipe and hold the program back
  std::vector<std::string> files;
  for (int i = 0; i < 200; ++i) {
    files.push_back(in + "/" + longName + std::to_string(i) + ".r15");
    test::WriteFileBytes(files.back(), Record(i));
  }
  Child child({in, out});
  ASSERT_TRUE(child.WaitFor("200 file(s) found!"));
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (i % 2 == 0) {
      fs::remove(files[i]);
    } else {
      fs::resize_file(files[i], 60);  // shorter than a header
    }
  }
  EXPECT_EQ(child.Wait(), 1);
  const int converted = ConvertedOf(child.Text(), 200);
  ASSERT_GE(converted, 0) << child.Text();
  EXPECT_LT(converted, 200);
  const auto outputs = test::ListTree(out);
  EXPECT_EQ(outputs.size(), static_cast<std::size_t>(converted));
  for (const auto& file : outputs) EXPECT_NE(file[0], '.') << "temporary file left: " << file;
}

}  // namespace
}  // namespace tidewell
