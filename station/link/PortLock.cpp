/*
 * Reads the lock files that programs leave for a serial device, to tell which running process
 * holds it and to clear the ones left by ended processes. ForEachLockFile builds the lock file
 * name, tries it in each lock folder, and parses each readable regular file with ReadLockFile. It
 * skips the lock that carries this process's own id and stops as soon as the visitor returns
 * false. FindPortLockHolder stops at the first lock whose process runs; RemoveStalePortLocks
 * visits them all.
 */
#include "station/link/PortLock.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The folders programs put their lock files in (those QSerialPort tries, in its order).
QStringList LockFolders()
{
    return {"/var/lock", "/etc/locks", "/var/spool/locks", "/var/spool/uucp", "/tmp", "/var/tmp",
            "/var/lock/lockdev", "/run/lock", QStandardPaths::writableLocation(QStandardPaths::TempLocation)};
}

// Signal 0 only tests that the process exists; EPERM means it exists under another user. Ids of 0
// or below are refused before kill, which would otherwise address process groups.
bool ProcessRuns(int64_t pid)
{
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

// A lock file as read: its process (0 when it cannot be told), its program, and the file itself.
struct TLockFile {
    int64_t Pid = 0;
    std::string Program;
    dev_t Device = 0;
    ino_t Inode = 0;
};

bool ReadLockFile(const std::string& path, TLockFile& lock)
{
    // O_NOFOLLOW refuses a symbolic link and O_NONBLOCK keeps a FIFO from blocking the open; the
    // regular-file test below then rejects anything but a plain file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat info {};
    char buffer[256];
    // Only the first 256 bytes are read; a file that is not regular gives -1 and counts as
    // unreadable.
    ssize_t size = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? ::read(fd, buffer, sizeof buffer) : -1;
    ::close(fd);
    if (size < 0) return false;
    lock.Device = info.st_dev;
    lock.Inode = info.st_ino;
    const std::string text(buffer, size_t(size));
    const size_t lineEnd = text.find('\n');
    const std::string first = text.substr(0, lineEnd);
    const size_t digits = first.find_first_not_of(' ');
    // Text form: the first line, leading spaces skipped, must be all digits. "
    // 1234\nminicom\n" gives Pid 1234 and Program "minicom".
    if (digits != std::string::npos && first.find_first_not_of("0123456789", digits) == std::string::npos) {
        // At most 18 digits are taken, so stoll cannot overflow int64.
        lock.Pid = std::stoll("0" + first.substr(digits).substr(0, 18));
        if (lineEnd != std::string::npos) {
            const std::string program = text.substr(lineEnd + 1, text.find('\n', lineEnd + 1) - lineEnd - 1);
            // With no '/' rfind gives npos, and npos + 1 wraps to 0, so the whole line is kept; a
            // path keeps only its last part.
            lock.Program = program.substr(program.rfind('/') + 1);
        }
    } else if (size == 4) {
        int32_t pid = 0;
        std::memcpy(&pid, buffer, sizeof pid);
        lock.Pid = pid;
    }
    return true;
}

template <typename Visit>
void ForEachLockFile(const std::string& devicePath, Visit visit)
{
    const QString fileName = QString::fromStdString(PortLockFileName(devicePath));
    for (const QString& folder : LockFolders()) {
        // The temporary folder's location may be empty and is then skipped.
        if (folder.isEmpty()) continue;
        const std::string path = QDir(folder).filePath(fileName).toStdString();
        TLockFile lock;
        // This process's own lock is not reported, so a port it holds is never refused to itself.
        if (ReadLockFile(path, lock) && lock.Pid != QCoreApplication::applicationPid() && !visit(path, lock)) return;
    }
}

}  // namespace

std::string PortLockFileName(const std::string& devicePath)
{
    std::string name = devicePath.rfind("/dev/", 0) == 0 ? devicePath.substr(5) : devicePath;
    for (char& c : name)
        if (c == '/') c = '_';
    return "LCK.." + name;
}

TPortLockHolder FindPortLockHolder(const std::string& devicePath)
{
    TPortLockHolder holder;
    ForEachLockFile(devicePath, [&holder](const std::string&, const TLockFile& lock) {
        // A lock whose process is gone, or whose Pid could not be read, does not hold the port;
        // the search goes on.
        if (!ProcessRuns(lock.Pid)) return true;
        holder = {lock.Pid, lock.Program};
        return false;
    });
    return holder;
}

void RemoveStalePortLocks(const std::string& devicePath)
{
    ForEachLockFile(devicePath, [](const std::string& path, const TLockFile& lock) {
        // A Pid of 0 means the owner could not be read, so the file is left.
        if (lock.Pid <= 0 || ProcessRuns(lock.Pid)) return true;
        // Only the file that was read: another program may have taken the stale lock's place meanwhile.
        struct stat info {};
        if (::lstat(path.c_str(), &info) == 0 && info.st_dev == lock.Device && info.st_ino == lock.Inode)
            ::unlink(path.c_str());
        return true;
    });
}
