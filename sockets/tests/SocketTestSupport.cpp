#include "sockets/tests/SocketTestSupport.h"

#include "sockets/NetSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QProcess>
#include <cstdio>
#include <fstream>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QThread>

#include <atomic>
#include <thread>

// Each int is cast to one char, so values 0..255 give one byte each. For example, B({5, 0}) yields
// a two-byte string, and the zero byte is kept because += appends a char, not a C string.
std::string B(std::initializer_list<int> bytes)
{
    std::string s;
    for (int b : bytes)
        s += static_cast<char>(b);
    return s;
}

void EnsureApp()
{
    // argc and argv are static because QCoreApplication keeps referring to them for its whole
    // life, and locals would be gone once this returns.
    static int argc = 1;
    static char name[] = "sockets_tests";
    static char* argv[] = {name, nullptr};
    // Only the first call creates the application. Later calls, made from each test's SetUp, find
    // the instance and do nothing.
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);  // lives for the whole run
}

TestListener::TestListener()
{
    // SOCK_CLOEXEC keeps the listening descriptor out of the programs that StartPeer executes.
    FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // sin_port stays 0 from the zero initialisation, so bind lets the kernel pick a free port.
    // getsockname then reads that choice back into a, and ntohs turns its network byte order into
    // the host value.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(FFd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(FFd, 8);
    socklen_t len = sizeof a;
    ::getsockname(FFd, reinterpret_cast<sockaddr*>(&a), &len);
    FPort = ntohs(a.sin_port);
}

TestListener::~TestListener()
{
    // FFd is -1 here only when socket failed, and then there is nothing to close.
    if (FFd >= 0)
        ::close(FFd);
}

int TestListener::Accept(int timeoutMs)
{
    pollfd p{FFd, POLLIN, 0};
    // Both a time-out (0) and a poll error (negative) return -1, so the caller sees them alike.
    if (::poll(&p, 1, timeoutMs) <= 0)
        return -1;
    // The peer address is not wanted, and the accepted descriptor is also kept from child
    // programs.
    return ::accept4(FFd, nullptr, nullptr, SOCK_CLOEXEC);
}

uint16_t UnusedPort()
{
    TestListener l;
    return l.Port();  // closed again at once: nothing listens there now
}

std::string ReadN(int fd, size_t n, int timeoutMs)
{
    std::string out;
    QElapsedTimer t;
    t.start();
    char buf[65536];
    // The loop ends once n bytes have arrived or the deadline has passed. The 50 ms poll slices
    // let the deadline be rechecked even when nothing arrives.
    while (out.size() < n && t.elapsed() < timeoutMs) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        // The read size is capped at what is still missing, so at most n bytes are consumed and
        // anything beyond stays in the descriptor. For example, n = 8 with 3 already read asks for
        // 5.
        const ssize_t r = ::read(fd, buf, std::min(sizeof buf, n - out.size()));
        if (r < 0 && errno == EIO) {  // a pseudo-terminal whose far end is not open (yet)
            QThread::msleep(10);
            continue;
        }
        // End of stream or any other error ends the read early, returning the bytes gathered so
        // far.
        if (r <= 0)
            break;
        out.append(buf, static_cast<size_t>(r));
    }
    return out;
}

std::string ReadToEof(int fd, int timeoutMs, bool* eof)
{
    std::string out;
    QElapsedTimer t;
    t.start();
    char buf[65536];
    if (eof)
        *eof = false;
    // There is no size target: only EOF, a read error or the deadline ends the loop, so a peer
    // that stays open makes this take the full timeoutMs.
    while (t.elapsed() < timeoutMs) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const ssize_t r = ::read(fd, buf, sizeof buf);
        // eof is set only on a zero-byte read, so a return by time-out or by error leaves it
        // false.
        if (r == 0) {
            if (eof)
                *eof = true;
            break;
        }
        if (r < 0)
            break;
        out.append(buf, static_cast<size_t>(r));
    }
    return out;
}

bool WriteAll(int fd, const std::string& data)
{
    size_t off = 0;
    while (off < data.size()) {
        // MSG_NOSIGNAL turns a send to a closed peer into an error return instead of SIGPIPE,
        // which would end the test process. send may take only part of the data, so the loop
        // resumes at off.
        const ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        // False means some unknown prefix of data may already have been sent.
        if (n <= 0)
            return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

void ResetClose(int fd)
{
    // Lingering with a zero time-out makes close drop unsent data and send a reset instead of an
    // orderly FIN.
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd);
}

std::string FindProgram(const std::string& name)
{
    // The directories are tried in this fixed order and the first executable match wins; PATH is
    // not consulted.
    for (const char* dir : {"/usr/bin/", "/usr/sbin/", "/bin/", "/sbin/", "/usr/local/bin/"}) {
        const std::string p = std::string(dir) + name;
        if (::access(p.c_str(), X_OK) == 0)
            return p;
    }
    return {};
}

namespace {
std::string Pumping(const std::function<std::string()>& read)
{
    // The read has its own deadline: the thread always ends, and the loop runs until it has.
    std::string out;
    // out and done live in this frame and are written by the reader thread. Join below waits for
    // that thread before either is read or destroyed.
    std::atomic<bool> done{false};
    TestThread reader([&] {
        out = read();
        done = true;
    });
    // The limit is ten deadlines, so a read with the default timeout ends well inside it.
    WaitUntil([&] { return done.load(); }, 10 * kTestDeadlineMs);
    reader.Join();
    return out;
}
} // namespace

std::string ReadNPumping(int fd, size_t n, int timeoutMs)
{
    // fd, n and timeoutMs are copied into the lambda, so the helper thread has its own values.
    return Pumping([=] { return ReadN(fd, n, timeoutMs); });
}

std::string ReadToEofPumping(int fd, int timeoutMs, bool* eof)
{
    // The eof pointer is copied, so the flag it points to is written from the helper thread before
    // Join returns.
    return Pumping([=] { return ReadToEof(fd, timeoutMs, eof); });
}

// Connect only starts the connection, and Accept blocks until the kernel completes the handshake.
// WaitUntil then runs the event loop so the socket notices and reaches wsConnected. The result is
// -1 when Accept timed out.
int ConnectToListener(TNetSocket& s, TestListener& l)
{
    s.SetAddr("127.0.0.1");
    s.SetPort(l.PortText());
    s.Connect();
    const int peer = l.Accept();
    WaitUntil([&] { return s.State() == wsConnected; });
    return peer;
}

bool IsListening(uint16_t port)
{
    char want[32];
    // The search key carries the port as four uppercase hex digits; port 8080, for example, gives
    // "0100007F:1F90".
    std::snprintf(want, sizeof want, "0100007F:%04X", port);
    std::ifstream in("/proc/net/tcp");
    std::string line;
    while (std::getline(in, line))
        if (line.find(want) != std::string::npos && line.find(" 0A ") != std::string::npos)
            return true;
    return false;
}

void StopProcess(QProcess& p)
{
    // A process that never started or has already ended is left alone.
    if (p.state() == QProcess::NotRunning)
        return;
    p.terminate();
    // terminate only asks. If the process is still alive at the deadline, kill forces it, and the
    // second wait collects its end.
    if (!p.waitForFinished(kTestDeadlineMs))
        p.kill();
    p.waitForFinished(kTestDeadlineMs);
}

::testing::AssertionResult StartPeer(QProcess& peer, const std::string& program, const std::vector<std::string>& args,
                                     const std::function<bool()>& ready, const std::string& refusal)
{
    QStringList arguments;
    for (const std::string& a : args)
        arguments << QString::fromStdString(a);
    // Merged channels put stderr into the stream that readAll collects, so a refusal printed on
    // either one reaches said.
    peer.setProcessChannelMode(QProcess::MergedChannels);
    peer.start(QString::fromStdString(program), arguments);
    if (!peer.waitForStarted(kTestDeadlineMs))
        return ::testing::AssertionFailure() << program << " did not start: " << peer.errorString().toStdString();
    std::string said;
    // Each call appends the output pending at that moment, so said builds up the peer's whole
    // output across calls. An empty refusal never matches.
    const auto refused = [&] {
        said += peer.readAll().toStdString();
        return !refusal.empty() && said.find(refusal) != std::string::npos;
    };
    WaitUntilReading(peer, [&] { return ready() || refused() || peer.state() == QProcess::NotRunning; });
    // Readiness is checked again because the wait may have ended on a refusal, on the process
    // ending or at its deadline. A peer that is ready but has also refused counts as failed.
    if (ready() && !refused())
        return ::testing::AssertionSuccess();
    // One more call collects output that arrived after the last check, so the failure message
    // quotes all of it.
    refused();
    // The reason is chosen in priority order: ending first beats a refusal, which beats a
    // time-out. kTestDeadlineMs / 1000 gives the deadline in whole seconds for the message.
    const std::string what = peer.state() == QProcess::NotRunning ? " ended before it listened"
                             : !refusal.empty() && said.find(refusal) != std::string::npos
                                 ? " refused its configuration"
                                 : " was not listening after " + std::to_string(kTestDeadlineMs / 1000) + " s";
    // Of no use now, and one that refused its configuration may not heed a polite stop.
    peer.kill();
    peer.waitForFinished(kTestDeadlineMs);
    return ::testing::AssertionFailure() << program << what << "; it said:\n" << said;
}
