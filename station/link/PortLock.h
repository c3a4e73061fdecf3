#pragma once
// Who holds a serial port. Programs lock a device the UUCP way before opening it: a lock file
// "LCK..<name>" (the device path without "/dev/", each '/' made '_') in one of the usual lock folders,
// holding the locking process's id: as ten right-aligned digits and a newline (terminal and modem
// programs), followed by the program's name and host on lines of their own (Qt's programs, this one),
// or as four binary bytes (old programs). A lock whose process runs keeps every other program off the
// port, whatever program wrote it; only one whose process is gone is taken over.
#include <cstdint>
#include <string>

struct TPortLockHolder {
    int64_t Pid = 0;          // 0: no running process holds the port
    std::string Program;      // file name of the holding program when its lock file gives it
};

// The running process (other than this one) that holds the lock of a device, if any.
TPortLockHolder FindPortLockHolder(const std::string& devicePath);
// Removes the device's lock files whose process is gone, so that the next lock takes their place. A
// lock whose process runs, or whose process cannot be read from it, is left as it is.
void RemoveStalePortLocks(const std::string& devicePath);
// Lock file name of a device ("/dev/ttyS0" -> "LCK..ttyS0", "/dev/pts/3" -> "LCK..pts_3").
std::string PortLockFileName(const std::string& devicePath);
