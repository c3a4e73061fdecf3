#include "station/link/ComPort.h"

#include "station/link/LinkText.h"
#include "station/link/PortLock.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSerialPort>
#include <QSerialPortInfo>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <pthread.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

// Counts the port's own event handlers that run, so that a handler may end the link safely.
struct EventScope {
    explicit EventScope(int& depth) : Depth(depth) { ++Depth; }
    ~EventScope() { --Depth; }
    int& Depth;
};

// The lines this process holds in exclusive mode, read by a signal's handler: only whole descriptors
// are stored, -1 for a free place.
constexpr int kExclusiveLines = 16;
volatile sig_atomic_t gExclusiveLines[kExclusiveLines] = {-1, -1, -1, -1, -1, -1, -1, -1,
                                                          -1, -1, -1, -1, -1, -1, -1, -1};

// A stop signal with the system's action (the program keeps no handler of its own: a run with a screen)
// still gives the lines back before it ends the program as that action does; so does an exit.
void EndGivingLinesBack(int signal)
{
    ReleaseExclusiveLines();
    ::raise(signal);  // the handler was reset as it was called: the system's action, once it returns
}

void GiveLinesBackOnStopSignals()
{
    static const bool releasedAtExit = std::atexit([] { ReleaseExclusiveLines(); }) == 0;
    (void)releasedAtExit;
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) ||
            current.sa_handler != SIG_DFL)
            continue;
        struct sigaction action {};
        action.sa_handler = &EndGivingLinesBack;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND;
        ::sigaction(signal, &action, nullptr);
    }
}

void HoldExclusive(int fd)
{
    GiveLinesBackOnStopSignals();
    for (volatile sig_atomic_t& place : gExclusiveLines)
        if (place < 0) {
            place = fd;
            return;
        }
}

void LetGoExclusive(int fd)
{
    for (volatile sig_atomic_t& place : gExclusiveLines)
        if (place == fd) place = -1;
}

}  // namespace

void ReleaseExclusiveLines() noexcept
{
    const int savedErrno = errno;
    for (volatile sig_atomic_t& place : gExclusiveLines)
        if (const int fd = place; fd >= 0) ::ioctl(fd, TIOCNXCL);
    errno = savedErrno;
}

TComPort::TComPort(QObject* owner) : QObject(owner), Serial(new QSerialPort(this))
{
    QObject::connect(Serial, &QSerialPort::readyRead, this, [this] { DataArrived(); });
    QObject::connect(Serial, &QSerialPort::errorOccurred, this,
                     [this](QSerialPort::SerialPortError e) { DeviceError(int(e)); });
}

TComPort::~TComPort()
{
    OnRxBuf = nullptr;
    OnRxChar = nullptr;
    OnAfterOpen = nullptr;
    OnAfterClose = nullptr;
    CloseLine();
}

void TComPort::Destroy(TComPort* port)
{
    if (!port) return;
    if (port->EventDepth > 0) {
        // The running handler keeps its closure; nothing more is reported from this port.
        port->Dead = true;
        port->setParent(nullptr);
        port->deleteLater();
    } else {
        delete port;
    }
}

std::string TComPort::DevicePath(const std::string& portName)
{
    const std::string upper = linktext::Upper(portName);
    if (upper.size() > 3 && upper.compare(0, 3, "COM") == 0) {
        const int n = linktext::ToIntDef(upper.substr(3), 0);
        if (n > 0) return "/dev/ttyS" + std::to_string(n - 1);
    }
    if (portName.find('/') != std::string::npos) return portName;
    return "/dev/" + portName;
}

std::string TComPort::ResolvedDevicePath(const std::string& portName)
{
    const std::string path = DevicePath(portName);
    std::error_code ec;
    const std::filesystem::path device = std::filesystem::canonical(path, ec);
    return ec ? path : device.string();  // a device that is not there fails to open under its own name
}

void TComPort::EndUpdate()
{
    if (UpdateDepth > 0) --UpdateDepth;
    if (UpdateDepth == 0 && Serial->isOpen()) ApplySettings();
}

void TComPort::ApplySettings()
{
    if (!Serial->setBaudRate(BaudRate))
        throw EComPort("Unable to set the baud rate " + std::to_string(BaudRate) + " on " + Port);
    Serial->setDataBits(QSerialPort::DataBits(std::clamp(DataBits, 5, 8)));
    Serial->setStopBits(StopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop);
    static const QSerialPort::Parity parities[] = {QSerialPort::NoParity, QSerialPort::OddParity,
                                                   QSerialPort::EvenParity, QSerialPort::MarkParity,
                                                   QSerialPort::SpaceParity};
    Serial->setParity(parities[int(Parity.Bits)]);
    if (FlowControl.OutCTSFlow)
        Serial->setFlowControl(QSerialPort::HardwareControl);
    else if (FlowControl.XonXoffIn || FlowControl.XonXoffOut)
        Serial->setFlowControl(QSerialPort::SoftwareControl);
    else
        Serial->setFlowControl(QSerialPort::NoFlowControl);
    // A pseudo-terminal has no modem lines: these requests may fail and are ignored.
    if (!FlowControl.OutCTSFlow) SetRTS(FlowControl.ControlRTS);
    SetDTR(FlowControl.ControlDTR);
    ApplyParityCheck();
}

void TComPort::ApplyParityCheck()
{
    // Checked only where there is a parity bit to check; without one the line stays fully raw.
    const bool check = Parity.Check && Parity.Bits != TParityBits::None;
    termios tio{};
    const int fd = int(Serial->handle());
    Marking = false;
    if (fd < 0 || tcgetattr(fd, &tio) != 0) return;
    if (check) {
        tio.c_iflag |= INPCK | PARMRK;
        tio.c_iflag &= ~(IGNPAR | ISTRIP);
    } else {
        tio.c_iflag &= ~(INPCK | PARMRK);
    }
    if (tcsetattr(fd, TCSANOW, &tio) != 0) return;
    Marking = check;
    Marks.Replace = Parity.Replace;
    Marks.ReplaceChar = Parity.ReplaceChar;
}

std::string TComPort::Input(const char* data, size_t count)
{
    return Marking ? Marks.Decode(data, count) : std::string(data, count);
}

std::string TParityMarks::Decode(const char* data, size_t count)
{
    std::string in = Pending;
    Pending.clear();
    in.append(data, count);
    std::string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        const char c = in[i];
        if (c != '\xFF') {
            out += c;
        } else if (i + 1 >= in.size() || (in[i + 1] == '\0' && i + 2 >= in.size())) {
            Pending = in.substr(i);  // the rest of the mark comes with the next read
            break;
        } else if (in[i + 1] == '\xFF') {
            out += c;
            ++i;
        } else if (in[i + 1] == '\0') {
            out += Replace ? ReplaceChar : in[i + 2];
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

std::string TComPort::HeldText(const TPortLockHolder& holder)
{
    const std::string self = QFileInfo(QCoreApplication::applicationFilePath()).fileName().toStdString();
    const bool station = holder.Program == self;
    // A second run of the station will not let go for this one; another program may.
    if (station) HeldBy = holder.Pid;
    const std::string who = station                  ? "another station program"
                            : holder.Program.empty() ? "another program"
                                                     : holder.Program;
    return "Port " + Port + " is in use by " + who + " (process " + std::to_string(holder.Pid) + ")";
}

std::string TComPort::RefusalText(const std::string& device, const std::string& reason, bool busy)
{
    if (const TPortLockHolder holder = FindPortLockHolder(device); holder.Pid) return HeldText(holder);
    if (!busy) return "Unable to open port " + Port + ": " + reason;
    return "Unable to open port " + Port + ": " + reason +
           ", and no running program holds its lock: a program that ended without closing it left the line "
           "reserved for itself. Reconnecting the device, or restarting the program that offers the line, frees it "
           "(so does a run as root)";
}

void TComPort::Open()
{
    if (Serial->isOpen()) return;
    if (Port.empty()) throw EComPort("No port name given");
    // The lock is named after the device, and the line is this process's alone while it is open: no
    // other program reads a byte of the instrument's answers meant for this one.
    const std::string device = ResolvedDevicePath(Port);
    Serial->setPortName(QString::fromStdString(device));
    Marks.Reset();
    HeldBy = 0;
    // A lock whose program runs is that program's line, whatever the lock's format: QSerialPort would
    // take a lock it cannot read, or one of a program it cannot see, for a stale one and delete it.
    if (const TPortLockHolder holder = FindPortLockHolder(device); holder.Pid) throw EComPort(HeldText(holder));
    ClaimLine(device);
    RemoveStalePortLocks(device);
    // QSerialPort puts the line in exclusive mode (TIOCEXCL) as it opens it: no other program may open
    // it then, not even one that takes no lock, unless it runs as root. The mode is given back when the
    // line closes, whatever closes it (see ReleaseExclusiveLines); the stop signals wait meanwhile.
    sigset_t stops, previous;
    sigemptyset(&stops);
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) sigaddset(&stops, signal);
    pthread_sigmask(SIG_BLOCK, &stops, &previous);
    const bool opened = Serial->open(QIODevice::ReadWrite);
    if (opened) HoldExclusive(int(Serial->handle()));
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (!opened) {
        ReleaseLine();
        throw EComPort(RefusalText(device, Serial->errorString().toStdString(), false));
    }
    try {
        ApplySettings();
    } catch (...) {
        CloseLine();
        throw;
    }
    Serial->clearError();
    EventScope scope(EventDepth);
    if (OnAfterOpen && !Dead) OnAfterOpen();
}

void TComPort::ClaimLine(const std::string& device)
{
    // Opened without waiting (no carrier needed) and without becoming the controlling terminal.
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        throw EComPort(RefusalText(device, std::strerror(error), error == EBUSY));
    }
    // What waited on the line before it was opened is nobody's answer (the unread end of a killed run's
    // session, when the far end of a pseudo-terminal stayed open). Dropped at once: an instrument that
    // speaks when the line opens does so after this, and the line stays open from here on.
    ::tcflush(fd, TCIFLUSH);
    // Held until the port closes or the process ends, whatever way it ends.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        const TPortLockHolder holder = FindPortLockHolder(device);
        throw EComPort(holder.Pid ? HeldText(holder)
                                  : "Port " + Port + " is in use by another program (it holds the line's lock)");
    }
    Claim = fd;
}

void TComPort::ReleaseLine()
{
    if (Claim >= 0) ::close(Claim);
    Claim = -1;
}

void TComPort::CloseLine()
{
    if (Serial->isOpen()) {
        const int fd = int(Serial->handle());
        // Given back before the close: a line whose far end stays open (a pseudo-terminal) would keep
        // the mode after it, and then only root could open it.
        ::ioctl(fd, TIOCNXCL);
        LetGoExclusive(fd);
        Serial->close();
    }
    ReleaseLine();
}

void TComPort::Close()
{
    const bool wasOpen = Serial->isOpen();
    CloseLine();
    if (!wasOpen) return;
    EventScope scope(EventDepth);
    if (OnAfterClose && !Dead) OnAfterClose();
}

bool TComPort::Connected() const { return Serial->isOpen(); }

int TComPort::Write(const char* data, int count)
{
    if (!Serial->isOpen() || count <= 0) return 0;
    const qint64 n = Serial->write(data, count);
    // Out at once, so that the time-outs that follow a command count from the moment it left.
    Serial->flush();
    return n < 0 ? 0 : int(n);
}

int TComPort::Read(char* data, int count)
{
    if (!Serial->isOpen() || count <= 0) return 0;
    const qint64 n = Serial->read(data, count);
    if (n <= 0) return 0;
    // Decoding only shortens the bytes: they fit where they were read.
    const std::string in = Input(data, size_t(n));
    std::copy(in.begin(), in.end(), data);
    return int(in.size());
}

void TComPort::ClearBuffer(bool input, bool output)
{
    if (!Serial->isOpen()) return;
    if (input && output)
        Serial->clear(QSerialPort::AllDirections);
    else if (input)
        Serial->clear(QSerialPort::Input);
    else if (output)
        Serial->clear(QSerialPort::Output);
    if (input) Marks.Reset();
    Serial->clearError();
}

void TComPort::AbortAllAsync()
{
    // Nothing runs in the background: reception is event-driven on this thread.
}

void TComPort::SetBreak(bool on)
{
    if (Serial->isOpen() && Serial->isBreakEnabled() != on) Serial->setBreakEnabled(on);
    Serial->clearError();
}

void TComPort::SetDTR(bool on)
{
    if (Serial->isOpen()) Serial->setDataTerminalReady(on);
    Serial->clearError();
}

void TComPort::SetRTS(bool on)
{
    if (Serial->isOpen() && Serial->flowControl() != QSerialPort::HardwareControl)
        Serial->setRequestToSend(on);
    Serial->clearError();
}

void TComPort::DataArrived()
{
    if (Dead) return;
    EventScope scope(EventDepth);
    const qint64 available = Serial->bytesAvailable();
    if (available <= 0) return;
    if (OnRxBuf) {
        const QByteArray raw = Serial->readAll();
        const std::string data = Input(raw.constData(), size_t(raw.size()));
        if (!data.empty()) OnRxBuf(data.data(), int(data.size()));
    } else if (TriggerRxChar && OnRxChar) {
        OnRxChar(int(available));
    }
}

void TComPort::DeviceError(int error)
{
    const auto e = QSerialPort::SerialPortError(error);
    if (e != QSerialPort::ReadError && e != QSerialPort::ResourceError) return;
    // The device is gone (unplugged, far end of a pseudo-terminal closed): close once and report it.
    if (Serial->isOpen()) Close();
}

void EnumComPorts(std::vector<std::string>& list)
{
    list.clear();
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        list.push_back(info.portName().toStdString());
    std::sort(list.begin(), list.end());
}
