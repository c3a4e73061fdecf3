// The socket's contract with its owner (see NetSocketCore.h) as a property over random connections:
// plain, through a SOCKS 5 proxy, TLS 1.2 and 1.3, against a python peer that behaves as drawn for
// each connection (reads all, resets, ends its direction, sends its close notification, sends data of
// its own, cuts its proxy reply), with an owner that reads in pieces and sends, closes or deletes in
// an event drawn too. ZELT_SOCKET_CONTRACT_SEED and ZELT_SOCKET_CONTRACT_COUNT choose the draw.
#include "sockets/NetSocket.h"
#include "sockets/tests/SocketTestPattern.h"
#include "support/SslPeer.h"
#include "support/TestPki.h"

#include <gtest/gtest.h>


#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace ssltest;

namespace {

// One python process serves every connection of a draw, one after the other, each as the plan on its
// command line says: "<transport>/<behaviour>/<count>" per connection, transports plain, socks (a SOCKS
// 5 proxy that then serves as plain), tls1.2, tls1.3; behaviours read (to the end), reset (after
// <count> bytes, linger 0), fin (after <count> bytes ends its direction, reads on), notify (TLS: after
// <count> bytes its close notification, reads on), send (sends <count> bytes of the pattern, reads on),
// update (TLS 1.3: after <count> bytes asks for a key update, ours requested too, sends 1000 bytes of the
// pattern, reads on), cut (socks: the first <count> bytes of its reply, then its end). For each it prints
// "CONN <i> RECEIVED <bytes> <sha256>".
const std::string kContractPeer = std::string(kPythonPattern) + R"PY(
import ctypes, hashlib, socket, ssl, struct, sys
libssl = ctypes.CDLL("libssl.so.3")
libssl.SSL_key_update.argtypes = [ctypes.c_void_p, ctypes.c_int]
cert, key, plan = sys.argv[1], sys.argv[2], sys.argv[3].split(",")
contexts = {}
for name, version in (("tls1.2", ssl.TLSVersion.TLSv1_2), ("tls1.3", ssl.TLSVersion.TLSv1_3)):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    ctx.minimum_version = ctx.maximum_version = version
    contexts[name] = ctx
ls = socket.socket()
ls.bind(("127.0.0.1", 0))
ls.listen(4)
print("ACCEPT 127.0.0.1:%d" % ls.getsockname()[1], flush=True)

def recvn(conn, n):
    b = b""
    while len(b) < n:
        c = conn.recv(n - len(b))
        if not c:
            break
        b += c
    return b

class Plain:
    def __init__(self, conn):
        self.conn = conn
    def read(self, n):
        try:
            return self.conn.recv(n)
        except ConnectionResetError:
            return b""
    def write(self, data):
        self.conn.sendall(data)
    def end(self):
        self.conn.shutdown(socket.SHUT_WR)

class Tls:
    def __init__(self, conn, ctx):
        self.conn = conn
        self.incoming, self.outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
        self.tls = ctx.wrap_bio(self.incoming, self.outgoing, server_side=True)
        self.closed = self.ending = False
        while True:
            try:
                self.tls.do_handshake()
                break
            except ssl.SSLWantReadError:
                self.flush()
                if not self.feed():
                    raise ConnectionError("closed in the handshake")
        self.flush()
    def flush(self):
        data = self.outgoing.read()
        if data:
            self.conn.sendall(data)
    def feed(self):
        try:
            b = self.conn.recv(65536)
        except ConnectionResetError:
            b = b""
        if b:
            self.incoming.write(b)
        else:
            self.incoming.write_eof()
        return bool(b)
    def read(self, n):
        while not self.closed:
            try:
                b = self.tls.read(n)
                self.flush()
                return b
            except ssl.SSLWantReadError:
                # Everything fed is read: the notification goes without meeting data of the peer
                # (OpenSSL drops what it reads while it waits for the other notification).
                if self.ending:
                    self.ending = False
                    try:
                        self.tls.unwrap()
                    except ssl.SSLWantReadError:
                        pass
                self.flush()
                if not self.feed():
                    self.closed = True
            except (ssl.SSLZeroReturnError, ssl.SSLEOFError, ssl.SSLError):
                self.closed = True
        return b""
    def write(self, data):
        self.tls.write(data)
        self.flush()
    def end(self):
        self.ending = True
    def update_keys(self):
        # python offers no key update: OpenSSL's own call on the engine of python's TLS object, whose
        # pointer follows the object's header and its socket reference.
        engine = ctypes.c_void_p.from_address(id(self.tls._sslobj) + 2 * ctypes.sizeof(ctypes.c_void_p) + 8).value
        libssl.SSL_key_update(engine, 1)
        self.write(pattern(1000))

for i, item in enumerate(plan):
    transport, kind, count = item.split("/")
    count = int(count)
    conn, _ = ls.accept()
    h, n = hashlib.sha256(), 0
    try:
        if transport == "socks":
            recvn(conn, 3)
            conn.sendall(b"\x05\x00")
            head = recvn(conn, 5)
            recvn(conn, head[4] + 2 if len(head) == 5 else 0)
            reply = b"\x05\x00\x00\x01\x7f\x00\x00\x01\x12\x34"
            if kind == "cut":
                conn.sendall(reply[:count])
                conn.shutdown(socket.SHUT_WR)
                while conn.recv(65536):
                    pass
                raise ConnectionError("cut")
            conn.sendall(reply)
        peer = Tls(conn, contexts[transport]) if transport.startswith("tls") else Plain(conn)
        if kind == "send":
            peer.write(pattern(count))
        acted = kind not in ("reset", "fin", "notify", "update")
        while True:
            if not acted and n >= count:
                acted = True
                if kind == "reset":
                    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                    break
                if kind == "update":
                    peer.update_keys()
                else:
                    peer.end()
            b = peer.read(65536 if acted else max(1, min(65536, count - n)))
            if not b:
                break
            n += len(b)
            h.update(b)
    except (ConnectionError, OSError):
        pass
    conn.close()
    print("CONN %d RECEIVED %d %s" % (i, n, h.hexdigest()), flush=True)
)PY";

enum class TOwnerMoment { None, Connected, DataSent, DataAvailable, Closed };
enum class TOwnerAction { Send, Close, Delete };

// What is drawn for one connection.
struct TDraw {
  std::string Transport;  // plain, socks, tls1.2, tls1.3
  std::string Behaviour;  // the peer's
  int Count = 0;
  size_t FirstSend = 0;   // bytes the owner sends in its connect event
  size_t ReadPiece = 1;   // the most the owner reads in one data event
  TOwnerMoment Moment = TOwnerMoment::None;
  TOwnerAction Action = TOwnerAction::Send;
  std::string Text() const {
    static const char* const moments[] = {"none", "connected", "data-sent", "data-available", "closed"};
    static const char* const actions[] = {"send", "close", "delete"};
    return Transport + "/" + Behaviour + "/" + std::to_string(Count) + " owner sends " + std::to_string(FirstSend) +
           ", reads " + std::to_string(ReadPiece) + " at a time, " + actions[static_cast<int>(Action)] + " in " +
           moments[static_cast<int>(Moment)];
  }
};

TDraw Draw(std::mt19937& rng) {
  auto pick = [&](int n) { return static_cast<int>(std::uniform_int_distribution<int>(0, n - 1)(rng)); };
  static const char* const transports[] = {"plain", "socks", "tls1.2", "tls1.3"};
  TDraw d;
  d.Transport = transports[pick(4)];
  std::vector<std::string> behaviours = {"read", "reset", "send"};
  if (d.Transport.rfind("tls", 0) == 0) behaviours.push_back("notify");
  else behaviours.push_back("fin");
  if (d.Transport == "tls1.3") behaviours.push_back("update");
  if (d.Transport == "socks") behaviours.push_back("cut");
  d.Behaviour = behaviours[static_cast<size_t>(pick(static_cast<int>(behaviours.size())))];
  d.FirstSend = static_cast<size_t>(pick(4) == 0 ? 0 : pick(256 * 1024));
  d.Count = d.Behaviour == "cut" ? pick(10) : d.Behaviour == "send" ? pick(128 * 1024) : pick(static_cast<int>(d.FirstSend) + 2);
  d.ReadPiece = static_cast<size_t>(1 + pick(pick(2) ? 64 : 8192));
  d.Moment = static_cast<TOwnerMoment>(pick(5));
  d.Action = static_cast<TOwnerAction>(pick(3));
  return d;
}

// The owner of one connection: it records every event, and any event after its delete.
struct TOwner {
  TDraw D;
  TSslContext* Ctx = nullptr;
  TNetSocket* S = nullptr;
  std::string Sent, Received;
  std::vector<std::string> Events;
  std::vector<std::string> Violations;
  bool Deleted = false, OwnerClosed = false, ActionDone = false;
  int Connected = -1, Closed = -1, ClosedCount = 0, DataSentCount = 0;
  size_t SentAtLastDataSent = 0;

  void Note(const std::string& e) {
    Events.push_back(e);
    if (Deleted) Violations.push_back("event after the delete: " + e);
    if (Connected != 0 && (e == "data" || e.rfind("data-sent", 0) == 0))
      Violations.push_back(e + " before the session opened");
  }
  void Send(size_t n) {
    const std::string block = PatternBytes(Sent.size() + n).substr(Sent.size());
    const int taken = S->SendStr(block);
    if (taken > 0) Sent += block.substr(0, static_cast<size_t>(taken));
    Events.push_back("send " + std::to_string(n) + " took " + std::to_string(taken));
  }
  // The drawn action, once, in the drawn event; true when the socket is gone.
  bool Act(TOwnerMoment now) {
    if (ActionDone || now != D.Moment) return false;
    ActionDone = true;
    switch (D.Action) {
      case TOwnerAction::Send: Send(4096); return false;
      case TOwnerAction::Close:
        OwnerClosed = true;
        Events.push_back("owner close");
        S->Close();
        return false;
      case TOwnerAction::Delete:
        Events.push_back("owner delete");
        Deleted = true;
        delete S;
        S = nullptr;
        return true;
    }
    return false;
  }
  void Start(const std::string& port) {
    S = new TNetSocket;
    S->OnError = [this](TCustomNetSocket*) { Note("error"); };
    S->OnBgException = [this](TCustomNetSocket*, const std::exception& e, bool&) { Note(std::string("exception ") + e.what()); };
    S->OnSocksError = [this](TCustomNetSocket*, int e, const std::string&) { Note("socks-error:" + std::to_string(e)); };
    S->OnSessionConnected = [this](TCustomNetSocket*, uint16_t e) {
      Note("connected:" + std::to_string(e));
      Connected = e;
      if (e != 0) return;
      if (D.FirstSend > 0) Send(D.FirstSend);
      Act(TOwnerMoment::Connected);
    };
    S->OnDataSent = [this](TCustomNetSocket*, uint16_t e) {
      Note("data-sent:" + std::to_string(e));
      ++DataSentCount;
      SentAtLastDataSent = Sent.size();
      Act(TOwnerMoment::DataSent);
    };
    S->OnDataAvailable = [this](TCustomNetSocket* s, uint16_t) {
      Note("data");
      std::string piece(D.ReadPiece, '\0');
      const int n = s->Receive(piece.data(), static_cast<int>(piece.size()));
      if (n > 0) Received.append(piece.data(), static_cast<size_t>(n));
      Act(TOwnerMoment::DataAvailable);
    };
    S->OnSessionClosed = [this](TCustomNetSocket* s, uint16_t e) {
      Note("closed:" + std::to_string(e));
      Closed = e;
      ++ClosedCount;
      if (ClosedCount > 1) Violations.push_back("a second closed event");
      if (s->SendStr("after the end") != -1) Violations.push_back("a send in the closed event was taken");
      Act(TOwnerMoment::Closed);
    };
    if (D.Transport.rfind("tls", 0) == 0) {
      S->SetSslContext(Ctx);
      S->SslEnable = true;
    }
    S->SetAddr("127.0.0.1");
    if (D.Transport == "socks") {
      S->SetSocksServer("127.0.0.1");
      S->SetSocksPort(port);
      S->SetPort("1");
    } else {
      S->SetPort(port);
    }
    S->Connect();
  }
  bool Ended() const { return Deleted || ClosedCount > 0; }
  // Once the owner has nothing more to do, it closes.
  void Nudge() {
    if (Ended() || OwnerClosed || !S || Connected != 0) return;
    const bool allSent = DataSentCount > 0 && SentAtLastDataSent == Sent.size();
    if (!allSent && !Sent.empty()) return;
    if (D.Behaviour == "send" && Received.size() < static_cast<size_t>(D.Count)) return;
    // The peer's key update comes with 1000 bytes once it has read its count.
    if (D.Behaviour == "update" && Sent.size() >= static_cast<size_t>(D.Count) && Received.size() < 1000) return;
    OwnerClosed = true;
    Events.push_back("test close");
    S->Close();
  }
};

// The peer's line for connection i: bytes received and their hash.
bool PeerReport(TSslPeer& peer, size_t i, size_t& bytes, std::string& sha) {
  const std::string head = "CONN " + std::to_string(i) + " RECEIVED ";
  std::string out;
  if (!WaitUntil([&] {
        out = peer.Output();
        const size_t at = out.find(head);
        return at != std::string::npos && out.find('\n', at) != std::string::npos;
      }))
    return false;
  const size_t at = out.find(head) + head.size();
  const size_t space = out.find(' ', at);
  bytes = std::stoul(out.substr(at, space - at));
  sha = out.substr(space + 1, out.find('\n', at) - space - 1);
  return true;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string t;
  for (const auto& l : lines) t += l + " | ";
  return t;
}

TEST(SocketContract, RandomPeersAndOwnersKeepTheContract) {
  EnsureApp();
  const char* seedText = std::getenv("ZELT_SOCKET_CONTRACT_SEED");
  const char* countText = std::getenv("ZELT_SOCKET_CONTRACT_COUNT");
  const unsigned seed = seedText ? static_cast<unsigned>(std::strtoul(seedText, nullptr, 10))
                                 : static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
  const int count = countText ? std::atoi(countText) : 40;
  SCOPED_TRACE("ZELT_SOCKET_CONTRACT_SEED=" + std::to_string(seed) + " ZELT_SOCKET_CONTRACT_COUNT=" +
               std::to_string(count));
  std::mt19937 rng(seed);
  std::vector<TDraw> draws;
  std::string plan;
  for (int i = 0; i < count; ++i) {
    draws.push_back(Draw(rng));
    plan += (i ? "," : "") + draws.back().Transport + "/" + draws.back().Behaviour + "/" + std::to_string(draws.back().Count);
  }
  TTestPki pki;
  const TCertFiles server = pki.Issue("server", "/CN=localhost", "DNS:localhost,IP:127.0.0.1");
  TSslContext ctx;
  TSslPeer peer("python3", {"-c", kContractPeer, server.Cert, server.Key, plan});
  const std::string port = peer.WaitForAcceptPort();
  ASSERT_FALSE(port.empty()) << peer.Output();
  for (size_t i = 0; i < draws.size(); ++i) {
    TOwner o;
    o.D = draws[i];
    o.Ctx = &ctx;
    SCOPED_TRACE("connection " + std::to_string(i) + ": " + o.D.Text());
    o.Start(port);
    const bool ended = WaitUntil([&] {
      o.Nudge();
      return o.Ended();
    });
    const std::string engine = o.S && !ended ? o.S->SslEngineState() : std::string();
    // The peer reports once the connection is gone.
    delete o.S;
    o.S = nullptr;
    size_t bytes = 0;
    std::string sha;
    ASSERT_TRUE(PeerReport(peer, i, bytes, sha)) << peer.Output() << "\nevents: " << Joined(o.Events);
    const std::string what = "\nevents: " + Joined(o.Events) + "\npeer received " + std::to_string(bytes) + " of " +
                             std::to_string(o.Sent.size());
    ASSERT_TRUE(ended) << "the connection never ended" << what << "\n" << engine;
    EXPECT_TRUE(o.Violations.empty()) << Joined(o.Violations) << what;
    // Byte-exact: what came to the peer is what the owner sent, from its first byte.
    ASSERT_LE(bytes, o.Sent.size()) << what;
    EXPECT_EQ(sha, Sha256Hex(o.Sent.substr(0, bytes))) << "the peer's bytes differ from ours" << what;
    const std::string expected = PatternBytes(o.Received.size());
    const auto differ = std::mismatch(o.Received.begin(), o.Received.end(), expected.begin());
    EXPECT_TRUE(differ.first == o.Received.end())
        << "the peer's bytes reached us changed from byte " << (differ.first - o.Received.begin()) << " of "
        << o.Received.size() << what;
    if (o.Deleted) continue;
    EXPECT_EQ(o.ClosedCount, 1) << what;
    // A session that never opened ends with an error the owner hears of.
    if (o.Connected != 0 && !(o.OwnerClosed && o.Connected < 0)) {
      EXPECT_TRUE(o.Connected > 0 || o.Closed > 0) << "a failed connection reported as a clean one" << what;
    }
    // A clean close means every byte the owner handed over reached the peer, unless the owner's own
    // close ended it early against a peer that reset (the close of the owner is reported at once).
    const bool peerReadsToTheEnd = o.D.Behaviour != "reset";
    if (o.Closed == 0 && (peerReadsToTheEnd || !o.OwnerClosed)) {
      EXPECT_EQ(bytes, o.Sent.size()) << "a close reported clean lost data" << what;
    }
  }
}

}  // namespace
