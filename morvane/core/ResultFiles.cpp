#include "morvane/core/ResultFiles.h"

#include "morvane/core/FortranIO.h"
#include "morvane/core/Tables.h"

#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace morvane {

std::string BuildHeader(const InstrumentDesc &inst, const std::vector<int> &selected, int ncomb, bool vapour) {
  std::string h = "Year Month Day Hour Min Sec Julian Mass Temp Cloud ";
  for (int w : selected)
    h += " Ta" + inst.Label(w);
  for (int w : selected)
    h += " TT" + inst.Label(w);
  auto digit = [](int c) {
    std::string s;
    AppendI(s, c, 1);
    return s;
  };
  for (int c = 1; c <= ncomb; ++c)
    h += " Beta" + digit(c) + " Alpha" + digit(c) + " SD" + digit(c) + " R";
  for (int c = 1; c <= ncomb; ++c)
    h += " BetaT" + digit(c) + " AlphaT" + digit(c) + " SDT";
  if (vapour)
    h += " RT Vapor VaporT";
  h.resize(kHeaderLength, ' ');
  return h;
}

void AppendResultRow(std::string &out, const ResultRow &r, const double *values, int count, bool screened) {
  if (screened)
    AppendX(out, 1);
  AppendI(out, r.year, 5);
  for (long v : {r.month, r.day, r.hour, r.minute}) {
    AppendX(out, 1);
    AppendI(out, v, 3);
  }
  AppendX(out, 1);
  AppendF(out, r.second, 6, 3);
  AppendX(out, 1);
  AppendF(out, r.n, 12, 5);
  AppendX(out, 1);
  AppendF(out, r.mass, 11, 5);
  AppendX(out, 1);
  // A record without the instrument's temperature shows none: no number stands for it.
  if (std::isnan(r.temperature))
    out += "    NaN";
  else
    AppendF(out, r.temperature, 7, 2);
  AppendX(out, 1);
  AppendI(out, r.cloud, 2);
  // The value columns go through a small buffer, one append per batch.
  char batch[16 * 15];
  char *p = batch;
  for (int i = 0; i < count; ++i) {
    if (p + 15 > batch + sizeof batch) {
      out.append(batch, static_cast<size_t>(p - batch));
      p = batch;
    }
    *p++ = ' ';
    if (char *end = PutE(p, values[i], 14, 6)) {
      p = end;
    } else {
      out.append(batch, static_cast<size_t>(p - batch));
      p = batch;
      AppendE(out, values[i], 14, 6);
    }
  }
  out.append(batch, static_cast<size_t>(p - batch));
}

std::string ScreenedName(const std::string &output) {
  const std::string name = TrimRight(output);
  const size_t slash = name.find_last_of('/');
  const size_t base = slash == std::string::npos ? 0 : slash + 1;
  std::string result;
  if (name.size() >= base + 5 && name[name.size() - 4] == '.' && name.find('.', name.size() - 3) == std::string::npos)
    result = name.substr(0, name.size() - 3) + "ta2";
  if (result.empty() || result == name)
    result = name + ".ta2";
  return result;
}

namespace {

// Writes all of text to fd: 0, or the errno of the failure.
int WriteAll(int fd, const std::string &text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return errno;
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

} // namespace

// The chunks go to the file from a thread of their own, one at a time: their copy into the system's
// cache and the start of their write to disk overlap the making of the next chunk, and little is left
// for the final sync.
class AtomicFile::Writer {
public:
  explicit Writer(int fd) : fd_(fd), thread_([this] { Loop(); }) {}
  ~Writer() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  // Takes the text to write (text is left empty) once the chunk before is written: 0, or the errno
  // of an earlier write that failed.
  int Take(std::string &text) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !busy_; });
    if (error_)
      return error_;
    pending_.swap(text);
    text.clear();
    busy_ = true;
    changed_.notify_all();
    return 0;
  }
  // Waits for the chunk taken last to be written: 0, or the errno of a write that failed.
  int Drain() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !busy_; });
    return error_;
  }

private:
  void Loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return busy_ || stop_; });
      if (!busy_)
        return;
      lock.unlock();
      const int err = WriteAll(fd_, pending_);
      if (err == 0) {
        ::sync_file_range(fd_, offset_, static_cast<off_t>(pending_.size()), SYNC_FILE_RANGE_WRITE);
        offset_ += static_cast<off_t>(pending_.size());
      }
      lock.lock();
      error_ = error_ ? error_ : err;
      busy_ = false;
      changed_.notify_all();
    }
  }
  const int fd_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string pending_;
  off_t offset_ = 0;
  bool busy_ = false, stop_ = false;
  int error_ = 0;
  std::thread thread_; // last: it starts once the rest is set
};

AtomicFile::AtomicFile(const std::string &path) : path_(path) {
  namespace fs = std::filesystem;
  const fs::path target(path);
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  temp_ = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
  fd_ = mkstemp(temp_.data());
  if (fd_ < 0)
    throw Fail(errno);
  buffer.reserve(kChunk + 4096);
}

AtomicFile::~AtomicFile() {
  writer_.reset();
  if (fd_ >= 0) {
    ::close(fd_);
    ::unlink(temp_.c_str());
  }
}

Failure AtomicFile::Fail(int err) const {
  return Failure(FailureKind::Output, "No se puede escribir " + path_ + ": " + std::strerror(err));
}

void AtomicFile::Flush() {
  if (!writer_)
    writer_ = std::make_unique<Writer>(fd_);
  if (const int err = writer_->Take(buffer))
    throw Fail(err);
}

void AtomicFile::Commit() {
  if (writer_) {
    const int err = writer_->Drain();
    writer_.reset();
    if (err)
      throw Fail(err);
  }
  if (const int err = WriteAll(fd_, buffer))
    throw Fail(err);
  buffer.clear();
  // Result files are plain user files: the usual permissions, not mkstemp's private ones.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd_, 0666 & ~mask);
  const int synced = ::fsync(fd_);
  const int err = errno;
  const int closed = ::close(fd_);
  fd_ = -1;
  if (synced != 0 || closed != 0 || std::rename(temp_.c_str(), path_.c_str()) != 0) {
    const int why = synced != 0 ? err : errno;
    ::unlink(temp_.c_str());
    throw Fail(why);
  }
}

void WriteFileAtomically(const std::string &path, const std::string &content) {
  AtomicFile file(path);
  file.buffer = content;
  file.Commit();
}

} // namespace morvane
