#pragma once
// File and folder helpers on std::filesystem. Text and file contents are bytes (std::string).
// None of these throw: failures come back by result, with a readable reason where one is asked for.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// Reads a whole file. False (and `bytes` emptied) when it cannot be opened or read.
bool ReadFileBytes(const std::filesystem::path& path, std::string& bytes, std::string* error = nullptr);

// Writes `bytes` to a temporary file in the target's folder, flushes it to disk and renames it over
// the target. On any failure the target is left as it was, the temporary file is removed and false
// is returned with the reason in `error`. An existing target keeps its permission bits.
bool WriteFileAtomically(const std::filesystem::path& path, const std::string& bytes, std::string* error = nullptr);
bool WriteFileAtomically(const std::filesystem::path& path, const void* data, size_t size, std::string* error = nullptr);

// A file written through a temporary file in the target's folder and renamed over the target by Commit
// (flushed to disk first), so that it can be written piece by piece and never left half-written: a
// failure, or destruction without Commit, removes the temporary file and leaves the target as it was.
class TAtomicFile {
public:
  TAtomicFile() = default;
  TAtomicFile(const TAtomicFile&) = delete;
  TAtomicFile& operator=(const TAtomicFile&) = delete;
  ~TAtomicFile();
  bool Open(const std::filesystem::path& path, std::string* error = nullptr);
  // False once a write failed; Commit then reports it.
  bool Write(const void* data, size_t size);
  bool Commit(std::string* error = nullptr);
  // Commits under the first of nameAt(0), nameAt(1), ... that no file holds (an empty name ends the
  // list), never replacing a file: the name is claimed by the system in one step, so that two programs
  // committing at once get two names. The name taken is `taken`; false when none was free or the
  // commit failed, the temporary file removed.
  bool CommitAsNew(const std::function<std::filesystem::path(int)>& nameAt, std::filesystem::path& taken,
                   std::string* error = nullptr);

private:
  bool Close(std::string* error);
  bool Claim(const std::filesystem::path& name, bool& free, std::string* error);
  void SyncFolder() const;
  void Abort();
  bool Fail(const std::string& what, int err, std::string* error);
  std::filesystem::path FPath, FFolder;
  std::string FTempName;
  int FFd = -1;
  bool FFailed = false;
  int FWriteErrno = 0;
};

// An exclusive lock on a folder, for the programs that read, merge and write back files in it: one
// at a time. Released by the destructor (or when the program ends, however it ends).
class TFolderLock {
public:
  TFolderLock() = default;
  TFolderLock(const TFolderLock&) = delete;
  TFolderLock& operator=(const TFolderLock&) = delete;
  ~TFolderLock();
  // Waits for the lock at most `seconds`; false with the reason when another holder kept it that long.
  // A folder that cannot be locked at all (missing, unreadable, on a file system without locks) is not
  // waited on: true, and what is written there says for itself whether it could be.
  bool Lock(const std::filesystem::path& folder, int seconds, std::string* error = nullptr);

private:
  int FFd = -1;
};

// Appends bytes at the end of a file (created when missing). For logs, where a torn tail is acceptable;
// a write that fails part-way (a full disk, a file-size limit) leaves the file as it was.
bool AppendFileBytes(const std::filesystem::path& path, const std::string& bytes, std::string* error = nullptr);

// The system's words that end an error of these helpers ("File too large" of `Cannot write "f": File
// too large`), or the error itself when it has none.
std::string ErrorReason(const std::string& error);

bool FileExists(const std::filesystem::path& path);       // a regular file (or a link to one)
bool DirectoryExists(const std::filesystem::path& path);  // a folder (or a link to one)
// Creates the folder and its parents; true when it exists afterwards.
bool ForceDirectories(const std::filesystem::path& path, std::string* error = nullptr);
bool DeleteFileIfExists(const std::filesystem::path& path);
// Renames (replacing an existing target); false on failure.
bool RenameFile(const std::filesystem::path& from, const std::filesystem::path& to, std::string* error = nullptr);
// Copies a file atomically (the copy is written as WriteFileAtomically does).
bool CopyFileAtomically(const std::filesystem::path& from, const std::filesystem::path& to, std::string* error = nullptr);
// Size of a regular file, -1 when it cannot be read.
long long FileSize(const std::filesystem::path& path);
// True when a file can be created in the folder (tries it; nothing is left behind).
bool IsFolderWritable(const std::filesystem::path& folder);

// Regular files of `folder` whose name matches the pattern ('*' and '?' wildcards, without case, as
// the station's file masks are typed). Sorted by name. Empty when the folder cannot be read.
std::vector<std::filesystem::path> ListFiles(const std::filesystem::path& folder, const std::string& pattern = "*");
// Wildcard match of a file name, without case ('*' any run, '?' one byte).
bool MatchesFileMask(const std::string& name, const std::string& pattern);

// Name helpers on byte strings, for callers that keep names as std::string.
std::string ExtractFileName(const std::string& path);   // "a/b.q5" -> "b.q5"
std::string ExtractFileDir(const std::string& path);    // "a/b.q5" -> "a" ("" when there is no folder)
std::string ExtractFileExt(const std::string& path);    // "a/b.q5" -> ".q5" ("" when none)
std::string ChangeFileExt(const std::string& path, const std::string& ext);  // ext with its dot
std::string IncludeTrailingSlash(const std::string& folder);

// Turns a path into/out of the byte string the data model keeps (no conversion: Linux names are bytes).
inline std::string PathToBytes(const std::filesystem::path& p) { return p.string(); }
inline std::filesystem::path BytesToPath(const std::string& s) { return std::filesystem::path(s); }
