/*
 * Tests of the file helpers: atomic writes and replaces, commits under a new name, appends, the
 * folder lock, folder and name helpers, and the data folders taken from the environment. Each test
 * works inside a ScopedTestHome, whose root already holds a "home" folder. Names lists a folder's
 * entries, so a temporary file that a write leaves behind shows up as an extra name.
 */
#include "common/DataPaths.h"
#include "common/FileUtils.h"
#include "common/tests/PlatformTestEnv.h"
#include "common/tests/support/AsUser.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <set>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Files left in a folder other than the expected ones (a stray temporary file is a fault).
std::vector<std::string> Names(const fs::path& folder)
{
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  // Sorted, so the comparisons with fixed lists do not depend on the order in which the directory
  // yields its entries.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(FileUtils, AtomicWriteCreatesAndReplacesKeepingBytesAndMode)
{
  ScopedTestHome home;
  fs::path target = home.Root() / "a.q5";
  // The length is given because the text starts with a NUL: built from the literal alone, the
  // string would stop at that byte and be empty. The 8 bytes also hold 0xff, CR LF and a tab.
  std::string bytes("\0\x01\xff\r\n;,\t", 8);
  std::string error;
  ASSERT_TRUE(WriteFileAtomically(target, bytes, &error)) << error;
  EXPECT_EQ(ScopedTestHome::Read(target), bytes);

  ::chmod(target.c_str(), 0640);
  ASSERT_TRUE(WriteFileAtomically(target, std::string("second"), &error)) << error;
  EXPECT_EQ(ScopedTestHome::Read(target), "second");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // Masking with 0777 drops the file-type bits, so 0640 is compared with the permissions alone:
  // the replace must keep the mode set before it.
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  ASSERT_TRUE(WriteFileAtomically(target, std::string(), &error)) << error;
  EXPECT_EQ(FileSize(target), 0);
  // Even after an empty write, the root holds only the target and "home": no temporary file is
  // left.
  EXPECT_EQ(Names(home.Root()), (std::vector<std::string>{"a.q5", "home"}));

  std::string read;
  EXPECT_TRUE(ReadFileBytes(target, read));
  EXPECT_TRUE(read.empty());
}

TEST(FileUtils, AtomicWriteThroughALinkKeepsTheLink)
{
  ScopedTestHome home;
  fs::create_directories(home.Root() / "real");
  ScopedTestHome::Write(home.Root() / "real" / "zelt.ini", "old");
  fs::create_symlink(home.Root() / "real" / "zelt.ini", home.Root() / "link.ini");
  ASSERT_TRUE(WriteFileAtomically(home.Root() / "link.ini", std::string("new")));
  // Writing through the link must change the file it points to and leave the link a link.
  EXPECT_TRUE(fs::is_symlink(home.Root() / "link.ini"));
  EXPECT_EQ(ScopedTestHome::Read(home.Root() / "real" / "zelt.ini"), "new");
}

TEST(FileUtils, FailedWriteLeavesTargetUntouched)
{
  ScopedTestHome home;
  fs::path target = home.Root() / "keep.ini";
  ScopedTestHome::Write(target, "original");
  std::string error;

  // A write that the system refuses half-way (file size limit, as a full disk would).
  bool ok = true;
  // A 4-byte limit against 100 bytes fails the write part way through. The target must still read
  // "original" and no temporary file may be left.
  ScopedTestHome::WithFileSizeLimit(4, [&] { ok = WriteFileAtomically(target, std::string(100, 'x'), &error); });
  EXPECT_FALSE(ok);
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(ScopedTestHome::Read(target), "original");
  EXPECT_EQ(Names(home.Root()), (std::vector<std::string>{"home", "keep.ini"}));

  // Missing folder, a folder in the way, no file name.
  EXPECT_FALSE(WriteFileAtomically(home.Root() / "missing" / "x", std::string("x"), &error));
  // The error text names the missing folder.
  EXPECT_NE(error.find("missing"), std::string::npos);
  // The target is the "home" folder itself. The write fails and the folder stays.
  EXPECT_FALSE(WriteFileAtomically(home.Root() / "home", std::string("x"), &error));
  EXPECT_TRUE(DirectoryExists(home.Root() / "home"));
  EXPECT_FALSE(WriteFileAtomically(fs::path(), std::string("x"), &error));
}

TEST(FileUtils, ReadOnlyFolderRefusesAndKeepsTarget)
{
  // /proc refuses new files even to root: a folder that is truly read-only.
  std::string before, after, error;
  ASSERT_TRUE(ReadFileBytes("/proc/version", before));
  EXPECT_FALSE(WriteFileAtomically("/proc/version", std::string("x"), &error));
  EXPECT_FALSE(error.empty());
  ASSERT_TRUE(ReadFileBytes("/proc/version", after));
  EXPECT_EQ(before, after);

  ScopedTestHome home;
  fs::path folder = home.Root() / "ro";
  fs::create_directories(folder);
  ScopedTestHome::Write(folder / "f", "old");
  ::chmod(folder.c_str(), 0555);
  // Root writes past the folder's mode: the user whom the mode binds tries.
  EXPECT_TRUE(test_user::AsUnprivileged([&]() -> ::testing::AssertionResult {
    std::string refusal;
    if (WriteFileAtomically(folder / "f", std::string("new"), &refusal))
      return ::testing::AssertionFailure() << "a file of a read-only folder was replaced";
    if (refusal.empty()) return ::testing::AssertionFailure() << "refused without a reason";
    if (IsFolderWritable(folder)) return ::testing::AssertionFailure() << "a read-only folder counts as writable";
    return ::testing::AssertionSuccess();
  }));
  ::chmod(folder.c_str(), 0755);
  // The file still reads "old" and is alone in the folder: the refused write left no temporary
  // file.
  EXPECT_EQ(ScopedTestHome::Read(folder / "f"), "old");
  EXPECT_EQ(Names(folder), std::vector<std::string>{"f"});
  EXPECT_FALSE(IsFolderWritable("/proc"));
}

// A file committed as new never replaces one: writers at once each get a name of their own, and a file
// already there (another program's) keeps its bytes.
TEST(FileUtils, CommitAsNewNeverReplacesAFile)
{
  ScopedTestHome home;
  const fs::path folder = home.Root() / "rec";
  fs::create_directories(folder);
  ScopedTestHome::Write(folder / "d.q5", "another program's");
  // Name 0 is d.q5, which already exists. Name i is d_i.q5, so d_1.q5, d_2.q5 and so on.
  const auto nameAt = [&](int i) { return folder / (i == 0 ? "d.q5" : "d_" + std::to_string(i) + ".q5"); };
  constexpr int kWriters = 8;
  std::vector<fs::path> taken(kWriters);
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([&, w] {
      TAtomicFile file;
      const std::string bytes = "writer " + std::to_string(w);
      if (file.Open(nameAt(0))) file.Write(bytes.data(), bytes.size());
      // The eight writers all start from d.q5 at once. Each must end on a free name of its own,
      // recorded in taken[w].
      file.CommitAsNew(nameAt, taken[size_t(w)]);
    });
  for (auto& t : writers) t.join();
  EXPECT_EQ(ScopedTestHome::Read(folder / "d.q5"), "another program's");
  std::set<std::string> names;
  for (int w = 0; w < kWriters; ++w) {
    ASSERT_FALSE(taken[size_t(w)].empty()) << "writer " << w;
    names.insert(taken[size_t(w)].string());
    EXPECT_EQ(ScopedTestHome::Read(taken[size_t(w)]), "writer " + std::to_string(w));
  }
  EXPECT_EQ(names.size(), size_t(kWriters));
  // Eight new files plus the other program's d.q5 make 9 entries. A tenth would be a temporary
  // file left behind.
  EXPECT_EQ(Names(folder).size(), size_t(kWriters + 1)) << "a temporary file was left";

  // No free name: refused, nothing left behind.
  TAtomicFile full;
  ASSERT_TRUE(full.Open(nameAt(0)));
  fs::path none;
  std::string error;
  // Only d.q5 is offered, and it is taken, then empty paths follow. The commit is refused and the
  // error holds the EEXIST text.
  EXPECT_FALSE(full.CommitAsNew([&](int i) { return i == 0 ? nameAt(0) : fs::path(); }, none, &error));
  EXPECT_NE(error.find("File exists"), std::string::npos) << error;
  EXPECT_EQ(Names(folder).size(), size_t(kWriters + 1));
}

// An append that a file-size limit cuts short leaves the file as it was: no half line for the next one
// to join. Run in a child process, which alone gets the limit.
TEST(FileUtils, AppendCutShortBySizeLimitLeavesTheFileAsItWas)
{
  ScopedTestHome home;
  const fs::path log = home.Root() / "history.log";
  const std::string before(1000, 'x');
  ScopedTestHome::Write(log, before);
  // A forked child takes the file-size limit, so the test process keeps writing freely.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG ("File too large") and the
    // child is not killed.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{1024, 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::string error;
    // 1000 bytes are already there. 102 more would make 1102, past the limit of 1024.
    const bool appended = AppendFileBytes(log, std::string(100, 'y') + "\r\n", &error);
    ::_exit(!appended && error.find("File too large") != std::string::npos ? 0 : 1);
  }
  int raw = 0;
  ASSERT_EQ(::waitpid(child, &raw, 0), child);
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << "the append did not fail for the limit";
  // The file must still be the first 1000 bytes, with no part of the cut line.
  EXPECT_EQ(ScopedTestHome::Read(log), before);
}

// One program at a time holds a folder's lock; the next waits for its bound, then is refused.
TEST(FileUtils, FolderLockIsHeldByOneAtATime)
{
  ScopedTestHome home;
  TFolderLock first;
  ASSERT_TRUE(first.Lock(home.Root(), 1));
  TFolderLock second;
  std::string error;
  // A second lock on the same folder with a bound of 0 is refused, and the error says why.
  EXPECT_FALSE(second.Lock(home.Root(), 0, &error));
  EXPECT_NE(error.find("Cannot lock"), std::string::npos) << error;
  // Nothing to hold: not waited on.
  TFolderLock gone;
  // A missing folder has nothing to lock, so the lock succeeds.
  EXPECT_TRUE(gone.Lock(home.Root() / "missing", 0));
}

TEST(FileUtils, FolderHelpersAndMasks)
{
  ScopedTestHome home;
  fs::path deep = home.Root() / "a" / "b" / "c";
  EXPECT_TRUE(ForceDirectories(deep));
  // A second call on folders that already exist still succeeds.
  EXPECT_TRUE(ForceDirectories(deep));
  EXPECT_TRUE(IsFolderWritable(deep));
  EXPECT_TRUE(Names(deep).empty());
  ScopedTestHome::Write(deep / "x.Q5", "1");
  ScopedTestHome::Write(deep / "y.q5", "22");
  ScopedTestHome::Write(deep / "z.txt", "");
  fs::create_directories(deep / "dir.q5");
  // The mask ignores case, so x.Q5 and y.q5 match. The folder dir.q5 is left out, and x.Q5 comes
  // first.
  auto files = ListFiles(deep, "*.q5");
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].filename(), "x.Q5");
  EXPECT_EQ(FileSize(deep / "y.q5"), 2);
  // For a folder, FileSize gives -1.
  EXPECT_EQ(FileSize(deep / "dir.q5"), -1);
  EXPECT_TRUE(ListFiles(home.Root() / "nowhere").empty());
  std::string error;
  // A path that runs through a file ("x.Q5/sub") cannot be made.
  EXPECT_FALSE(ForceDirectories(deep / "x.Q5" / "sub", &error));

  EXPECT_TRUE(MatchesFileMask("STATION.PAR", "*.par"));
  EXPECT_TRUE(MatchesFileMask("a1b", "a?b"));
  EXPECT_FALSE(MatchesFileMask("ab", "a?b"));
  EXPECT_TRUE(MatchesFileMask("abcabd", "*ab*d"));
  EXPECT_FALSE(MatchesFileMask("abc", "*d*"));
  // A long name against 200 stars and a "b" it lacks must not match.
  EXPECT_FALSE(MatchesFileMask(std::string(5000, 'a'), std::string(200, '*') + "b"));

  EXPECT_TRUE(CopyFileAtomically(deep / "y.q5", deep / "copy"));
  EXPECT_EQ(ScopedTestHome::Read(deep / "copy"), "22");
  // The rename replaces the x.Q5 that is already there.
  EXPECT_TRUE(RenameFile(deep / "copy", deep / "x.Q5"));
  EXPECT_EQ(ScopedTestHome::Read(deep / "x.Q5"), "22");
  EXPECT_TRUE(AppendFileBytes(deep / "x.Q5", "3"));
  EXPECT_EQ(ScopedTestHome::Read(deep / "x.Q5"), "223");
  EXPECT_TRUE(DeleteFileIfExists(deep / "x.Q5"));
  // Deleting a file that is already gone still counts as success.
  EXPECT_TRUE(DeleteFileIfExists(deep / "x.Q5"));
  EXPECT_FALSE(FileExists(deep / "x.Q5"));
  std::string bytes;
  EXPECT_FALSE(ReadFileBytes(deep / "x.Q5", bytes, &error));
  // A folder cannot be read as a file.
  EXPECT_FALSE(ReadFileBytes(deep, bytes, &error));
}

TEST(FileUtils, NameHelpers)
{
  EXPECT_EQ(ExtractFileName("/a/b.q5"), "b.q5");
  EXPECT_EQ(ExtractFileDir("/a/b.q5"), "/a");
  EXPECT_EQ(ExtractFileDir("b.q5"), "");
  // A dot in the folder part of the path is no extension, so "/a.d/b" has none.
  EXPECT_EQ(ExtractFileExt("/a.d/b"), "");
  EXPECT_EQ(ExtractFileExt("b.tar.q5"), ".q5");
  EXPECT_EQ(ChangeFileExt("/a.d/b", ".txt"), "/a.d/b.txt");
  EXPECT_EQ(ChangeFileExt("/a/b.q5", ".txt"), "/a/b.txt");
  EXPECT_EQ(IncludeTrailingSlash("/a"), "/a/");
  EXPECT_EQ(IncludeTrailingSlash("/a/"), "/a/");
}

TEST(DataPaths, FoldersFollowTheEnvironment)
{
  ScopedTestHome home;
  home.Set("ZELT_DATA_DIR", (home.Root() / "share").string());
  EXPECT_EQ(InstalledDataDir(), home.Root() / "share");
  EXPECT_EQ(InstalledDataFile("InsList.dat"), home.Root() / "share" / "InsList.dat");
  // An empty ZELT_DATA_DIR counts as unset: some other folder is used.
  home.Set("ZELT_DATA_DIR", "");
  EXPECT_FALSE(InstalledDataDir().empty());
  EXPECT_NE(InstalledDataDir(), home.Root() / "share");

  // UserDataDir(false) names the folder without making it. The default call makes it.
  EXPECT_EQ(UserDataDir(false), home.Root() / "data" / "zelt");
  EXPECT_FALSE(DirectoryExists(home.Root() / "data" / "zelt"));
  EXPECT_EQ(UserDataDir(), home.Root() / "data" / "zelt");
  EXPECT_TRUE(DirectoryExists(home.Root() / "data" / "zelt"));
  EXPECT_EQ(UserConfigDir(), home.Root() / "config");

  // Unset or relative XDG values fall back under $HOME.
  home.Set("XDG_DATA_HOME", nullptr);
  home.Set("XDG_CONFIG_HOME", "relative/path");
  EXPECT_EQ(UserDataDir(false), home.Root() / "home" / ".local" / "share" / "zelt");
  EXPECT_EQ(UserConfigDir(), home.Root() / "home" / ".config");

  EXPECT_TRUE(DirectoryExists(ProgramDir()));
  EXPECT_EQ(PlugInDir(), ProgramDir() / "PlugIns");
  EXPECT_EQ(WritableFileBeside(home.Root(), "x.log"), home.Root() / "x.log");
  // /proc cannot be written to, so the file goes under the user data folder.
  EXPECT_EQ(WritableFileBeside("/proc", "x.log"), home.Root() / "home" / ".local" / "share" / "zelt" / "x.log");
}
