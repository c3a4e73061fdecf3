// The SOCKS layer: against microsocks and dante-server on 127.0.0.1, and against small fake proxies in the
// test for SOCKS 4A and for split, long or malformed replies.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <mutex>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QProcess>
#include <QTemporaryDir>

#include "sockets/NetSocket.h"
#include "sockets/tests/SocketTestSupport.h"

namespace {

// What a SOCKS client socket reports.
struct SocksProbe {
    // Each handler appends a tag with its code, such as "connected 0", so a test can compare the
    // whole order of callbacks at once.
    std::vector<std::string> events;
    std::string data;
    int socksError = 0;
    std::string socksErrorText;

    // This replaces the socket's handlers, so it must run before Connect. The lambdas capture
    // this, so the probe must outlive every callback of the socket.
    void Hook(TNetSocket& s)
    {
        s.OnSessionConnected = [this](TCustomNetSocket*, uint16_t e) { events.push_back("connected " + std::to_string(e)); };
        s.OnSessionClosed = [this](TCustomNetSocket*, uint16_t e) { events.push_back("closed " + std::to_string(e)); };
        s.OnSocksConnected = [this](TCustomNetSocket*, uint16_t e) { events.push_back("proxy " + std::to_string(e)); };
        // Only the last SOCKS error code and its text are kept; the event list still records every
        // error.
        s.OnSocksError = [this](TCustomNetSocket*, int e, const std::string& t) {
            socksError = e;
            socksErrorText = t;
            events.push_back("error " + std::to_string(e));
        };
        s.OnSocksAuthState = [this](TCustomNetSocket*, TSocksAuthState a) { events.push_back("auth " + std::to_string(a)); };
        // Data is appended on each read, so a payload split over several reads still adds up to
        // the whole string.
        s.OnDataAvailable = [this](TCustomNetSocket* x, uint16_t) { data += x->ReceiveStr(); };
    }
};

// The accepted connection of a peer thread, which the test can shut down to make the thread end: it is
// closed under the same lock, so that a shutdown never reaches a number the system gave out again.
class PeerConnection {
public:
    void Set(int fd)
    {
        std::lock_guard<std::mutex> lock(FMutex);
        FFd = fd;
    }
    // Forgetting the descriptor after closing it turns a later Shutdown into a no-op.
    void Close()
    {
        std::lock_guard<std::mutex> lock(FMutex);
        if (FFd >= 0)
            ::close(FFd);
        FFd = -1;
    }
    // This only shuts the socket down and does not close it, so a read blocked in the peer thread
    // returns while the descriptor stays owned by Close.
    void Shutdown()
    {
        std::lock_guard<std::mutex> lock(FMutex);
        if (FFd >= 0)
            ::shutdown(FFd, SHUT_RDWR);
    }

private:
    std::mutex FMutex;
    int FFd = -1;
};

// A fake proxy: runs `script` with the accepted connection on its own thread, then closes it. The
// test's socket, made after the proxy, is gone when the proxy goes: the script then ends, or is made to.
// Waits until the client has taken in every byte the proxy sent it (none in flight, none unread), so
// that what the proxy writes next comes to the client in a read of its own.
::testing::AssertionResult ClientHasReadAll(int proxyFd, const std::atomic<int>& clientFd)
{
    // SIOCOUTQ on the proxy side counts bytes sent but not yet acknowledged, and FIONREAD on the
    // client counts bytes received but not read. Both zero means the client has consumed
    // everything. A client of -1, not yet published by the test, keeps the wait going.
    return WaitFor("the client to read what the proxy sent", [&] {
        int inFlight = 0, unread = 0;
        const int client = clientFd.load();
        return client >= 0 && ::ioctl(proxyFd, SIOCOUTQ, &inFlight) == 0 && ::ioctl(client, FIONREAD, &unread) == 0 &&
               inFlight == 0 && unread == 0;
    });
}

// A fake proxy: it accepts a single connection on its own thread, runs the script on it, then
// closes it.
class FakeProxy {
public:
    explicit FakeProxy(std::function<void(int)> script)
        : FThread([this, script] {
              // Accept returns a negative number when the stop action has shut the listener down;
              // the script then never runs.
              const int fd = FListener.Accept();
              if (fd >= 0) {
                  FConnection.Set(fd);
                  script(fd);
                  FConnection.Close();
              }
              // FDone is set on both paths, so the destructor's wait ends even when no client
              // came.
              FDone = true;
          },
          [this] {
              ::shutdown(FListener.Fd(), SHUT_RDWR);
              FConnection.Shutdown();
          })
    {
    }
    ~FakeProxy()
    {
        // The script is first given the chance to end by itself, usually when ReadToEof sees the
        // client close. Only after that is the thread stopped and joined.
        WaitUntil([this] { return FDone.load(); });
        FThread.StopAndJoin();
        FConnection.Close();
    }
    std::string Port() const { return FListener.PortText(); }
    bool Done() const { return FDone; }

private:
    TestListener FListener;
    PeerConnection FConnection;
    std::atomic<bool> FDone{false};
    TestThread FThread;  // last: what it uses exists before it starts
};

class SocksTest : public ::testing::Test {
protected:
    void SetUp() override { EnsureApp(); }

    static void Through(TNetSocket& s, const std::string& proxyPort, const std::string& level, const std::string& host,
                        const std::string& port)
    {
        s.SetSocksServer("127.0.0.1");
        s.SetSocksPort(proxyPort);
        s.SetSocksLevel(level);
        s.SetAddr(host);
        s.SetPort(port);
        s.Connect();
    }
};

TEST_F(SocksTest, LevelAndServerProperties)
{
    TNetSocket s;
    s.SetSocksLevel("4a");
    // The level is stored upper-cased, so "4a" reads back as "4A".
    EXPECT_EQ(s.SocksLevel(), "4A");
    try {
        s.SetSocksLevel("6");
        FAIL();
    } catch (const ESocketException& e) {
        EXPECT_STREQ(e.what(), "Invalid socks level. Must be 4, 4A or 5.");
    }
    s.SetSocksServer("127.0.0.1");
    try {
        s.Listen();
        FAIL();
    } catch (const ESocketException& e) {
        EXPECT_STREQ(e.what(), "Listening is not supported thru socks server");
    }
    s.SetProto("udp");
    s.SetAddr("x");
    s.SetPort("1");
    s.SetSocksPort("1");
    // UDP through a SOCKS proxy is refused at Connect.
    EXPECT_THROW(s.Connect(), ESocketException);
    // Names, users and passwords that do not fit their length byte are refused.
    TNetSocket t;
    t.SetSocksServer("127.0.0.1");
    t.SetSocksPort("1080");
    // A 256-byte host name cannot fit the one length byte, whose largest value is 255.
    t.SetAddr(std::string(256, 'h'));
    t.SetPort("80");
    EXPECT_THROW(t.Connect(), ESocketException);
    TNetSocket u;
    u.SetSocksServer("127.0.0.1");
    u.SetSocksPort("1080");
    u.SocksAuthentication = socksAuthenticateUsercode;
    u.SocksUsercode = std::string(300, 'u');
    u.SetAddr("host");
    u.SetPort("80");
    EXPECT_THROW(u.Connect(), ESocketException);
    // 70000 does not fit a 16-bit port.
    u.SetPort("70000");
    u.SocksUsercode = "user";
    EXPECT_THROW(u.Connect(), ESocketException);
}

TEST_F(SocksTest, Version5ReplyInPiecesWithDataBehindIt)
{
    std::atomic<int> client{-1};
    FakeProxy proxy([&client](int fd) {
        // The greeting is version 5, one method, method 0 (no authentication).
        EXPECT_EQ(ReadN(fd, 3), B({5, 1, 0}));
        WriteAll(fd, B({5, 0}));
        // This is a CONNECT request for a domain name: 5, 1, 0, type 3, length 9, "localhost",
        // then port 0x0050 (80).
        EXPECT_EQ(ReadN(fd, 5 + 9 + 2), B({5, 1, 0, 3, 9}) + "localhost" + B({0, 80}));
        // Only the first two reply bytes are sent. After the client reads them, the rest comes in
        // a read of its own, which tests putting the reply back together.
        WriteAll(fd, B({5, 0}));
        EXPECT_TRUE(ClientHasReadAll(fd, client));
        WriteAll(fd, B({0, 1, 10, 1, 2, 3, 0x1F, 0x90}) + "hello");
        ReadToEof(fd);
    });
    TNetSocket s;
    SocksProbe p;
    p.Hook(s);
    Through(s, proxy.Port(), "5", "localhost", "80");
    // The descriptor is published only after Connect has made it, which is what ClientHasReadAll
    // waits for.
    client = static_cast<int>(s.HSocket());
    ASSERT_TRUE(WaitUntil([&] { return p.data == "hello"; }));
    // "proxy 0" comes when the proxy is reached; "connected 0" comes only after the whole SOCKS
    // reply.
    const std::vector<std::string> want = {"proxy 0", "connected 0"};
    EXPECT_EQ(p.events, want);
    EXPECT_EQ(s.BoundAddr(), "10.1.2.3");
    EXPECT_EQ(s.BoundPort(), "8080");
    s.Close();
    // After the close the proxy is forgotten.
    EXPECT_EQ(s.SocksServer(), "");
}

TEST_F(SocksTest, Version5LongAndIPv6Replies)
{
    const std::string name(255, 'n');
    FakeProxy proxy([&](int fd) {
        ReadN(fd, 3);
        WriteAll(fd, B({5, 0}));
        // The request for "host" is 5+4+2 = 11 bytes.
        ReadN(fd, 5 + 4 + 2);
        // 5 + 255 + 2 = 262, a bound name of the greatest length a length byte allows.
        WriteAll(fd, B({5, 0, 0, 3, 255}) + name + B({0, 21}));  // 262 bytes
        ReadToEof(fd);
    });
    TNetSocket s;
    SocksProbe p;
    p.Hook(s);
    Through(s, proxy.Port(), "5", "host", "21");
    ASSERT_TRUE(WaitUntil([&] { return p.events.size() == 2; }));
    EXPECT_EQ(p.events.back(), "connected 0");
    EXPECT_EQ(s.BoundAddr(), name);
    EXPECT_EQ(s.BoundPort(), "21");
    s.Close();

    FakeProxy proxy6([&](int fd) {
        ReadN(fd, 3);
        WriteAll(fd, B({5, 0}));
        ReadN(fd, 5 + 4 + 2);
        // Type 4 is IPv6: 16 address bytes ending in 1 give ::1, then port 22. The "x" behind it
        // must reach the data.
        WriteAll(fd, B({5, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 22}) + "x");
        ReadToEof(fd);
    });
    TNetSocket t;
    SocksProbe q;
    q.Hook(t);
    Through(t, proxy6.Port(), "5", "host", "22");
    ASSERT_TRUE(WaitUntil([&] { return q.data == "x"; }));
    EXPECT_EQ(t.BoundAddr(), "::1");
    EXPECT_EQ(t.BoundPort(), "22");
}

TEST_F(SocksTest, MethodRefusedAndReplyErrors)
{
    FakeProxy proxy([](int fd) {
        ReadN(fd, 3);
        // Method 255 means no offered method is acceptable.
        WriteAll(fd, B({5, 255}));
        ReadToEof(fd);
    });
    TNetSocket s;
    SocksProbe p;
    p.Hook(s);
    Through(s, proxy.Port(), "5", "host", "80");
    ASSERT_TRUE(WaitUntil([&] { return p.events.size() == 4; }));
    // A failed negotiation reports the error, then connected and closed, all with the same code
    // 20003.
    const std::vector<std::string> want = {"proxy 0", "error 20003", "connected 20003", "closed 20003"};
    EXPECT_EQ(p.events, want);
    EXPECT_EQ(p.socksErrorText, "authentification method not acceptable");

    FakeProxy refused([](int fd) {
        ReadN(fd, 3);
        WriteAll(fd, B({5, 0}));
        ReadN(fd, 11);
        // Reply code 5 maps to error 20008. The 10 bytes are 5, 5, 0, type 1, four address bytes
        // and two port bytes.
        WriteAll(fd, B({5, 5, 0, 1, 0, 0, 0, 0, 0, 0}));
        ReadToEof(fd);
    });
    TNetSocket t;
    SocksProbe q;
    q.Hook(t);
    Through(t, refused.Port(), "5", "host", "80");
    ASSERT_TRUE(WaitUntil([&] { return q.events.size() == 4; }));
    EXPECT_EQ(q.socksError, 20008);
    EXPECT_EQ(q.socksErrorText, "connection refused");
    EXPECT_EQ(t.State(), wsClosed);
}

TEST_F(SocksTest, AuthenticationReplyInTwoReads)
{
    std::atomic<int> client{-1};
    FakeProxy proxy([&client](int fd) {
        // Method 2 is user name and password.
        EXPECT_EQ(ReadN(fd, 3), B({5, 1, 2}));
        WriteAll(fd, B({5, 2}));
        // The subnegotiation is version 1, length 4 "user", length 6 "secret".
        EXPECT_EQ(ReadN(fd, 1 + 1 + 4 + 1 + 6), B({1, 4}) + "user" + B({6}) + "secret");
        // The two-byte authentication reply is split: the version goes first and the status 0 only
        // after the client has read it.
        WriteAll(fd, B({1}));
        EXPECT_TRUE(ClientHasReadAll(fd, client));
        WriteAll(fd, B({0}));
        EXPECT_EQ(ReadN(fd, 11), B({5, 1, 0, 3, 4}) + "host" + B({0, 80}));
        WriteAll(fd, B({5, 0, 0, 1, 1, 2, 3, 4, 0, 80}));
        ReadToEof(fd);
    });
    TNetSocket s;
    SocksProbe p;
    p.Hook(s);
    s.SocksAuthentication = socksAuthenticateUsercode;
    s.SocksUsercode = "user";
    s.SocksPassword = "secret";
    Through(s, proxy.Port(), "5", "host", "80");
    client = static_cast<int>(s.HSocket());
    ASSERT_TRUE(WaitUntil([&] { return p.events.size() == 4; }));
    const std::vector<std::string> want = {"proxy 0", "auth 0", "auth 1", "connected 0"};
    EXPECT_EQ(p.events, want);
}

TEST_F(SocksTest, Version4AKeepsBytesBehindTheReply)
{
    FakeProxy proxy([](int fd) {
        const std::string want = B({4, 1, 0, 80, 0, 0, 0, 1}) + "me" + B({0}) + "far.example" + B({0});
        EXPECT_EQ(ReadN(fd, want.size()), want);
        // Code 90 grants the request. The "early" bytes in the same write must still reach the
        // data.
        WriteAll(fd, B({0, 90, 0, 0, 0, 0, 0, 0}) + "early");
        ReadToEof(fd);
    });
    TNetSocket s;
    SocksProbe p;
    p.Hook(s);
    s.SocksUsercode = "me";
    Through(s, proxy.Port(), "4a", "far.example", "80");
    ASSERT_TRUE(WaitUntil([&] { return p.data == "early"; }));
    EXPECT_EQ(p.events.back(), "connected 0");

    FakeProxy rejected([](int fd) {
        // Plain SOCKS 4 with no user id: 8 header bytes plus the ending zero byte make 9.
        ReadN(fd, 9);
        // Code 91 maps to error 20016.
        WriteAll(fd, B({0, 91, 0, 0, 0, 0, 0, 0}));
        ReadToEof(fd);
    });
    TNetSocket t;
    SocksProbe q;
    q.Hook(t);
    Through(t, rejected.Port(), "4", "127.0.0.1", "80");
    ASSERT_TRUE(WaitUntil([&] { return q.events.size() == 4; }));
    EXPECT_EQ(q.socksError, 20016);
    EXPECT_EQ(q.socksErrorText, "request rejected or failed");
}

// --- real proxies ----------------------------------------------------------------------------------------

// An echo peer behind the proxy, until the connection ends or the peer goes.
class EchoPeer {
public:
    EchoPeer()
        : FThread([this] {
              // The echo peer writes back every read until read returns 0 or an error, which the
              // stop action's shutdown also causes.
              const int fd = FListener.Accept();
              if (fd < 0)
                  return;
              FConnection.Set(fd);
              char buf[4096];
              for (;;) {
                  const ssize_t n = ::read(fd, buf, sizeof buf);
                  if (n <= 0)
                      break;
                  WriteAll(fd, std::string(buf, static_cast<size_t>(n)));
              }
              FConnection.Close();
          },
          [this] {
              ::shutdown(FListener.Fd(), SHUT_RDWR);
              FConnection.Shutdown();
          })
    {
    }
    // Unlike FakeProxy, this does not wait for the peer to end by itself before stopping the
    // thread.
    ~EchoPeer() { FThread.StopAndJoin(); }
    std::string Port() const { return FListener.PortText(); }

private:
    TestListener FListener;
    PeerConnection FConnection;
    TestThread FThread;
};

class RealProxyTest : public SocksTest {
protected:
    void TearDown() override { StopProcess(FProc); }

    // The proxy runs as whoever runs the tests; one that cannot start says why at once.
    ::testing::AssertionResult Start(const std::string& program, const std::vector<std::string>& args, uint16_t port)
    {
        // Start succeeds only once the proxy listens on the port.
        return StartPeer(FProc, program, args, [&] { return IsListening(port); });
    }

    // Connects through the proxy to an echo peer and checks the round trip.
    void RoundTrip(uint16_t proxyPort, const std::string& level, const std::string& user = {},
                   const std::string& password = {})
    {
        EchoPeer echo;
        TNetSocket s;
        SocksProbe p;
        p.Hook(s);
        if (!user.empty()) {
            s.SocksAuthentication = socksAuthenticateUsercode;
            s.SocksUsercode = user;
            s.SocksPassword = password;
        }
        Through(s, std::to_string(proxyPort), level, "127.0.0.1", echo.Port());
        // The prefix test waits for any "connected" event, so a failed connect ends the wait too
        // and then shows up in the check that follows.
        ASSERT_TRUE(WaitUntil([&] { return !p.events.empty() && p.events.back().rfind("connected", 0) == 0; }));
        EXPECT_EQ(p.events.back(), "connected 0");
        s.SendStr("through the proxy");
        EXPECT_TRUE(WaitUntil([&] { return p.data == "through the proxy"; }));
        s.Close();
    }

    QProcess FProc;
    // FDir holds the dante configuration and pid file for the life of the fixture.
    QTemporaryDir FDir;
};

TEST_F(RealProxyTest, Microsocks)
{
    const std::string bin = FindProgram("microsocks");
    ASSERT_FALSE(bin.empty()) << "microsocks is not installed (tools/setup.sh installs it)";
    const uint16_t port = UnusedPort();
    ASSERT_TRUE(Start(bin, {"-i", "127.0.0.1", "-p", std::to_string(port)}, port));
    RoundTrip(port, "5");
}

TEST_F(RealProxyTest, MicrosocksWithPassword)
{
    const std::string bin = FindProgram("microsocks");
    ASSERT_FALSE(bin.empty()) << "microsocks is not installed (tools/setup.sh installs it)";
    const uint16_t port = UnusedPort();
    ASSERT_TRUE(Start(bin, {"-i", "127.0.0.1", "-p", std::to_string(port), "-u", "zelt", "-P", "pw"}, port));
    RoundTrip(port, "5", "zelt", "pw");
    // A wrong password fails the authentication.
    TNetSocket s;
    SocksProbe p;
    p.Hook(s);
    s.SocksAuthentication = socksAuthenticateUsercode;
    s.SocksUsercode = "zelt";
    s.SocksPassword = "wrong";
    Through(s, std::to_string(port), "5", "127.0.0.1", "9");
    // Any nonzero SOCKS error counts as the expected failure once the socket has closed.
    ASSERT_TRUE(WaitUntil([&] { return s.State() == wsClosed && !p.events.empty(); }));
    EXPECT_NE(p.socksError, 0);
}

TEST_F(RealProxyTest, DanteVersions4And5)
{
    const std::string bin = FindProgram("danted");
    ASSERT_FALSE(bin.empty()) << "dante-server is not installed (tools/setup.sh installs it)";
    const uint16_t port = UnusedPort();
    const std::string conf = FDir.path().toStdString() + "/danted.conf";
    std::ofstream(conf) << "logoutput: stderr\ninternal: 127.0.0.1 port = " << port
                        << "\nexternal: 127.0.0.1\nsocksmethod: none\nclientmethod: none\n"
                        << "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                        << "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n";
    // No user to switch to: the proxy runs as whoever runs the tests (only root may take another).
    ASSERT_TRUE(Start(bin, {"-f", conf, "-p", FDir.path().toStdString() + "/danted.pid", "-N", "1"}, port));
    RoundTrip(port, "5");
    RoundTrip(port, "4");
}

} // namespace
