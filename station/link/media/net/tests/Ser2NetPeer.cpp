/*
 * Runs ser2net on a serial device with a plain telnet accepter and an RFC 2217 accepter, each on a
 * local socket in a temporary folder. Start waits until the kernel lists both sockets as
 * accepting, then puts a LocalSocketRelay in front of each so clients reach them on loopback TCP
 * ports. Each relay runs one poll loop on its own thread, watching a stop pipe, its listener and
 * two descriptors per relayed connection. Every accepted TCP connection gets a fresh connection to
 * the local socket.
 */
#include "station/link/media/net/tests/Ser2NetPeer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <fstream>
#include <sstream>
#include <vector>

#include "sockets/tests/SocketTestSupport.h"

namespace {

// Loops because send may take only part of the buffer; zero or an error gives false, and
// MSG_NOSIGNAL stops a closed peer from raising SIGPIPE.
bool WriteEverything(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The path is cut to fit sun_path less one byte, so the zeroed address stays NUL-terminated;
// returns -1 on any failure.
int ConnectLocal(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

// True once something listens on the local socket, as the kernel's table says (a test connection
// would make the server open its device).
bool LocalSocketListening(const std::string& path)
{
    std::ifstream table("/proc/net/unix");
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, refs, protocol, flags, type, state, inode, name;
        // A line without a path leaves name empty, so it can never equal the path.
        fields >> slot >> refs >> protocol >> flags >> type >> state >> inode >> name;
        if (name == path && flags == "00010000") return true;  // the accepting flag
    }
    return false;
}

}  // namespace

// Relays each connection to a loopback TCP port (bound to port 0) to a local socket, both ways; an end
// of stream on one side is passed on to the other.
class LocalSocketRelay {
public:
    // Members start in declaration order, so the listener and pipe exist before the thread runs
    // Run.
    explicit LocalSocketRelay(std::string path)
        : FPath(std::move(path)), FStopPipe(MakePipe()), FThread([this] { Run(); }, [this] { Stop(); })
    {
    }
    ~LocalSocketRelay()
    {
        // The thread is joined before the pipe closes, since Run polls its read end.
        FThread.StopAndJoin();
        for (int fd : FStopPipe) ::close(fd);
    }
    uint16_t Port() const { return FListener.Port(); }

private:
    struct Link {
        int tcp, local;
        // tcpOpen covers TCP-to-local bytes and localOpen the reverse.
        bool tcpOpen = true, localOpen = true;  // each direction, by the side it is read from
    };

    static std::array<int, 2> MakePipe()
    {
        std::array<int, 2> fds{-1, -1};
        if (::pipe2(fds.data(), O_CLOEXEC) != 0) throw std::runtime_error("no pipe for the relay");
        return fds;
    }
    void Stop()
    {
        const char byte = 0;
        (void)!::write(FStopPipe[1], &byte, 1);
    }

    // Passes what one side has on to the other; false when that direction ended.
    static bool Pass(int from, int to)
    {
        char buf[4096];
        const ssize_t n = ::recv(from, buf, sizeof buf, 0);
        // End of stream, a read error or a failed write all shut the write side of the other end,
        // so its reader sees the end too.
        if (n > 0 && WriteEverything(to, buf, static_cast<size_t>(n))) return true;
        ::shutdown(to, SHUT_WR);
        return false;
    }

    void Run()
    {
        std::vector<Link> links;
        for (;;) {
            // The set is rebuilt each pass: index 0 is the stop pipe, 1 the listener, and link i
            // sits at 2+2i (TCP) and 3+2i (local). An ended direction gets -1, which poll skips.
            std::vector<pollfd> fds = {{FStopPipe[0], POLLIN, 0}, {FListener.Fd(), POLLIN, 0}};
            for (const Link& l : links) {
                fds.push_back({l.tcpOpen ? l.tcp : -1, POLLIN, 0});
                fds.push_back({l.localOpen ? l.local : -1, POLLIN, 0});
            }
            if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
            // Any event on the stop pipe, written by Stop, ends the loop.
            if (fds[0].revents) break;
            for (size_t i = 0; i < links.size(); ++i) {
                Link& l = links[i];
                if (fds[2 + 2 * i].revents) l.tcpOpen = Pass(l.tcp, l.local);
                if (fds[3 + 2 * i].revents) l.localOpen = Pass(l.local, l.tcp);
            }
            // A link is dropped only once both directions ended, so after a half close the other
            // direction still flows.
            for (auto it = links.begin(); it != links.end();) {
                if (it->tcpOpen || it->localOpen) {
                    ++it;
                    continue;
                }
                ::close(it->tcp);
                ::close(it->local);
                it = links.erase(it);
            }
            // New links are appended after the per-link pass, so indices into fds stay matched to
            // links for this pass.
            if (fds[1].revents & POLLIN) {
                const int tcp = ::accept4(FListener.Fd(), nullptr, nullptr, SOCK_CLOEXEC);
                if (tcp < 0) continue;
                const int local = ConnectLocal(FPath);
                if (local < 0) {
                    ::close(tcp);  // the server is gone: the client sees the connection end
                    continue;
                }
                links.push_back({tcp, local});
            }
        }
        // Links still open when the loop ends are closed here.
        for (const Link& l : links) {
            ::close(l.tcp);
            ::close(l.local);
        }
    }

    std::string FPath;
    TestListener FListener;
    std::array<int, 2> FStopPipe;
    TestThread FThread;
};

Ser2NetPeer::Ser2NetPeer() = default;

Ser2NetPeer::~Ser2NetPeer()
{
    // The relays stop and join before ser2net is stopped.
    FTelnet.reset();
    FRemoteSerial.reset();
    StopProcess(FProcess);
}

::testing::AssertionResult Ser2NetPeer::Start(const std::string& device)
{
    const std::string program = FindProgram("ser2net");
    if (program.empty()) return ::testing::AssertionFailure() << "ser2net is not installed (tools/setup.sh installs it)";
    const std::string folder = FDir.path().toStdString();
    const std::string telnet = folder + "/telnet.socket", remoteSerial = folder + "/rfc2217.socket";
    const std::string config = folder + "/ser2net.yaml";
    std::ofstream(config) << "connection: &plain\n  accepter: telnet,unix," << telnet
                          << "\n  connector: serialdev," << device << ",9600n81,local\n"
                          << "connection: &rfc\n  accepter: telnet(rfc2217),unix," << remoteSerial
                          << "\n  connector: serialdev," << device << ",9600n81,local\n";
    // ser2net stays up after refusing a line of its configuration, which it names by the file.
    auto started = StartPeer(FProcess, program, {"-n", "-u", "-P", folder + "/ser2net.pid", "-c", config},
                             [&] { return LocalSocketListening(telnet) && LocalSocketListening(remoteSerial); },
                             config + ":");
    // The relays exist only after ser2net listens, so on failure both port getters keep returning
    // 0.
    if (!started) return started;
    FTelnet = std::make_unique<LocalSocketRelay>(telnet);
    FRemoteSerial = std::make_unique<LocalSocketRelay>(remoteSerial);
    return ::testing::AssertionSuccess();
}

// Returns 0 until Start has succeeded.
uint16_t Ser2NetPeer::TelnetPort() const { return FTelnet ? FTelnet->Port() : 0; }

uint16_t Ser2NetPeer::RemoteSerialPort() const { return FRemoteSerial ? FRemoteSerial->Port() : 0; }
