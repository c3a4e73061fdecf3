// Rules the socket keeps for its owner, each against a real loopback peer: no event after a delete,
// nothing taken that cannot reach the peer, a connection in progress left alone by a refused send, a
// SOCKS negotiation that did not finish reported as a failed connection.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "sockets/NetSocket.h"
#include "sockets/tests/SocketTestSupport.h"

namespace {

// The owner's events, in order.
struct TRecord {
    std::vector<std::string> Events;
    std::string Data;
    int Errors = 0;
    void Hook(TNetSocket& s)
    {
        s.OnSessionConnected = [this](TCustomNetSocket*, uint16_t e) { Events.push_back("connected:" + std::to_string(e)); };
        s.OnSessionClosed = [this](TCustomNetSocket*, uint16_t e) { Events.push_back("closed:" + std::to_string(e)); };
        s.OnSocksError = [this](TCustomNetSocket*, int e, const std::string&) { Events.push_back("socks-error:" + std::to_string(e)); };
        s.OnDataAvailable = [this](TCustomNetSocket* x, uint16_t) { Data += x->ReceiveStr(); };
        s.OnError = [this](TCustomNetSocket*) { ++Errors; };
    }
    std::string Text() const
    {
        std::string t;
        for (const auto& e : Events)
            t += e + " ";
        return t;
    }
};

class OwnerRulesTest : public ::testing::Test {
protected:
    void SetUp() override { EnsureApp(); }
};

// Waits until the kernel itself says the connection is gone (getpeername fails), without running the
// event loop: the socket has not heard of it yet.
bool KernelSeesReset(int fd)
{
    return WaitUntil([&] {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return false;
    });
}

TEST_F(OwnerRulesTest, DeleteInACloseEventRaisedByASocketErrorTouchesNothingAfter)
{
    // The owner asks for the peer's address of a connection the peer has reset: the query fails with
    // "not connected", the socket reports the close, and the owner deletes it right there.
    TestListener l;
    auto* s = new TNetSocket;
    TRecord r;
    r.Hook(*s);
    int closedEvents = 0;
    s->OnSessionClosed = [&](TCustomNetSocket* x, uint16_t e) {
        ++closedEvents;
        EXPECT_EQ(e, 10057);
        delete x;
    };
    const int peer = ConnectToListener(*s, l);
    ASSERT_GE(peer, 0);
    ASSERT_EQ(s->State(), wsConnected);
    ResetClose(peer);
    ASSERT_TRUE(KernelSeesReset(s->HSocket())) << "the kernel never saw the reset";
    EXPECT_EQ(s->PeerAddr(), "error");
    EXPECT_EQ(closedEvents, 1);
}

TEST_F(OwnerRulesTest, SendWhileConnectingIsRefusedAndTheConnectionGoesOn)
{
    TestListener l;
    TNetSocket s;
    TRecord r;
    r.Hook(s);
    s.SetAddr("127.0.0.1");
    s.SetPort(l.PortText());
    s.Connect();
    ASSERT_EQ(s.State(), wsConnecting);
    EXPECT_EQ(s.SendStr("too early"), -1);
    EXPECT_EQ(s.LastError, 10057);
    EXPECT_EQ(r.Errors, 1);
    EXPECT_EQ(s.State(), wsConnecting);
    const int peer = l.Accept();
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(WaitFor("the connect event", [&] { return !r.Events.empty(); })) << r.Text();
    EXPECT_EQ(r.Text(), "connected:0 ");
    EXPECT_EQ(s.SendStr("in time"), 7);
    EXPECT_EQ(ReadNPumping(peer, 7), "in time");
    ::close(peer);
}

TEST_F(OwnerRulesTest, DeleteInACloseEventOfAnEarlySendTouchesNothingAfter)
{
    // The same early send with an owner that deletes the socket in any close event.
    TestListener l;
    auto* s = new TNetSocket;
    int closedEvents = 0;
    s->OnError = [](TCustomNetSocket*) {};
    s->OnSessionClosed = [&](TCustomNetSocket* x, uint16_t) {
        ++closedEvents;
        delete x;
    };
    s->SetAddr("127.0.0.1");
    s->SetPort(l.PortText());
    s->Connect();
    EXPECT_EQ(s->SendStr("too early"), -1);
    EXPECT_EQ(closedEvents, 0);
    delete s;
}

TEST_F(OwnerRulesTest, SendInsideTheClosedEventIsRefused)
{
    TestListener l;
    TNetSocket s;
    TRecord r;
    r.Hook(s);
    int taken = 0;
    s.OnSessionClosed = [&](TCustomNetSocket* x, uint16_t e) {
        r.Events.push_back("closed:" + std::to_string(e));
        taken = x->SendStr("after the end");
    };
    const int peer = ConnectToListener(s, l);
    ASSERT_GE(peer, 0);
    ::shutdown(peer, SHUT_WR);
    ASSERT_TRUE(WaitFor("the close event", [&] { return !r.Events.empty() && r.Events.back().rfind("closed", 0) == 0; }))
        << r.Text();
    EXPECT_EQ(taken, -1) << "bytes taken that can reach no one";
    EXPECT_EQ(s.LastError, 10057);
    ::close(peer);
}

TEST_F(OwnerRulesTest, DestructorRaisesItsStateChangeOnTheWholeComponent)
{
    TestListener l;
    auto* s = new TNetSocket;
    int closings = 0, whole = 0;
    s->OnChangeState = [&](TCustomNetSocket* x, TSocketState, TSocketState to) {
        if (to != wsClosed)
            return;
        ++closings;
        if (dynamic_cast<TCustomSslNetSocket*>(x))
            ++whole;
    };
    const int peer = ConnectToListener(*s, l);
    ASSERT_GE(peer, 0);
    delete s;
    EXPECT_EQ(closings, 1);
    EXPECT_EQ(whole, 1) << "the state change came from a half-destroyed component";
    ::close(peer);
}

TEST_F(OwnerRulesTest, DeleteInACloseEventRaisedInsideAnotherHandlerFreesNoRunningHandler)
{
    // The owner closes inside its connect event; the close raises the closed event at once, and the
    // owner deletes the socket there. The connect handler then goes on with what it holds.
    TestListener l;
    auto* s = new TNetSocket;
    struct TAfter {
        int Closed = 0;
        bool ConnectHandlerEnded = false;
    } after;
    s->OnSessionClosed = [&after](TCustomNetSocket* x, uint16_t) {
        ++after.Closed;
        delete x;
    };
    s->OnSessionConnected = [&after](TCustomNetSocket* x, uint16_t) {
        x->Close();
        after.ConnectHandlerEnded = after.Closed == 1;
    };
    s->SetAddr("127.0.0.1");
    s->SetPort(l.PortText());
    s->Connect();
    const int peer = l.Accept();
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(WaitFor("the connect handler", [&] { return after.ConnectHandlerEnded; }));
    EXPECT_EQ(after.Closed, 1);
    ::close(peer);
}

// A SOCKS 5 proxy on a thread that grants the connection and sends the given bytes in the same write
// as its reply, then reads to the end.
class GrantingProxy {
public:
    explicit GrantingProxy(const std::string& behind)
        : FThread([this, behind] {
              const int fd = FListener.Accept();
              if (fd < 0)
                  return;
              ReadN(fd, 3);
              WriteAll(fd, B({5, 0}));
              ReadN(fd, 16);
              WriteAll(fd, B({5, 0, 0, 1, 127, 0, 0, 1, 0x12, 0x34}) + behind);
              ReadToEof(fd);
              ::close(fd);
          })
    {
    }
    ~GrantingProxy() { FThread.join(); }
    std::string PortText() const { return FListener.PortText(); }

private:
    TestListener FListener;
    std::thread FThread;
};

TEST_F(OwnerRulesTest, SocksBytesBehindTheReplyReachAnOwnerThatReadsInPieces)
{
    std::string behind;
    for (int i = 0; i < 1000; ++i)
        behind += static_cast<char>('a' + i % 26);
    GrantingProxy proxy(behind);
    TNetSocket s;
    TRecord r;
    r.Hook(s);
    int sentEvents = 0;
    s.OnDataSent = [&](TCustomNetSocket*, uint16_t) {
        if (r.Events.empty())
            r.Events.push_back("data-sent before the session opened");
        ++sentEvents;
    };
    s.OnDataAvailable = [&](TCustomNetSocket* x, uint16_t) {
        char piece[10];
        const int n = x->Receive(piece, sizeof piece);
        if (n > 0)
            r.Data.append(piece, static_cast<size_t>(n));
    };
    s.SetSocksServer("127.0.0.1");
    s.SetSocksPort(proxy.PortText());
    s.SetAddr("127.0.0.1");
    s.SetPort("1");
    s.Connect();
    ASSERT_TRUE(WaitFor("the bytes behind the reply", [&] { return r.Data.size() >= behind.size(); }))
        << r.Data.size() << " bytes came; " << r.Text();
    EXPECT_EQ(r.Data, behind);
    EXPECT_EQ(r.Text(), "connected:0 ");
    s.Close();
}

// A SOCKS 5 proxy on a thread that answers the greeting, reads the connect request and sends the first
// `cut` bytes of its 10-byte reply, then closes (FIN), or, silent, says nothing more until we close.
class CuttingProxy {
public:
    explicit CuttingProxy(int cut, bool silent = false)
        : FThread([this, cut, silent] {
              const int fd = FListener.Accept();
              if (fd < 0)
                  return;
              ReadN(fd, 3);  // greeting
              WriteAll(fd, B({5, 0}));
              ReadN(fd, 16);  // connect request for "127.0.0.1", port 1
              WriteAll(fd, B({5, 0, 0, 1, 127, 0, 0, 1, 0x12, 0x34}).substr(0, static_cast<size_t>(cut)));
              if (!silent)
                  ::shutdown(fd, SHUT_WR);
              ReadToEof(fd);
              ::close(fd);
          })
    {
    }
    ~CuttingProxy() { FThread.join(); }
    std::string PortText() const { return FListener.PortText(); }

private:
    TestListener FListener;
    std::thread FThread;
};

TEST_F(OwnerRulesTest, SocksReplyCutByAFinIsAFailedConnection)
{
    for (int cut = 0; cut < 10; ++cut) {
        SCOPED_TRACE("reply cut after " + std::to_string(cut) + " bytes");
        CuttingProxy proxy(cut);
        TNetSocket s;
        TRecord r;
        r.Hook(s);
        s.SetSocksServer("127.0.0.1");
        s.SetSocksPort(proxy.PortText());
        s.SetAddr("127.0.0.1");
        s.SetPort("1");
        s.Connect();
        ASSERT_TRUE(WaitFor("the close", [&] { return s.State() == wsClosed && !r.Events.empty(); })) << r.Text();
        EXPECT_EQ(r.Text(), "socks-error:10053 connected:10053 closed:10053 ");
        EXPECT_EQ(s.SendStr("x"), -1);
    }
}

TEST_F(OwnerRulesTest, SocksProxySilentInItsReplyFailsTheConnectionInTime)
{
    CuttingProxy proxy(3, true);
    TNetSocket s;
    TRecord r;
    r.Hook(s);
    s.SocksReplyTimeout = 300;
    s.SetSocksServer("127.0.0.1");
    s.SetSocksPort(proxy.PortText());
    s.SetAddr("127.0.0.1");
    s.SetPort("1");
    s.Connect();
    ASSERT_TRUE(WaitFor("the failed connection", [&] { return s.State() == wsClosed && !r.Events.empty(); })) << r.Text();
    EXPECT_EQ(r.Text(), "socks-error:10060 connected:10060 closed:10060 ");
}

} // namespace
