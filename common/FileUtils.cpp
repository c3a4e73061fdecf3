/*
 * File and folder helpers over POSIX calls and std::filesystem that report failure through their
 * result and an optional error string instead of exceptions. Whole-file writes go through
 * TAtomicFile, which must be used in order: Open makes a hidden temporary file beside the target,
 * Write appends to it, and Commit or CommitAsNew flushes and closes it, then renames or links it
 * into place. Abort runs on every failure and in the destructor, and removes whatever temporary
 * file is still named. TFolderLock uses flock on the folder itself so that only one
 * read-merge-write cycle runs at a time. The rest are helpers for names, listings and wildcards on
 * byte strings.
 */
#include "common/FileUtils.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

void SetError(std::string* error, const std::string& text)
{
  // Every helper accepts a null error pointer, meaning the caller wants no reason.
  if (error) *error = text;
}

std::string ErrnoText(const std::string& what, const fs::path& path, int err)
{
  // For example ("Cannot open", "a/b.q5", ENOENT) gives `Cannot open "a/b.q5": No such file or
  // directory`, the form that ErrorReason splits.
  return what + " \"" + path.string() + "\": " + std::strerror(err);
}

// Writes all of `size` bytes, retrying on short writes and interruptions.
bool WriteAll(int fd, const char* data, size_t size)
{
  while (size > 0) {
    // A write may take fewer bytes than asked, so the loop sends the rest on the next turn. On
    // failure errno is left for the caller to read.
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

char Lower(char c)
{
  // Only ASCII letters are folded, so a non-ASCII letter in a mask matches only its exact case.
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool ReadFileBytes(const fs::path& path, std::string& bytes, std::string* error)
{
  bytes.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    SetError(error, ErrnoText("Cannot open", path, errno));
    return false;
  }
  struct stat st {};
  // Opening a folder read-only succeeds, so a folder is refused here with EISDIR. When fstat
  // itself fails, the read is still tried with st left zeroed.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    SetError(error, ErrnoText("Cannot read", path, EISDIR));
    return false;
  }
  // The size only sizes the reservation; reading goes on until read returns 0.
  if (st.st_size > 0) bytes.reserve(static_cast<size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      // A failed read never hands back part of the file.
      bytes.clear();
      SetError(error, ErrnoText("Cannot read", path, err));
      return false;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

bool WriteFileAtomically(const fs::path& path, const std::string& bytes, std::string* error)
{
  return WriteFileAtomically(path, bytes.data(), bytes.size(), error);
}

bool WriteFileAtomically(const fs::path& requested, const void* data, size_t size, std::string* error)
{
  TAtomicFile file;
  if (!file.Open(requested, error)) return false;
  // The result is not checked here, because a failed Write sets FFailed and Commit's Close turns
  // that into the error.
  file.Write(data, size);
  return file.Commit(error);   // reports a failed write too
}

TAtomicFile::~TAtomicFile() { Abort(); }

void TAtomicFile::Abort()
{
  // Clearing both members makes a repeated call do nothing. A committed file has had FTempName
  // cleared, so its temporary name is never unlinked.
  if (FFd >= 0) ::close(FFd);
  FFd = -1;
  if (!FTempName.empty()) ::unlink(FTempName.c_str());
  FTempName.clear();
}

bool TAtomicFile::Fail(const std::string& what, int err, std::string* error)
{
  Abort();
  SetError(error, ErrnoText(what, FPath, err));
  return false;
}

bool TAtomicFile::Open(const fs::path& requested, std::string* error)
{
  // Reopening removes any earlier temporary file and resets the write-failure flag.
  Abort();
  FFailed = false;
  if (requested.empty() || !requested.has_filename()) {
    SetError(error, "Cannot write \"" + requested.string() + "\": no file name");
    return false;
  }
  // A link is kept: the file it points to is the one replaced.
  FPath = requested;
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(requested, ec))) {
    fs::path resolved = fs::weakly_canonical(requested, ec);
    // When resolution fails, the link path itself stays the target.
    if (!ec) FPath = resolved;
  }
  FFolder = FPath.parent_path();
  if (FFolder.empty()) FFolder = ".";
  // The temporary file lives beside the target so that the rename stays on one file system.
  std::string pattern = (FFolder / ("." + FPath.filename().string() + ".XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // For "data/x.asc" the template is "data/.x.asc.XXXXXX". mkstemp fills in the X's and creates
  // the file exclusively with owner-only permissions, which the fchmod below widens.
  FFd = ::mkstemp(name.data());
  if (FFd < 0) {
    SetError(error, ErrnoText("Cannot create a temporary file for", FPath, errno));
    return false;
  }
  FTempName = name.data();
  // Keep the permissions of the file being replaced; a new file gets the usual 0666 & ~umask.
  struct stat st {};
  mode_t mode;
  if (::stat(FPath.c_str(), &st) == 0) {
    // A folder at the target's path fails here before anything is written, and Fail removes the
    // temporary file.
    if (S_ISDIR(st.st_mode)) return Fail("Cannot write", EISDIR, error);
    mode = st.st_mode & 07777;
  } else {
    // umask can only be read by setting it, so it is set to 0 and put straight back.
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  if (::fchmod(FFd, mode) != 0) return Fail("Cannot set the permissions of", errno, error);
  return true;
}

bool TAtomicFile::Write(const void* data, size_t size)
{
  // After the first failure every later Write is refused, so a caller may write all its pieces and
  // check once at Commit. FWriteErrno keeps the first reason.
  if (FFd < 0 || FFailed) return false;
  if (!WriteAll(FFd, static_cast<const char*>(data), size)) {
    FWriteErrno = errno;
    FFailed = true;
  }
  return !FFailed;
}

bool TAtomicFile::Close(std::string* error)
{
  if (FFd < 0) {
    SetError(error, "Cannot write \"" + FPath.string() + "\"");
    return false;
  }
  if (FFailed) return Fail("Cannot write", FWriteErrno, error);
  // The data is flushed before close and before the rename, so the new name never points at data
  // that is still only cached.
  if (::fsync(FFd) != 0) return Fail("Cannot flush", errno, error);
  const int fd = FFd;
  // FFd is cleared first, so a failing close that goes through Fail and Abort does not close the
  // descriptor twice.
  FFd = -1;
  if (::close(fd) != 0) return Fail("Cannot write", errno, error);
  return true;
}

void TAtomicFile::SyncFolder() const
{
  // Makes the new name itself durable.
  int dirfd = ::open(FFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirfd >= 0) {
    ::fsync(dirfd);
    ::close(dirfd);
  }
}

bool TAtomicFile::Commit(std::string* error)
{
  if (!Close(error)) return false;
  // rename replaces the target in one step: readers see either the old file or the complete new
  // one. Afterwards the temporary name is gone, so it is cleared.
  if (::rename(FTempName.c_str(), FPath.c_str()) != 0) return Fail("Cannot replace", errno, error);
  FTempName.clear();
  SyncFolder();
  return true;
}

bool TAtomicFile::Claim(const fs::path& name, bool& free, std::string* error)
{
  // A second name for the complete file, refused by the system when the name is taken.
  free = ::link(FTempName.c_str(), name.c_str()) == 0;
  if (free) {
    ::unlink(FTempName.c_str());
    FTempName.clear();
    return true;
  }
  // A taken name is not an error. free stays false, and the true result tells CommitAsNew to try
  // the next name.
  if (errno == EEXIST) return true;
  // Only errors meaning that hard links are unavailable fall through to the second way; any other
  // link error ends the commit.
  if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK) return Fail("Cannot write", errno, error);
  // A file system without links: the name is created exclusively, then the file renamed over it.
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno == EEXIST ? true : Fail("Cannot write", errno, error);
  ::close(fd);
  if (::rename(FTempName.c_str(), name.c_str()) != 0) {
    const int err = errno;
    ::unlink(name.c_str());
    return Fail("Cannot write", err, error);
  }
  FTempName.clear();
  free = true;
  return true;
}

bool TAtomicFile::CommitAsNew(const std::function<fs::path(int)>& nameAt, fs::path& taken, std::string* error)
{
  taken.clear();
  if (!Close(error)) return false;
  // Names are asked for in turn until one is claimed. For example, a nameAt that gives "f.asc" for
  // 0 and an empty path for 1 tries only "f.asc"; when that name exists, the commit fails with
  // EEXIST.
  for (int i = 0;; ++i) {
    const fs::path name = nameAt(i);
    if (name.empty()) break;
    bool free = false;
    if (!Claim(name, free, error)) return false;
    if (!free) continue;
    taken = name;
    SyncFolder();
    return true;
  }
  return Fail("Cannot write", EEXIST, error);
}

TFolderLock::~TFolderLock()
{
  if (FFd >= 0) ::close(FFd);
}

bool TFolderLock::Lock(const fs::path& folder, int seconds, std::string* error)
{
  // The descriptor stays open because a flock lock belongs to the open file, so the lock lasts
  // until the destructor closes it.
  if (FFd < 0) FFd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (FFd < 0) return true;
  // The loop polls every 50 ms. With 60 seconds it tries at waited = 0, 50, ..., 60000, which is
  // 1201 tries, before giving up.
  for (int waited = 0;; waited += 50) {
    if (::flock(FFd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return true;
    if (waited >= seconds * 1000) break;
    ::usleep(50 * 1000);
  }
  SetError(error, ErrnoText("Cannot lock", folder, EWOULDBLOCK) + " (another program merges into its files)");
  return false;
}

bool AppendFileBytes(const fs::path& path, const std::string& bytes, std::string* error)
{
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) {
    SetError(error, ErrnoText("Cannot open", path, errno));
    return false;
  }
  struct stat before {};
  const bool sized = ::fstat(fd, &before) == 0;
  bool ok = WriteAll(fd, bytes.data(), bytes.size());
  // errno is saved at once, before fstat and close can change it.
  int err = errno;
  // Half a line would join the next one: the part that went in is taken back, unless someone else
  // has written after it since.
  struct stat after {};
  // Only a write that grew the file by less than the whole append is cut back. For example, with
  // 100 bytes before, 50 to append and 130 after, the file is truncated to 100.
  if (!ok && sized && ::fstat(fd, &after) == 0 && after.st_size > before.st_size &&
      after.st_size < before.st_size + static_cast<off_t>(bytes.size()))
    if (::ftruncate(fd, before.st_size) != 0) {
      // The torn part stays: the error said is the write's.
    }
  // A close error counts only when the write succeeded, so the write's own reason is the one
  // reported.
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) SetError(error, ErrnoText("Cannot write", path, err));
  return ok;
}

std::string ErrorReason(const std::string& error)
{
  const size_t at = error.rfind("\": ");
  return at == std::string::npos ? error : error.substr(at + 3);
}

bool FileExists(const fs::path& path)
{
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool DirectoryExists(const fs::path& path)
{
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool ForceDirectories(const fs::path& path, std::string* error)
{
  if (path.empty()) {
    SetError(error, "Cannot create a folder with no name");
    return false;
  }
  std::error_code ec;
  // Success is judged by whether a folder exists afterwards, so a folder that already existed also
  // gives true.
  fs::create_directories(path, ec);
  if (DirectoryExists(path)) return true;
  SetError(error, "Cannot create the folder \"" + path.string() + "\": " +
                      (ec ? ec.message() : std::string("a file has that name")));
  return false;
}

bool DeleteFileIfExists(const fs::path& path)
{
  std::error_code ec;
  // A missing file sets no error code, so this returns true.
  fs::remove(path, ec);
  return !ec;
}

bool RenameFile(const fs::path& from, const fs::path& to, std::string* error)
{
  std::error_code ec;
  fs::rename(from, to, ec);
  if (!ec) return true;
  SetError(error, "Cannot rename \"" + from.string() + "\" to \"" + to.string() + "\": " + ec.message());
  return false;
}

bool CopyFileAtomically(const fs::path& from, const fs::path& to, std::string* error)
{
  std::string bytes;
  if (!ReadFileBytes(from, bytes, error)) return false;
  return WriteFileAtomically(to, bytes, error);
}

long long FileSize(const fs::path& path)
{
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return -1;
  auto size = fs::file_size(path, ec);
  return ec ? -1 : static_cast<long long>(size);
}

bool IsFolderWritable(const fs::path& folder)
{
  if (!DirectoryExists(folder)) return false;
  std::string pattern = (folder / ".zelt-write-test.XXXXXX").string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = ::mkstemp(name.data());
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(name.data());
  return true;
}

bool MatchesFileMask(const std::string& name, const std::string& pattern)
{
  // Iterative match with one back-tracking point: linear in practice, never recursive.
  size_t n = 0, p = 0, starP = std::string::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || Lower(pattern[p]) == Lower(name[n]))) {
      ++n;
      ++p;
    } else if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (starP != std::string::npos) {
      // On a mismatch after a '*', the star takes one more byte of the name. For "a*c" against
      // "abbc", the star takes "b", then "bb", and then "c" matches the last byte.
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::vector<fs::path> ListFiles(const fs::path& folder, const std::string& pattern)
{
  std::vector<fs::path> result;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  // An error at the start or during iteration ends the list with what was found so far.
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code typeError;
    if (!it->is_regular_file(typeError)) continue;
    if (MatchesFileMask(it->path().filename().string(), pattern)) result.push_back(it->path());
  }
  std::sort(result.begin(), result.end());
  return result;
}

std::string ExtractFileName(const std::string& path)
{
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ExtractFileDir(const std::string& path)
{
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return std::string();
  // A file at the root keeps "/" as its folder instead of an empty string.
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string ExtractFileExt(const std::string& path)
{
  std::string name = ExtractFileName(path);
  size_t dot = name.find_last_of('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::string ChangeFileExt(const std::string& path, const std::string& ext)
{
  size_t slash = path.find_last_of('/');
  size_t dot = path.find_last_of('.');
  // A dot inside a folder name is not an extension: "a.b/c" with ".q5" gives "a.b/c.q5".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + ext;
  return path.substr(0, dot) + ext;
}

std::string IncludeTrailingSlash(const std::string& folder)
{
  // An empty folder becomes "/".
  if (!folder.empty() && folder.back() == '/') return folder;
  return folder + "/";
}
