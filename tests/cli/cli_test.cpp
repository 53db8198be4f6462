/*
 * Runs the built program as a separate process and checks what a shell user would see: the exit
 * status, the text on both streams and the files left behind. Most tests take a fresh copy of the
 * golden input, reshape it by removing or adding files, run the program to its end through RunCli
 * and compare the result with the golden output. The interrupt tests make their own input and use
 * Child instead, because they must act while the program is still running. Across the tests,
 * status 0 means that nothing was left undone, 1 that some file or some output did not get
 * through, and 2 that the request itself was refused.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "batch/messages.h"
#include "tests/cli/cli_runner.h"
#include "tests/support/big_text.h"
#include "tests/support/record_file.h"

namespace tidewell {
namespace {

namespace fs = std::filesystem;

// Gives each test its own copy of the golden input, so that tests may delete and add files freely.
// The input holds three files named like record files: c0000001.r00, site4/c0001143.r15 and
// notes.r01, which has no signature and is never converted. Tests that expect status 0 for the
// whole folder therefore remove notes.r01 first.
class CliTest : public ::testing::Test {
 protected:
  // Both members are initialised before this body runs, so the paths are ready for the copy.
  CliTest() { fs::copy(golden + "/in", dir / "in", fs::copy_options::recursive); }

  // Shared by all tests and only read; whatever a test changes belongs under dir.
  const std::string golden = TIDEWELL_DATA "/golden";
  test::TempDir dir;
};

TEST_F(CliTest, ConvertsATreeByteForByte) {
  const CliRun run = RunCli({dir / "in", dir / "out"});
  EXPECT_EQ(run.status, 1) << "notes.r01 carries no signature";
  const auto lines = Lines(run.out);
  // One line with the count, three paths and the closing line make five. The check is fatal
  // because front(), back() and the iterators below need at least two lines.
  ASSERT_EQ(lines.size(), 5u) << run.out;
  EXPECT_EQ(lines.front(), "3 file(s) found!");
  EXPECT_EQ(lines.back(), "2 of 3 file(s) converted");
  std::vector<std::string> files(lines.begin() + 1, lines.end() - 1);
  // The order in which files are announced is not part of the promise, so the paths are sorted.
  // The expected list has to be written in sorted order too.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{dir / "in/c0000001.r00", dir / "in/notes.r01",
                                             dir / "in/site4/c0001143.r15"}));
  // A file without the signature lowers the count and the status, but is not reported on standard
  // error.
  EXPECT_EQ(run.err, "");

  const auto produced = test::ListTree(dir / "out");
  // The lists of names are compared first, since the loop below visits only what was produced and
  // would not notice a missing file.
  EXPECT_EQ(produced, test::ListTree(golden + "/out"));
  for (const auto& file : produced) {
    EXPECT_SAME_TEXT(test::ReadFileText(dir / ("out/" + file)),
                     test::ReadFileText(golden + "/out/" + file))
        << file;
  }
}

TEST_F(CliTest, ExitsWithZeroWhenEveryFileWasConverted) {
  fs::remove(dir / "in/notes.r01");
  // The braces set workingDir, the first member of RunOptions, so that in and out are resolved
  // inside the test's folder. With -q the path lines disappear, and only the first and last lines
  // remain.
  const CliRun run = RunCli({"-q", "in", "out"}, {dir.Path()});  // relative paths, quiet
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "2 file(s) found!\n2 of 2 file(s) converted\n");
  EXPECT_EQ(test::ListTree(dir / "out"), test::ListTree(golden + "/out"));
}

TEST_F(CliTest, UsageAndPathErrorsExitWithTwo) {
  test::WriteFileText(dir / "in/notes.txt", "x");
  const struct {
    std::vector<std::string> args;
    std::string out, err;  // a part of each
  } cases[] = {
      {{}, "", "SOURCE is required"},
      {{"--no-such-option", "a", "b"}, "", "--no-such-option"},
      {{"", "/out"}, "", "The source path is empty.\n"},
      {{"/in", ""}, "", "The destination path is empty.\n"},
      {{dir / "missing", dir / "out"},
       "0 file(s) found!\n",
       "tidewell-cli: " + (dir / "missing") + ": No such file or directory\n"},
      // A file not named like a record file (one that is, is converted alone).
      {{dir / "in/notes.txt", dir / "out"},
       "0 file(s) found!\n",
       "tidewell-cli: " + (dir / "in/notes.txt") + " is not a folder\n"},
      {{"notes.txt", dir / "out"},
       "0 file(s) found!\n",
       "tidewell-cli: notes.txt is not a folder\n"},
      {{dir / "in/notes.r01/below", dir / "out"},
       "0 file(s) found!\n",
       "tidewell-cli: " + (dir / "in/notes.r01/below") + ": Not a directory\n"},
  };
  for (const auto& c : cases) {
    // Running inside the source folder lets the bare notes.txt name a real file, and its message
    // must repeat the path as it was typed, not made absolute.
    const CliRun run = RunCli(c.args, {dir / "in"});
    EXPECT_EQ(run.status, 2) << run.out << run.err;
    EXPECT_TRUE(Contains(run.out, c.out)) << run.out;
    EXPECT_TRUE(Contains(run.err, c.err)) << run.err;
  }
  // Checked after all the cases: none of these refusals may create the destination.
  EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST_F(CliTest, EmptySourceFolderIsNotAnError) {
  fs::create_directory(dir / "empty");
  const CliRun run = RunCli({dir / "empty", dir / "out"});
  EXPECT_EQ(run.status, 0);
  // With nothing to convert there is no closing line, only the count. A missing folder prints the
  // same line but ends with status 2.
  EXPECT_EQ(run.out, "0 file(s) found!\n");
  EXPECT_EQ(run.err, "");
}

TEST_F(CliTest, ExistingOutputIsKeptWithoutATerminalAndReplacedWithOverwrite) {
  fs::remove(dir / "in/notes.r01");
  const std::string output = dir / "out/ST002_160110_235959.A10";
  test::WriteFileText(output, "old");
  const CliRun refused = RunCli({dir / "in", dir / "out"});
  EXPECT_EQ(refused.status, 1);
  // The expected path has two slashes, out//ST002_160110_235959.A10, because the message joins the
  // folder and the name with a slash of its own.
  EXPECT_TRUE(Contains(refused.err, "tidewell-cli: The filename: " + (dir / "out/") +
                                        "/ST002_160110_235959.A10 already exists.\ntidewell-cli: "
                                        "Do you want to ovewrite the existing file every time?"))
      << refused.err;
  EXPECT_TRUE(Contains(refused.err, "--overwrite")) << refused.err;
  // The number before "of 2" is left open: this run does not fix the number of jobs, so the other
  // file may or may not be done when the refusal comes.
  EXPECT_TRUE(Contains(refused.out, " of 2 file(s) converted")) << refused.out;
  EXPECT_EQ(test::ReadFileText(output), "old");

  const CliRun replaced = RunCli({"--overwrite", dir / "in", dir / "out"});
  EXPECT_EQ(replaced.status, 0) << replaced.err;
  EXPECT_EQ(replaced.err, "");
  EXPECT_EQ(test::ReadFileText(output),
            test::ReadFileText(golden + "/out/ST002_160110_235959.A10"));
}

TEST_F(CliTest, SecondRecordFileOfOneOutputIsToldAndNotCounted) {
  // A copy of a record file gives the same output name as the file itself.
  fs::remove(dir / "in/notes.r01");
  fs::copy_file(dir / "in/c0000001.r00", dir / "in/copy.r00");
  // With --overwrite a file from an earlier run may be replaced, but an output written in this run
  // may not be replaced by a second record file. Hence two of three are converted, even though
  // overwriting is allowed.
  test::WriteFileText(dir / "out/ST002_160110_235959.A10", "from an earlier run");
  const CliRun run = RunCli({"--overwrite", "-q", dir / "in", dir / "out"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "3 file(s) found!\n2 of 3 file(s) converted\n");
  const std::string output = dir / "out//ST002_160110_235959.A10";
  const std::string a = dir / "in/c0000001.r00", b = dir / "in/copy.r00";
  // On standard error the message's line break is LF alone, and each line begins with the
  // program's name.
  const auto said = [&](const std::string& first, const std::string& second) {
    // Builds the expected text for one order of the two files. A message "A\r\nB" becomes
    // "tidewell-cli: A\ntidewell-cli: B\n". Only the first line break is replaced, and replace()
    // would throw if the message had none.
    std::string text = "tidewell-cli: " + SameOutputText(output, first, second) + "\n";
    return text.replace(text.find("\r\n"), 2, "\ntidewell-cli: ");
  };
  // Either file may claim the name first, so both orders are accepted.
  EXPECT_TRUE(run.err == said(a, b) || run.err == said(b, a)) << run.err;
  // The two sources have the same bytes, so the golden text is right whichever of them won.
  EXPECT_EQ(test::ReadFileText(dir / "out/ST002_160110_235959.A10"),
            test::ReadFileText(golden + "/out/ST002_160110_235959.A10"));
}

TEST_F(CliTest, OutputThatCannotBeOpenedIsNamedWithTheReason) {
  fs::remove(dir / "in/notes.r01");
  // Leaves a single record file, so that standard error can be compared whole below.
  fs::remove_all(dir / "in/site4");
  const std::string name = "ST002_160110_235959.A10";
  const struct {
    const char* what;
    // Sets up the obstacle just before its own case runs. The cases share one folder and stay
    // apart by using different destinations.
    std::function<void()> arrange;
    std::string destination, reason;
  } cases[] = {
      {"a folder under the name", [&] { fs::create_directories(dir / ("out1/" + name)); },
       dir / "out1", "Is a directory"},
      {"destination below a file", [&] { test::WriteFileText(dir / "file", ""); }, dir / "file/out",
       "Not a directory"},
  };
  for (const auto& c : cases) {
    c.arrange();
    const CliRun run = RunCli({"-q", dir / "in", c.destination});
    EXPECT_EQ(run.status, 1) << c.what;
    // The message takes two lines: the general one, then the full output path with the system's
    // reason. Each carries the program's name.
    EXPECT_EQ(run.err, "tidewell-cli: File cannot be opened!\ntidewell-cli: " + c.destination +
                           "//" + name + ": " + c.reason + "\n")
        << c.what;
  }
}

TEST_F(CliTest, OutputInAFolderWithoutWritePermissionIsNamedWithTheReason) {
  // Run as an ordinary user, for whom permissions hold.
  fs::remove(dir / "in/notes.r01");
  // The user nobody may have no access to the build folder, so the program is run from a copy
  // inside the test's folder, which is opened to everyone below.
  const std::string program = dir / "tidewell-cli";
  fs::copy_file(TIDEWELL_CLI, program);
  fs::create_directory(dir / "out");
  ::chmod(dir.Path().c_str(), 0755);
  ::chmod((dir / "out").c_str(), 0555);
  // The change of user takes effect only when the tests run as root, whom permission bits would
  // not stop. RunCli opens the capture files and changes folder before it gives up root, so
  // neither depends on what nobody may reach.
  const CliRun run =
      RunCli({"-q", dir / "in", dir / "out"}, {.program = program, .unprivileged = true});
  EXPECT_EQ(run.status, 1);
  // Two files fail here, and their messages may come in either order, so each is looked for on its
  // own.
  EXPECT_TRUE(Contains(run.err, "File cannot be opened!\ntidewell-cli: " + (dir / "out//") +
                                    "ST002_160110_235959.A10: Permission denied\n"))
      << run.err;
  // The folder the other file needs cannot be made, for the same reason.
  EXPECT_TRUE(Contains(run.err, "File cannot be opened!\ntidewell-cli: " + (dir / "out/site4/") +
                                    "ST001_150327_080509.A27: Permission denied\n"))
      << run.err;
}

TEST_F(CliTest, FileAfterARefusedOverwriteIsNotAnnounced) {
  // Both outputs exist: the first is refused, and the second is never begun.
  fs::remove(dir / "in/notes.r01");
  // Puts both golden outputs in place, so that whichever file comes first meets an existing
  // output.
  fs::copy(golden + "/out", dir / "out", fs::copy_options::recursive);
  // One job, so that the second file's turn comes after the answer.
  const CliRun run = RunCli({"-j", "1", dir / "in", dir / "out"});
  EXPECT_EQ(run.status, 1);
  const auto lines = Lines(run.out);
  // The count, one announced path and the closing line; a fourth line would mean that the second
  // file was begun.
  ASSERT_EQ(lines.size(), 3u) << run.out;
  EXPECT_EQ(lines[0], "2 file(s) found!");
  EXPECT_TRUE(Contains(lines[1], dir / "in/")) << "the file whose output exists";
  EXPECT_EQ(lines[2], "0 of 2 file(s) converted");
}

TEST(Cli, HelpAndVersion) {
  const CliRun help = RunCli({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(Contains(help.out, "SOURCE")) << help.out;
  EXPECT_TRUE(Contains(help.out, "--overwrite")) << help.out;
  // The line break is part of the match, so rewrapping the help text breaks this check even if the
  // words stay the same.
  EXPECT_TRUE(Contains(help.out, "a.r150, c.R07x and r15 are\nrecord files")) << help.out;
  EXPECT_TRUE(Contains(help.out, "Names beginning with a point are\npassed over")) << help.out;
  const CliRun version = RunCli({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "tidewell-cli " TIDEWELL_VERSION "\n");
}

// Each command's help must read the same through either form. Bare help shows the help of convert,
// the command that is also used when none is named.
TEST(Cli, HelpCommandAndHelpOptionSayTheSame) {
  const struct {
    std::vector<std::string> command, option;
  } cases[] = {
      {{"help"}, {"--help"}},
      {{"help", "convert"}, {"convert", "--help"}},
      {{"help", "list"}, {"list", "--help"}},
#ifdef TIDEWELL_HAVE_PLOT
      {{"help", "plot"}, {"plot", "--help"}},
#endif
  };
  for (const auto& c : cases) {
    const CliRun command = RunCli(c.command);
    const CliRun option = RunCli(c.option);
    EXPECT_EQ(command.status, 0) << c.option.front() << ": " << command.err;
    EXPECT_EQ(command.out, option.out) << c.option.front();
    EXPECT_TRUE(Contains(command.out, "Usage: ")) << command.out;
    EXPECT_EQ(command.err, "");
  }
  EXPECT_EQ(RunCli({"help"}).out, RunCli({"convert", "--help"}).out);
  const CliRun unknown = RunCli({"help", "lsit"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.out, "");
  // The whole list of commands is expected in every build, plot included, even where the plot
  // cases above are compiled out. Unlike a mistyped option, a mistyped command gets the list and
  // no suggestion.
  EXPECT_EQ(unknown.err,
            "tidewell-cli: help: no command lsit; the commands are convert, list, plot, coverage "
            "and help\n");
}

// A near miss such as --formt for --format gets a suggestion, while a name close to nothing gets a
// pointer to the help, that of the subcommand if one was given. A value attached with = is left
// out of the message: --reprot=x is reported as --reprot.
TEST(Cli, AnUnknownOptionIsNamedWithTheNearestKnownOne) {
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--formt", "mseed", "a", "b"}, "unknown option --formt; did you mean --format?"},
      {{"convert", "--jbos", "2", "a", "b"}, "unknown option --jbos; did you mean --jobs?"},
      {{"--overwrite", "--skip-existng", "a", "b"},
       "unknown option --skip-existng; did you mean --skip-existing?"},
      {{"--report=r.jsonl", "--reprot=x", "a", "b"},
       "unknown option --reprot; did you mean --report?"},
      {{"list", "--frmat", "csv", "a"}, "unknown option --frmat; did you mean --format?"},
      {{"--zzzzzz", "a", "b"}, "unknown option --zzzzzz (see tidewell-cli --help)"},
      {{"-x", "a", "b"}, "unknown option -x (see tidewell-cli --help)"},
      {{"list", "--quiet", "a"}, "unknown option --quiet (see tidewell-cli list --help)"},
#ifdef TIDEWELL_HAVE_PLOT
      {{"plot", "--widht", "300", "a.r01", "-o", "a.png"},
       "unknown option --widht; did you mean --width?"},
#endif
  };
  for (const auto& c : cases) {
    // The paths a and b need not exist: the option is refused before the source is looked at, so
    // not even the count of found files is printed.
    const CliRun run = RunCli(c.args);
    EXPECT_EQ(run.status, 2) << c.err;
    EXPECT_EQ(run.out, "") << c.err;
    EXPECT_EQ(run.err, "tidewell-cli: " + c.err + "\n");
  }
}

TEST_F(CliTest, EveryLineOnStandardErrorBeginsWithTheProgramsName) {
  // The outputs in place provoke the overwrite question, and the copy made next provokes the
  // shared name. The last run writes to a new folder, so that only the shared name can go wrong
  // there.
  fs::copy(golden + "/out", dir / "out", fs::copy_options::recursive);
  fs::copy_file(dir / "in/c0000001.r00", dir / "in/copy.r00");
  const std::vector<std::string> runs[] = {
      // CLI11's own messages.
      {},
      {"-j", "0", "in", "out"},
      {"--shard", "3/3", "in", "out"},
      {"--overwrite", "--skip-existing", "in", "out"},
      {"in", "out", "more"},
      {"list", "--format", "xml", "in"},
      // The program's: an empty path, the question without a terminal, a shared name.
      {"", "out"},
      {"list", ""},
      {"-j", "1", "in", "out"},
      {"-j", "1", "--overwrite", "in", "elsewhere"},
  };
  for (const auto& args : runs) {
    const CliRun run = RunCli(args, {dir.Path()});
    EXPECT_NE(run.status, 0);
    // Without this check a silent failure would pass, as the loop below would have no lines to
    // test.
    ASSERT_FALSE(run.err.empty());
    // Lines() gives only text that ends in a line break, so an unfinished last line would not be
    // examined here.
    for (const std::string& line : Lines(run.err)) {
      EXPECT_TRUE(line.starts_with("tidewell-cli: ")) << line;
    }
  }
}

TEST_F(CliTest, ARecordFileAsSourceIsConvertedIntoTheDestination) {
  const std::string name = "ST001_150327_080509.A27";
  const std::string expected = test::ReadFileText(golden + "/out/site4/" + name);
  // Absolute, and as typed in its own folder.
  const CliRun absolute = RunCli({dir / "in/site4/c0001143.r15", dir / "out"});
  EXPECT_EQ(absolute.status, 0) << absolute.err;
  EXPECT_EQ(absolute.out, "1 file(s) found!\n" + (dir / "in/site4/c0001143.r15") +
                              "\n1 of 1 file(s) converted\n");
  // A file given by itself lands directly in the destination, without the site4 folder it gets
  // when the whole tree is converted.
  EXPECT_EQ(test::ListTree(dir / "out"), std::vector<std::string>{name});
  EXPECT_EQ(test::ReadFileText(dir / ("out/" + name)), expected);
  // The destination is resolved from the working folder: ../../here seen from in/site4 is here in
  // the test's folder.
  const CliRun relative = RunCli({"-q", "c0001143.r15", "../../here"}, {dir / "in/site4"});
  EXPECT_EQ(relative.status, 0) << relative.err;
  EXPECT_EQ(test::ReadFileText(dir / ("here/" + name)), expected);

  // A file named like a record file without the signature is passed over, as in a folder.
  const CliRun unsigned_ = RunCli({"-q", dir / "in/notes.r01", dir / "none"});
  EXPECT_EQ(unsigned_.status, 1);
  EXPECT_EQ(unsigned_.out, "1 file(s) found!\n0 of 1 file(s) converted\n");
  // The combination is refused before any work, so the destination x must not appear.
  const CliRun listed = RunCli({"--files-from", "-", dir / "in/site4/c0001143.r15", dir / "x"});
  EXPECT_EQ(listed.status, 2);
  EXPECT_EQ(listed.err,
            "tidewell-cli: --files-from lists the files of a folder, and SOURCE is "
            "the record file " +
                (dir / "in/site4/c0001143.r15") + "\n");
  EXPECT_FALSE(fs::exists(dir / "x"));
}

TEST_F(CliTest, ReportMessagesAreOneLineEach) {
  // A copy gives its original's name; the original's output is there already and kept.
  fs::copy_file(dir / "in/c0000001.r00", dir / "in/copy.r00");
  const std::string output = dir / "out/ST002_160110_235959.A10";
  test::WriteFileText(output, "old");
  const CliRun run = RunCli({"-j", "1", "--report", "-", dir / "in", dir / "out"});
  EXPECT_EQ(run.status, 1);
  // On standard error this message is broken in two; in the report a space takes the place of the
  // break, so that each record stays on one line.
  EXPECT_TRUE(Contains(run.out, "\"message\":\"The filename: " + (dir / "out//") +
                                    "ST002_160110_235959.A10 already exists. Do you want to "
                                    "ovewrite the existing file every time?\"}\n"))
      << run.out;
  // Looks for the four characters of the JSON escapes, backslash r backslash n, not for a real
  // line break.
  EXPECT_FALSE(Contains(run.out, "\\r\\n")) << run.out;
  const CliRun shared = RunCli({"--overwrite", "--report", "-", dir / "in", dir / "out"});
  // The space after the full stop stands where the message for a shared name has its line break.
  EXPECT_TRUE(Contains(shared.out, " in this batch. ")) << shared.out;
  EXPECT_FALSE(Contains(shared.out, "\\r\\n")) << shared.out;
}

// Every write to /dev/full fails for lack of space. A run that would have succeeded then ends with
// 1, while a run that already failed with 2 keeps the higher status.
TEST_F(CliTest, StandardOutputThatCannotBeWrittenIsStatusOneWithItsReason) {
  const struct {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"list", dir / "in"}, 1},
      {{"list", "--format", "csv", dir / "in"}, 1},
      {{"--help"}, 1},
      {{"list", "--help"}, 1},
#ifdef TIDEWELL_HAVE_PLOT
      {{"plot", "--help"}, 1},
#endif
      {{dir / "missing", dir / "out"}, 2},  // worse already
  };
  for (const auto& c : cases) {
    // With output set, RunCli captures no standard output, so only the status and standard error
    // are checked.
    const CliRun run = RunCli(c.args, {.output = "/dev/full"});
    EXPECT_EQ(run.status, c.status) << c.args.front() << "\n" << run.err;
    EXPECT_TRUE(Contains(run.err, "tidewell-cli: write error: No space left on device\n"))
        << c.args.front() << "\n"
        << run.err;
  }
  fs::remove(dir / "in/notes.r01");
  const CliRun run = RunCli({"-q", dir / "in", dir / "out"}, {.output = "/dev/full"});
  EXPECT_EQ(run.status, 1) << "every file converted, but the count did not get through";
  EXPECT_EQ(run.err, "tidewell-cli: write error: No space left on device\n");
  // The failed write concerns only the printed count; the converted files must still be complete.
  EXPECT_EQ(test::ListTree(dir / "out"), test::ListTree(golden + "/out"));
}

TEST(CliInterrupt, FirstCtrlCStopsBetweenFiles) {
  test::TempDir dir;
  // Child shrinks its pipe to 4096 bytes. Each path line takes more than 150 bytes, so fewer than
  // 28 fit, and the program has to wait for the reader long before its 200 files are done. That
  // keeps the batch unfinished when the signal arrives.
  const std::string longName(150, 'n');  // a few of its lines fill the pipe
  for (int i = 0; i < 200; ++i) {
    // The output name comes from the contents, and the station is the only thing that differs
    // between these files. Equal stations would make the outputs collide and upset the counts.
    test::WriteFileBytes(dir / ("in/" + longName + std::to_string(i) + ".r15"),
                         test::RecordFile().Station(std::to_string(i)).Samples({1, 2, 3}).Data());
  }
  Child child({dir / "in", dir / "out"});
  ASSERT_TRUE(child.WaitFor("200 file(s) found!"));
  // Waits until a file has been announced, so that the signal falls within the batch and not
  // before it.
  ASSERT_TRUE(child.WaitFor(".r15"));
  child.Signal(SIGINT);
  // Wait() also drains the pipe, without which the program could stay blocked on a write and never
  // end.
  EXPECT_EQ(child.Wait(), 1);
  const int converted = ConvertedOf(child.Text(), 200);
  // Fatal, because -1 would turn into a huge number in the casts below.
  ASSERT_GE(converted, 0) << child.Text();
  EXPECT_LT(converted, 200);
  EXPECT_EQ(test::ListTree(dir / "out").size(), static_cast<std::size_t>(converted));
  // Every path printed was converted: the one whose turn came after the stop is not announced.
  EXPECT_EQ(Lines(child.Text()).size(), static_cast<std::size_t>(converted) + 2) << child.Text();
}

TEST(CliInterrupt, ReaderGoingAwayDoesNotEndTheBatch) {
  test::TempDir dir;
  for (int i = 0; i < 300; ++i) {
    test::WriteFileBytes(dir / ("in/" + std::string(150, 'n') + std::to_string(i) + ".r15"),
                         test::RecordFile().Station(std::to_string(i)).Samples({1, 2, 3}).Data());
  }
  Child child({dir / "in", dir / "out"});
  ASSERT_TRUE(child.WaitFor("300 file(s) found!"));
  // From here on the program's writes fail, as nobody holds the reading end. The 300 long lines
  // cannot fit in the pipe, so it is certain to notice. Wait() then finds no descriptor to read
  // and goes straight to waiting for the exit.
  child.CloseOutput();
  // Every file is converted; a reader that stopped reading is no failure of the run.
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(child.Err(), "");
  EXPECT_EQ(test::ListTree(dir / "out").size(), 300u);
}

// A 340 MB text file in the making, ended by the given signals: the status and standard error.
std::pair<int, std::string> EndBigConversionWith(const std::vector<int>& signals) {
  // Starts one conversion too long to finish by itself, sends the signals in order and reports how
  // the program ended. It also checks that the half-written output was removed.
  test::TempDir dir;
  test::RecordFile file;
  file.Channels(1);
  auto bytes = file.Data();
  // Grows the file to 60,000,128 bytes. What Data() gave stays at the front, and the added bytes
  // are all 0x42.
  bytes.resize(128 + 3 * 20'000'000, 0x42);  // about 340 MB of text: long enough to interrupt
  test::WriteFileBytes(dir / "in/big.r15", bytes);
  Child child({dir / "in", dir / "out"});
  // The path is printed before its conversion ends, so seeing it means that the work has begun.
  // EXPECT is used because the fatal ASSERT macros cannot stand in a function that returns a
  // value.
  EXPECT_TRUE(child.WaitFor("big.r15"));
  for (const int signal : signals) {
    child.Signal(signal);
    ::usleep(20000);  // two signals sent at once may arrive as one
  }
  const int status = child.Wait();
  // Looked at only after Wait(), since the program may still be removing the file until it has
  // exited.
  EXPECT_EQ(test::ListTree(dir / "out"), std::vector<std::string>{}) << "no partial file";
  return {status, child.Err()};
}

TEST(CliInterrupt, SecondCtrlCTermOrHangupEndAtOnceAndLeaveNoPartialFile) {
  // Standard error is not a terminal: no bar or echoed key to end the line of first.
  const std::string interrupted = "tidewell-cli: interrupted\n";
  // The first Ctrl-C only announces the stop, and the second ends the run. The expected status is
  // 130, that is 128 + 2, and must be a real exit status: Wait() gives -1 for a process killed by
  // the signal itself.
  EXPECT_EQ(EndBigConversionWith({SIGINT, SIGINT}),
            std::make_pair(128 + SIGINT,
                           "tidewell-cli: stopping after the files under way; press Ctrl-C "
                           "again to stop now\n" +
                               interrupted));
  // A single SIGTERM or SIGHUP is enough, with no announcement first; the statuses are 143 and
  // 129.
  EXPECT_EQ(EndBigConversionWith({SIGTERM}), std::make_pair(128 + SIGTERM, interrupted));
  EXPECT_EQ(EndBigConversionWith({SIGHUP}), std::make_pair(128 + SIGHUP, interrupted));
}

}  // namespace
}  // namespace tidewell
