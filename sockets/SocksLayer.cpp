/*
 * Adds a SOCKS 4, 4A or 5 client handshake on top of TCustomNetSocket. Connect points the socket
 * at the proxy and keeps the destination port. When the proxy connection opens,
 * TriggerSessionConnectedSpecial sends the first request and arms a timeout. Incoming bytes then
 * gather in FRcvBuf, where ProcessReply moves the state through method choice, authentication and
 * connect. A failure goes through DataAvailableError. Success goes through NegotiationDone, whose
 * leftover bytes the GetRcvdCount and DoRecv overrides serve before the socket's own, and after
 * each owner callback an AliveToken check stops further work if the token expired.
 */
#include "sockets/SocksLayer.h"

#include <arpa/inet.h>
#include <cctype>
#include <cstring>
#include <typeinfo>

namespace {

// Returns an empty string when the text is all blanks, so "  \n" becomes "" and "  5 \n" becomes
// "5".
std::string TrimText(const std::string& s)
{
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// Converts through unsigned char so bytes above 127 do not reach toupper as negative values.
std::string Upper(std::string s)
{
    for (auto& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Splits the port into two bytes, high byte first, as the SOCKS requests expect: 1080 (0x0438)
// gives 0x04, 0x38.
std::string Port16(uint16_t port)
{
    return {static_cast<char>(port >> 8), static_cast<char>(port & 0xFF)};
}

// Reads a reply byte as unsigned so comparisons such as != 5 or case 90 work for any byte value;
// callers check the buffer length beforehand.
unsigned char U(const std::string& s, size_t i)
{
    return static_cast<unsigned char>(s[i]);
}

} // namespace

void TCustomSocksNetSocket::SetSocksLevel(const std::string& v)
{
    if (FState != wsClosed) {
        RaiseException("Can't change socks level if not closed");
        return;
    }
    // Accepts any case and surrounding blanks, so " 4a " is stored as "4A".
    const std::string level = Upper(TrimText(v));
    if (level != "4" && level != "4A" && level != "5") {
        RaiseException("Invalid socks level. Must be 4, 4A or 5.");
        return;
    }
    FSocksLevel = level;
}

void TCustomSocksNetSocket::SetSocksServer(const std::string& v)
{
    if (FState != wsClosed) {
        RaiseException("Can't change socks server if not closed");
        return;
    }
    FSocksServer = TrimText(v);
    // An empty or all-blank server turns the proxy off, and Connect then connects directly.
    FSocksServerAssigned = !FSocksServer.empty();
}

void TCustomSocksNetSocket::SetSocksPort(const std::string& v)
{
    if (FState != wsClosed) {
        RaiseException("Can't change socks port if not closed");
        return;
    }
    FSocksPortStr = TrimText(v);
    FSocksPortAssigned = !FSocksPortStr.empty();
}

// Calls the base reset first, then returns to level 5 with no proxy and no held bytes.
void TCustomSocksNetSocket::AssignDefaultValue()
{
    TCustomNetSocket::AssignDefaultValue();
    FSocksState = socksData;
    FSocksServer.clear();
    FSocksServerAssigned = false;
    FSocksPortStr.clear();
    FSocksPortAssigned = false;
    FSocksLevel = "5";
    FRcvdData.clear();
    FRcvBuf.clear();
}

void TCustomSocksNetSocket::Connect()
{
    // Without a proxy server, no negotiation takes place and the state stays socksData.
    if (!FSocksServerAssigned) {
        TCustomNetSocket::Connect();
        return;
    }
    const std::string proto = Upper(TrimText(FProtoStr));
    if (proto != "TCP" && proto != "6") {
        RaiseException("TCP is the only protocol supported thru socks server");
        return;
    }
    // Every length goes out in one byte: longer texts cannot be sent and would corrupt the request.
    if (SocksAuthentication == socksAuthenticateUsercode &&
        (SocksUsercode.size() > 255 || SocksPassword.size() > 255)) {
        RaiseException("Connect: SOCKS user code and password are limited to 255 bytes");
        return;
    }
    // Only version 5 sends the host name with a one-byte length; 4A ends it with a NUL instead.
    if (FSocksLevel == "5" && FAddrStr.size() > 255) {
        RaiseException("Connect: SOCKS host name is limited to 255 bytes");
        return;
    }
    try {
        if (!FSocksPortAssigned)
            throw ESocketException("Winsock Resolve Port: Invalid Port.");
        // Fsin receives the proxy's address and port, so the base Connect dials the proxy. The
        // destination port is kept in host order for the SOCKS request.
        Fsin.sin_port = htons(NetSocketResolvePort(FSocksPortStr, "tcp"));
        FPortResolved = true;
        Fsin.sin_addr.s_addr = NetSocketResolveHost(FSocksServer);
        FAddrResolved = true;
        if (!FPortAssigned)
            throw ESocketException("Winsock Resolve Port: Invalid Port.");
        FSocksDestPort = NetSocketResolvePort(FPortStr, "tcp");
    } catch (const std::exception& e) {
        RaiseException(std::string("Connect: ") + e.what());
        return;
    }
    // The state is set before the base Connect so that the proxy's connect event is caught by
    // TriggerSessionConnectedSpecial. Clearing the buffers keeps an earlier connection's bytes and
    // bound address out of this one.
    FSocksState = socksNegociateMethods;
    FRcvBuf.clear();
    FRcvdData.clear();
    FBoundAddr.clear();
    FBoundPort.clear();
    TCustomNetSocket::Connect();
}

// Only outgoing connections can go through the proxy.
void TCustomSocksNetSocket::Listen()
{
    if (FSocksServerAssigned) {
        RaiseException("Listening is not supported thru socks server");
        return;
    }
    TCustomNetSocket::Listen();
}

void TCustomSocksNetSocket::TriggerSocksConnected(uint16_t error)
{
    CallOwner(OnSocksConnected, this, error);
}

void TCustomSocksNetSocket::TriggerSocksError(int error, const std::string& msg)
{
    CallOwner(OnSocksError, this, error, msg);
}

void TCustomSocksNetSocket::TriggerSocksAuthState(TSocksAuthState state)
{
    CallOwner(OnSocksAuthState, this, state);
}

void TCustomSocksNetSocket::WndProc(TNetMessage& msg)
{
    if (msg.Msg != WM_SOCKS_TIMEOUT) {
        TCustomNetSocket::WndProc(msg);
        return;
    }
    // Drops a timeout posted for an earlier connection, one that arrives after the negotiation
    // ended, or one that arrives once the socket is closed.
    if (msg.Generation == Generation() && SocksNegotiating() && FHSocket != INVALID_SOCKET)
        DataAvailableError(WSAETIMEDOUT, "socks server timed out");
}

int TCustomSocksNetSocket::Send(const void* data, int len)
{
    // The owner's session is not open before the negotiation has ended.
    if (SocksNegotiating()) {
        NetSocket_WSASetLastError(WSAENOTCONN);
        ReportSocketError("Send", WSAENOTCONN);
        return -1;
    }
    return TCustomNetSocket::Send(data, len);
}

// Calls the base Send directly because this class's Send refuses data while negotiating.
// Exceptions are swallowed here.
void TCustomSocksNetSocket::SendNegotiation(const std::string& bytes)
{
    try {
        TCustomNetSocket::Send(bytes.data(), static_cast<int>(bytes.size()));
    } catch (...) {
        // The negotiation reports its failures through the replies.
    }
}

void TCustomSocksNetSocket::TriggerDataSent(uint16_t error)
{
    // The negotiation's own bytes are none of the owner's business.
    if (!SocksNegotiating())
        TCustomNetSocket::TriggerDataSent(error);
}

void TCustomSocksNetSocket::TriggerSessionConnectedSpecial(uint16_t error)
{
    // Only the connection to the proxy is intercepted; the owner's session event comes later, from
    // NegotiationDone or a failure.
    if (FSocksState != socksNegociateMethods) {
        TCustomNetSocket::TriggerSessionConnectedSpecial(error);
        return;
    }
    auto alive = AliveToken();
    TriggerSocksConnected(error);
    if (alive.expired())
        return;
    // If the proxy could not be reached, the state is reset first, so the base layer reports the
    // failure as an ordinary connect error.
    if (error != 0) {
        FSocksState = socksData;
        TCustomNetSocket::TriggerSessionConnectedSpecial(error);
        return;
    }
    // One timer covers every remaining step of the negotiation, not each reply.
    PostMessageToSelfAfter(WM_SOCKS_TIMEOUT, SocksReplyTimeout);
    // Both "4" and "4A" skip the method phase and send the connect request at once.
    if (FSocksLevel[0] == '4') {
        SocksDoConnect();
    } else {
        // Offers exactly one method: 2 (user name and password) or 0 (none). The request bytes are
        // version 5, one method, and the method number.
        FSocksAuthNumber = SocksAuthentication == socksAuthenticateUsercode ? 2 : 0;
        SendNegotiation({5, 1, static_cast<char>(FSocksAuthNumber)});
    }
}

void TCustomSocksNetSocket::SocksDoConnect()
{
    FSocksState = socksConnect;
    FRcvBuf.clear();
    if (FSocksLevel[0] == '4') {
        uint32_t ip = 0;
        if (FSocksLevel == "4A") {
            ip = htonl(1);  // 0.0.0.1: the proxy resolves the name
        } else {
            // Plain version 4 needs a local lookup; a failure is reported as 20017 and closes the
            // socket.
            try {
                ip = NetSocketResolveHost(FAddrStr);
            } catch (const std::exception& e) {
                LastError = 20017;
                TriggerSocksError(20017, std::string("ESocketException ") + e.what());
                InternalClose(true, 20017);
                return;
            }
        }
        // Layout: version 4, command 1 (connect), port high byte first, the four address bytes as
        // resolved, the user id, and a NUL.
        std::string req = {4, 1};
        req += Port16(FSocksDestPort);
        req.append(reinterpret_cast<const char*>(&ip), 4);
        req += SocksUsercode;
        req += '\0';
        if (FSocksLevel == "4A") {
            req += FAddrStr;
            req += '\0';
        }
        SendNegotiation(req);
        return;
    }
    // Version 5, connect, reserved 0, address type 3 (domain name) and the name's length. The name
    // is sent as text even for an IP literal.
    std::string req = {5, 1, 0, 3, static_cast<char>(FAddrStr.size())};
    req += FAddrStr;
    req += Port16(FSocksDestPort);
    SendNegotiation(req);
}

void TCustomSocksNetSocket::SocksDoAuthenticate()
{
    FSocksState = socksAuthenticate;
    FRcvBuf.clear();
    auto alive = AliveToken();
    TriggerSocksAuthState(socksAuthStart);
    if (alive.expired())
        return;
    // The sub-negotiation is version 1, then the user-name length and bytes, then the password
    // length and bytes; Connect has already refused lengths over 255.
    std::string req = {1, static_cast<char>(SocksUsercode.size())};
    req += SocksUsercode;
    req += static_cast<char>(SocksPassword.size());
    req += SocksPassword;
    SendNegotiation(req);
}

// Reports in three steps, checking the token after each: the SOCKS error event, the
// session-connected event with the code, and then the close. The state is reset before the second
// step so the base layer passes the event on.
void TCustomSocksNetSocket::DataAvailableError(int code, const std::string& text)
{
    auto alive = AliveToken();
    TriggerSocksError(code, text);
    if (alive.expired())
        return;
    FSocksState = socksData;
    TCustomNetSocket::TriggerSessionConnectedSpecial(static_cast<uint16_t>(code));
    if (alive.expired())
        return;
    InternalClose(true, static_cast<uint16_t>(code));
}

// The first replyLength bytes of FRcvBuf are the reply. For example, an 8-byte version 4 reply
// followed by 3 bytes leaves those 3 in FRcvdData.
void TCustomSocksNetSocket::NegotiationDone(size_t replyLength)
{
    FRcvdData = FRcvBuf.substr(replyLength);
    FRcvBuf.clear();
    FSocksState = socksData;
    auto alive = AliveToken();
    TCustomNetSocket::TriggerSessionConnectedSpecial(0);
    if (alive.expired() || FHSocket == INVALID_SOCKET)
        return;
    // The data path: bytes that came with the reply are not left waiting for the next read. Held here,
    // they raise no read event of the socket: they are offered again while the owner takes some.
    if (FRcvdData.empty() && TCustomNetSocket::GetRcvdCount() <= 0)
        return;
    // The generation check stops the loop if the owner closed and reconnected inside the event.
    const uint64_t gen = Generation();
    for (;;) {
        const size_t held = FRcvdData.size();
        TriggerDataAvailable(0);
        // Loops only while the owner keeps taking part of the held bytes. It stops when they are
        // all taken, when none were taken, or when the object or the connection is gone.
        if (alive.expired() || gen != Generation() || FRcvdData.empty() || FRcvdData.size() == held)
            return;
    }
}

// During negotiation the owner gets no data event; the bytes are read here as reply bytes.
bool TCustomSocksNetSocket::TriggerDataAvailable(uint16_t error)
{
    if (FSocksState == socksData)
        return TCustomNetSocket::TriggerDataAvailable(error);
    if (error != 0) {
        DataAvailableError(error, "data receive error");
        return true;
    }
    // Reads whatever the socket reports and asks for at least one byte. The base DoRecv is used so
    // that held FRcvdData is not mixed in.
    int waiting = TCustomNetSocket::GetRcvdCount();
    if (waiting <= 0)
        waiting = 1;
    std::string chunk(static_cast<size_t>(waiting), '\0');
    const int n = TCustomNetSocket::DoRecv(chunk.data(), waiting, 0);
    if (n <= 0)
        return true;
    FRcvBuf.append(chunk.data(), static_cast<size_t>(n));
    ProcessReply();
    return true;
}

// Each call re-examines FRcvBuf from its start and returns without action while a reply is still
// incomplete, waiting for more bytes.
void TCustomSocksNetSocket::ProcessReply()
{
    switch (FSocksState) {
    case socksNegociateMethods: {
        if (FSocksLevel[0] == '4') {
            DataAvailableError(20001, "TNetSocket logic error");
            return;
        }
        // The method reply is two bytes: version and the chosen method.
        if (FRcvBuf.size() < 2)
            return;
        if (U(FRcvBuf, 0) != 5) {
            DataAvailableError(20002, "socks version error");
            return;
        }
        const unsigned char method = U(FRcvBuf, 1);
        if (method == 0) {
            // The owner asked for a user name and password, but the server chose no
            // authentication.
            if (FSocksAuthNumber == 2) {
                auto alive = AliveToken();
                TriggerSocksAuthState(socksAuthNotRequired);
                if (alive.expired())
                    return;
            }
            SocksDoConnect();
        } else if (method == 2) {
            SocksDoAuthenticate();
        } else {
            DataAvailableError(20003, "authentification method not acceptable");
        }
        return;
    }
    case socksAuthenticate: {
        // FRcvBuf holds at least one byte here, because TriggerDataAvailable only calls
        // ProcessReply after appending some.
        if (U(FRcvBuf, 0) != 1) {
            DataAvailableError(20002, "socks version error");
            return;
        }
        if (FRcvBuf.size() < 2)
            return;  // the status byte is still on its way
        // The server must not send anything after the status byte before the connect request, so
        // extra bytes fail the exchange.
        if (FRcvBuf.size() > 2) {
            DataAvailableError(20001, "too much data availaible");
            return;
        }
        if (U(FRcvBuf, 1) != 0) {
            DataAvailableError(20015, "socks authentication failed");
            return;
        }
        FRcvBuf.clear();
        auto alive = AliveToken();
        TriggerSocksAuthState(socksAuthSuccess);
        if (alive.expired())
            return;
        SocksDoConnect();
        return;
    }
    case socksConnect: {
        if (FSocksLevel[0] == '4') {
            // The version 4 reply is exactly 8 bytes, and its first byte is 0, not 4.
            if (FRcvBuf.size() < 8)
                return;
            if (U(FRcvBuf, 0) != 0) {
                DataAvailableError(20002, "socks version error");
                return;
            }
            switch (U(FRcvBuf, 1)) {
            // 90 means the request was granted; any bytes after the first 8 are application data.
            case 90: NegotiationDone(8); return;
            case 91: DataAvailableError(20016, "request rejected or failed"); return;
            case 92: DataAvailableError(20008, "connection refused"); return;
            case 93: DataAvailableError(20015, "authentification failed"); return;
            default: DataAvailableError(20012, "unassigned error #" + std::to_string(U(FRcvBuf, 1))); return;
            }
        }
        if (U(FRcvBuf, 0) != 5) {
            DataAvailableError(20002, "socks version error");
            return;
        }
        if (FRcvBuf.size() < 2)
            return;
        static const char* const kTexts[] = {"general SOCKS server failure", "connection not allowed by ruleset",
                                             "network unreachable", "host unreachable", "connection refused",
                                             "time to live expired", "command not supported",
                                             "address type not supported"};
        const unsigned char rep = U(FRcvBuf, 1);
        if (rep != 0) {
            // Reply codes 1 to 8 map to errors 20004 to 20011 and kTexts[0] to kTexts[7]. For
            // example, 5 gives 20008 "connection refused", the same code as version 4's 92.
            if (rep >= 1 && rep <= 8)
                DataAvailableError(20003 + rep, kTexts[rep - 1]);
            else
                DataAvailableError(20012, "unassigned error #" + std::to_string(rep));
            return;
        }
        // Byte 4 is needed before a domain-name reply can be sized.
        if (FRcvBuf.size() < 5)
            return;
        const unsigned char atyp = U(FRcvBuf, 3);
        size_t len;
        // Four header bytes, then the address, then two port bytes: IPv4 4+4+2=10; IPv6 4+16+2=22;
        // a name of 11 bytes 4+1+11+2=18.
        if (atyp == 1)
            len = 10;
        else if (atyp == 3)
            len = 7 + U(FRcvBuf, 4);
        else if (atyp == 4)
            len = 22;  // IPv6 bound address
        else {
            DataAvailableError(20011, "address type not supported");
            return;
        }
        if (FRcvBuf.size() < len)
            return;
        char text[INET6_ADDRSTRLEN] = {};
        if (atyp == 1)
            ::inet_ntop(AF_INET, FRcvBuf.data() + 4, text, sizeof text);
        else if (atyp == 4)
            ::inet_ntop(AF_INET6, FRcvBuf.data() + 4, text, sizeof text);
        // A domain-name reply is stored as the raw name; IP replies are stored in their text form.
        FBoundAddr = atyp == 3 ? FRcvBuf.substr(5, U(FRcvBuf, 4)) : std::string(text);
        // The port is read high byte first from the last two reply bytes: 0x1F, 0x90 gives 8080.
        FBoundPort = std::to_string((U(FRcvBuf, len - 2) << 8) | U(FRcvBuf, len - 1));
        NegotiationDone(len);
        return;
    }
    default:
        DataAvailableError(20013, "internal error");
        return;
    }
}

// A close during authentication first reports socksAuthFailure, then the general negotiation
// failure.
void TCustomSocksNetSocket::TriggerSessionClosed(uint16_t error)
{
    auto alive = AliveToken();
    if (FSocksState == socksAuthenticate) {
        TriggerSocksAuthState(socksAuthFailure);
        if (alive.expired())
            return;
    }
    if (SocksNegotiating()) {
        // A negotiation that did not finish is a failed connection, however the proxy left (a reset, a
        // close in the middle of its reply) or the owner ended it: the owner hears of it as of any
        // other SOCKS failure, and the close carries the error.
        if (error == 0)
            error = WSAECONNABORTED;
        FSocksState = socksData;
        TriggerSocksError(error, "connection closed during the socks negotiation");
        if (alive.expired())
            return;
        TCustomNetSocket::TriggerSessionConnectedSpecial(error);
        if (alive.expired())
            return;
    }
    TCustomNetSocket::TriggerSessionClosed(error);
}

// While held bytes remain, only their count is reported; the socket's pending bytes are counted
// once the held bytes are gone.
int TCustomSocksNetSocket::GetRcvdCount()
{
    if (!FRcvdData.empty())
        return static_cast<int>(FRcvdData.size());
    return TCustomNetSocket::GetRcvdCount();
}

// Held bytes are returned first, and at most len of them per call.
int TCustomSocksNetSocket::DoRecv(void* buffer, int len, int flags)
{
    if (FRcvdData.empty())
        return TCustomNetSocket::DoRecv(buffer, len, flags);
    const int n = std::min(len, static_cast<int>(FRcvdData.size()));
    std::memcpy(buffer, FRcvdData.data(), static_cast<size_t>(n));
    // With MSG_PEEK, the held bytes stay for the next read.
    if (!(flags & MSG_PEEK))
        FRcvdData.erase(0, static_cast<size_t>(n));
    return n;
}
