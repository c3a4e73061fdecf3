// Line mode, the synchronous ReadLine, the logger and name resolution, against loopback peers.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <fstream>
#include <sstream>
#include <arpa/inet.h>
#include <unistd.h>

#include "sockets/NetSocket.h"
#include "sockets/tests/SocketTestSupport.h"

namespace {

class LayerTest : public ::testing::Test {
protected:
    // SetUp makes sure the QCoreApplication exists before any TNetSocket in a test is built.
    void SetUp() override { EnsureApp(); }

    static int ConnectTo(TNetSocket& s, TestListener& l) { return ConnectToListener(s, l); }
};

// In line mode the owner gets one line per OnDataAvailable, terminator included. RcvdCount inside
// the handler equals that line's length, 4 for "AB\r\n".
TEST_F(LayerTest, LinesArriveOneAtATime)
{
    TestListener l;
    TNetSocket s;
    s.SetLineMode(true);
    std::vector<std::string> lines;
    std::vector<int> counts;
    s.OnDataAvailable = [&](TCustomNetSocket* x, uint16_t) {
        counts.push_back(x->RcvdCount());
        lines.push_back(x->ReceiveStr());
    };
    const int peer = ConnectTo(s, l);
    ASSERT_TRUE(WriteAll(peer, "AB\r\nCD\r\n"));
    ASSERT_TRUE(WaitUntil([&] { return lines.size() == 2; }));
    EXPECT_EQ(lines[0], "AB\r\n");
    EXPECT_EQ(lines[1], "CD\r\n");
    EXPECT_EQ(counts, (std::vector<int>{4, 4}));
    // A terminator split across reads is found.
    ASSERT_TRUE(WriteAll(peer, "EF\r"));
    // After fifty ms of event loop with only "EF\r" delivered, no line may have appeared, because
    // a lone CR does not complete a terminator.
    LetTimePass(50);
    EXPECT_EQ(lines.size(), 2u);
    // The "\n" completes "EF\r\n", while "GH" has no terminator and stays held.
    ASSERT_TRUE(WriteAll(peer, "\nGH"));
    ASSERT_TRUE(WaitUntil([&] { return lines.size() == 3; }));
    EXPECT_EQ(lines[2], "EF\r\n");
    // The peer closes: the rest comes as a last line before the close.
    std::vector<std::string> order;
    s.OnSessionClosed = [&](TCustomNetSocket*, uint16_t) { order.push_back("closed"); };
    ::close(peer);
    ASSERT_TRUE(WaitUntil([&] { return !order.empty(); }));
    // Four lines must already exist once the close event is seen, so the held "GH" was flushed
    // before OnSessionClosed ran.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[3], "GH");
}

// A 70000-byte run with no terminator exceeds the line limit, and the wait lasts until a report
// covers all of it. Because the handler leaves clear true, the held bytes are dropped and
// HeldCount reads 0.
TEST_F(LayerTest, LineLimitAndModeSwitch)
{
    TestListener l;
    TNetSocket s;
    s.SetLineMode(true);
    int limitLen = 0;
    s.OnLineLimitExceeded = [&](TCustomNetSocket*, int len, bool& clear) {
        limitLen = len;
        EXPECT_TRUE(clear);
    };
    std::string plain;
    int events = 0;
    s.OnDataAvailable = [&](TCustomNetSocket* x, uint16_t) {
        ++events;
        plain += x->ReceiveStr();
    };
    const int peer = ConnectTo(s, l);
    ASSERT_TRUE(WriteAll(peer, std::string(70000, 'x')));
    ASSERT_TRUE(WaitUntil([&] { return limitLen >= 70000; }));
    EXPECT_EQ(s.HeldCount(), 0);
    // Two bytes held, then line mode off: one event delivers both.
    ASSERT_TRUE(WriteAll(peer, "ab"));
    // With line mode on, "ab" is only held, and no event is raised until the mode is turned off.
    ASSERT_TRUE(WaitUntil([&] { return s.HeldCount() == 2; }));
    EXPECT_EQ(events, 0);
    s.SetLineMode(false);
    ASSERT_TRUE(WaitUntil([&] { return plain == "ab"; }));
    EXPECT_EQ(events, 1);
    ::close(peer);
}

// LineEdit applies the backspace to the held line, so "ab\bc\r\n" arrives as "ac\r\n". LineEcho
// sends the typed bytes back with the backspace echoed as "\b \b", giving 8 bytes in all.
TEST_F(LayerTest, EditAndEcho)
{
    TestListener l;
    TNetSocket s;
    s.SetLineMode(true);
    s.LineEdit = true;
    s.LineEcho = true;
    std::string line;
    s.OnDataAvailable = [&](TCustomNetSocket* x, uint16_t) { line = x->ReceiveStr(); };
    const int peer = ConnectTo(s, l);
    ASSERT_TRUE(WriteAll(peer, "ab\bc\r\n"));
    ASSERT_TRUE(WaitUntil([&] { return !line.empty(); }));
    EXPECT_EQ(line, "ac\r\n");
    EXPECT_EQ(ReadNPumping(peer, 8), "ab\b \bc\r\n");
    ::close(peer);
}

// A negative ReadLine time-out waits about that many milliseconds, so -300 must take at least 290
// ms and returns empty text when nothing came.
TEST_F(LayerTest, ReadLineWaitsWithItsTimeOut)
{
    TestListener l;
    TNetSocket s;
    const int peer = ConnectTo(s, l);
    std::string text;
    const auto t0 = std::chrono::steady_clock::now();
    s.ReadLine(-300, text);
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(took, std::chrono::milliseconds(290));
    EXPECT_LT(took, std::chrono::seconds(60));  // its time-out, not for ever
    EXPECT_EQ(text, "");
    ASSERT_TRUE(WriteAll(peer, "partial"));
    s.ReadLine(-300, text);
    EXPECT_EQ(text, "partial");  // the incomplete line on time-out
    ASSERT_TRUE(WriteAll(peer, "one\r\ntwo\r\n"));
    // With two complete lines buffered, each ReadLine returns exactly one, and the second comes
    // from what the first left held.
    s.ReadLine(2, text);
    EXPECT_EQ(text, "one\r\n");
    s.ReadLine(2, text);
    EXPECT_EQ(text, "two\r\n");
    // Line mode is off after ReadLine returns, so later data is not split into lines.
    EXPECT_FALSE(s.LineMode());
    ::close(peer);
    // A socket that never connected throws from ReadLine instead of waiting.
    TNetSocket closed;
    EXPECT_THROW(closed.ReadLine(1, text), ESocketException);
}

TEST_F(LayerTest, LoggerWritesToFile)
{
    QTemporaryDir dir;
    const std::string path = dir.path().toStdString() + "/net.log";
    // The logger is allocated apart from the socket so it can be deleted while the socket still
    // lives, which the final check relies on.
    auto* logger = new TNetLogger;
    logger->SetLogOptions({loDestFile, loAddStamp, loNetSockInfo});
    TNetSocket s;
    s.SetNetLogger(logger);
    EXPECT_TRUE(s.CheckLogOptions(loNetSockInfo));
    EXPECT_FALSE(s.CheckLogOptions(loNetSockDump));
    // With loDestFile chosen but no file name set, DebugLog throws ELoggerException instead of
    // writing. FAIL catches a call that returns without throwing.
    try {
        s.DebugLog(loNetSockInfo, "x");
        FAIL();
    } catch (const ELoggerException& e) {
        EXPECT_STREQ(e.what(), "File name empty");
    }
    logger->SetLogFileName(path);
    TestListener l;
    const int peer = ConnectTo(s, l);
    // The file is read after Close, and only the connect record, ending in CRLF after the time
    // stamp, is checked.
    s.Close();
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    EXPECT_NE(text.find(" TNetSocket will connect to 127.0.0.1:" + l.PortText() + "\r\n"), std::string::npos);
    EXPECT_EQ(text.substr(2, 1), ":");  // hh:nn:ss:zzz first
    delete logger;
    EXPECT_FALSE(s.CheckLogOptions(loNetSockInfo));  // a freed logger is simply gone
    ::close(peer);
}

// A system without a services database (a container image, a minimal install has no /etc/services):
// the service names a station's user writes in an address still resolve; a database, where there is
// one, is asked first.
TEST(Resolution, ServiceNamesResolveWithoutAServicesDatabase)
{
    EnsureApp();
    // Restore puts the real lookup back whenever the scope is left, including after a failed
    // assertion.
    struct Restore {
        TServicePortLookup system = NetSocketServicesLookup;
        ~Restore() { NetSocketServicesLookup = system; }
    } restore;
    // With the lookup answering 0 for every name, NetSocketResolvePort falls back to built-in
    // names. telnet on tcp gives 23 and a padded " socks " with no protocol gives 1080, while
    // telnet on udp and an unknown name throw.
    NetSocketServicesLookup = [](const std::string&, const std::string&) -> uint16_t { return 0; };
    EXPECT_EQ(NetSocketResolvePort("telnet", "tcp"), 23);
    EXPECT_EQ(NetSocketResolvePort(" socks ", ""), 1080);
    EXPECT_THROW(NetSocketResolvePort("telnet", "udp"), ESocketException);
    EXPECT_THROW(NetSocketResolvePort("no-such-service", "tcp"), ESocketException);
    // A lookup that gives telnet as 2323 wins over the built-in 23, showing that the lookup is
    // asked first.
    NetSocketServicesLookup = [](const std::string& name, const std::string&) -> uint16_t {
        return name == "telnet" ? 2323 : 0;
    };
    EXPECT_EQ(NetSocketResolvePort("telnet", "tcp"), 2323);
}

TEST(Resolution, NamesPortsAndDottedAddresses)
{
    EnsureApp();
    // Surrounding spaces are accepted, but exactly four parts are required, with no empty leading
    // part and no part above 255.
    EXPECT_TRUE(NetSocketIsDottedIP(" 1.2.3.4 "));
    EXPECT_FALSE(NetSocketIsDottedIP("1.2.3"));
    EXPECT_FALSE(NetSocketIsDottedIP("1.2.3.4.5"));
    EXPECT_FALSE(NetSocketIsDottedIP(".1.2.3"));
    EXPECT_FALSE(NetSocketIsDottedIP("1.2.3.256"));
    // The all-ones address resolves to 0xFFFFFFFF and is not taken as a failure. localhost matches
    // loopback in network byte order.
    EXPECT_EQ(NetSocketResolveHost("255.255.255.255"), 0xFFFFFFFFu);
    EXPECT_EQ(NetSocketResolveHost("localhost"), htonl(INADDR_LOOPBACK));
    // A port string is read up to its first non-digit, so "80x" gives 80. Thirty-two digits and
    // 70000 both throw.
    EXPECT_EQ(NetSocketResolvePort("80x", "tcp"), 80);
    EXPECT_EQ(NetSocketResolvePort("telnet", "tcp"), 23);
    EXPECT_THROW(NetSocketResolvePort(std::string(32, '1'), "tcp"), ESocketException);
    EXPECT_THROW(NetSocketResolvePort("70000", "tcp"), ESocketException);
    // The protocol name "UDP" in capitals still resolves, to 17.
    EXPECT_EQ(NetSocketResolveProto("UDP"), 17);
    try {
        NetSocketResolveHost("no.such.host.invalid");
        FAIL();
    } catch (const ESocketException& e) {
        // rfind from position 0 checks only that the message starts with this prefix; the text
        // after " - " is not checked.
        EXPECT_EQ(std::string(e.what()).rfind("Winsock Resolve Host: Cannot convert host address 'no.such.host.invalid' - ", 0), 0u);
    }
    // Asynchronous look-ups: a dotted address answers before DnsLookup returns.
    TNetSocket s;
    // -1 marks no answer yet, and the handler stores the error code, which is 0 on success.
    int done = -1;
    s.OnDnsLookupDone = [&](TCustomNetSocket*, uint16_t e) { done = e; };
    // A dotted address is answered inside DnsLookup, so done is 0 before any event loop runs. A
    // name needs WaitUntil to run events until the answer comes.
    s.DnsLookup("10.0.0.1");
    EXPECT_EQ(done, 0);
    EXPECT_EQ(s.DnsResult(), "10.0.0.1");
    done = -1;
    s.DnsLookup("localhost");
    ASSERT_TRUE(WaitUntil([&] { return done >= 0; }));
    EXPECT_EQ(done, 0);
    EXPECT_EQ(s.DnsResult(), "127.0.0.1");
    done = -1;
    // An unresolvable name still raises OnDnsLookupDone, this time with a non-zero code.
    s.DnsLookup("no.such.host.invalid");
    ASSERT_TRUE(WaitUntil([&] { return done >= 0; }));
    EXPECT_NE(done, 0);
}

} // namespace
