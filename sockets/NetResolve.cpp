// Blocking name, port and protocol resolution of the socket library.
#include "sockets/NetSocketCore.h"

#include <arpa/inet.h>
#include <cctype>
#include <cstring>
#include <utility>
#include <netdb.h>
#include <unistd.h>

namespace {

// Strips only spaces, not tabs, from both ends; an empty or all-space string gives "". For
// example, "  a b " becomes "a b".
std::string TrimBlanks(const std::string& s)
{
    const auto b = s.find_first_not_of(' ');
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// Resolves a name to IPv4 addresses only, as dotted strings in the order the resolver lists them,
// keeping the first of any repeated address. On a resolver failure the list is empty and error
// holds the mapped code; on success error is 0, or WSANO_DATA if nothing came back.
std::vector<std::string> LookupIPv4(const std::string& name, int& error)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    // No service is passed, so only the host part is looked up and the ports in the results stay
    // zero.
    const int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &res);
    std::vector<std::string> out;
    if (rc != 0) {
        error = ResolverErrorToWinsock(rc);
        return out;
    }
    for (addrinfo* p = res; p; p = p->ai_next) {
        const auto* sin = reinterpret_cast<const sockaddr_in*>(p->ai_addr);
        const std::string a = NetSocket_inet_ntoa(sin->sin_addr);
        bool seen = false;
        for (const auto& x : out)
            seen = seen || x == a;
        if (!seen)
            out.push_back(a);
    }
    ::freeaddrinfo(res);
    // A successful call that yielded no address is still reported as a failure to callers that
    // check error.
    error = out.empty() ? WSANO_DATA : 0;
    return out;
}

} // namespace

bool NetSocketIsDottedIP(const std::string& s)
{
    const std::string t = TrimBlanks(s);
    if (t.empty())
        return false;
    int groups = 0;
    int value = -1;
    for (char c : t) {
        if (c == '.') {
            if (value < 0)
                return false;
            ++groups;
            if (groups > 3)
                return false;
            value = -1;
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            // The first digit of a group starts from 0, replacing the -1 marker.
            value = (value < 0 ? 0 : value) * 10 + (c - '0');
            if (value > 255)
                return false;
        } else {
            return false;
        }
    }
    return groups == 3 && value >= 0;
}

// Returns the IPv4 address in network byte order. Dotted text is converted here without asking the
// resolver; any other name goes through LookupIPv4, and the first address found is used.
uint32_t NetSocketResolveHost(const std::string& host)
{
    TNetSocketUse use;
    if (host.empty() || host.size() > 256)
        throw ESocketException("Winsock Resolve Host: '" + host + "' Invalid Hostname.");
    if (NetSocketIsDottedIP(host)) {
        const std::string t = TrimBlanks(host);
        // Leading zeros are decimal here, as the dotted test read them.
        uint32_t parts[4] = {};
        std::sscanf(t.c_str(), "%u.%u.%u.%u", &parts[0], &parts[1], &parts[2], &parts[3]);
        const uint32_t a = htonl((parts[0] << 24) | (parts[1] << 16) | (parts[2] << 8) | parts[3]);
        // Only four groups of 255 give INADDR_NONE. The broadcast address passes only when written
        // exactly, so "255.255.255.0255" is rejected.
        if (a == INADDR_NONE && t != "255.255.255.255")
            throw ESocketException("Winsock Resolve Host: '" + host + "' Invalid IP address.");
        return a;
    }
    int error = 0;
    const auto list = LookupIPv4(host, error);
    // WSANO_DATA is used as the reason whenever the lookup left error at 0.
    if (list.empty())
        throw ESocketException("Winsock Resolve Host: Cannot convert host address '" + host + "' - " +
                               GetWinsockErr(error ? error : WSANO_DATA));
    // Turns the first dotted string back into the network-order value.
    return NetSocket_inet_addr(list.front());
}

namespace {
// The services a station's user names in an address ("host:telnet"), for a system without a services
// database (a container image or a minimal install has no /etc/services): the system's own table is
// asked first, this one only when it knows nothing.
uint16_t WellKnownTcpPort(const std::string& name, const std::string& proto)
{
    std::string lower = proto;
    for (auto& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // An empty protocol or "tcp" in any case uses the table; any other protocol, such as "udp",
    // gets 0. Service names are compared case-sensitively, so "HTTP" is not found.
    if (!lower.empty() && lower != "tcp")
        return 0;
    static const std::pair<const char*, uint16_t> kServices[] = {
        {"ftp", 21}, {"ssh", 22},   {"telnet", 23},   {"smtp", 25},  {"http", 80},
        {"pop3", 110}, {"https", 443}, {"socks", 1080}, {"telnets", 992},
    };
    for (const auto& [service, number] : kServices)
        if (name == service)
            return number;
    return 0;
}
} // namespace

namespace {
// Asks the system services database through the reentrant call. An empty protocol is passed as
// null, so an entry for any protocol matches. s_port is in network order and is returned in host
// order; 0 means not found or failed.
uint16_t SystemServicePort(const std::string& name, const std::string& proto)
{
    servent se{};
    servent* result = nullptr;
    char buf[1024];
    ::getservbyname_r(name.c_str(), proto.empty() ? nullptr : proto.c_str(), &se, buf, sizeof buf, &result);
    return result ? ntohs(static_cast<uint16_t>(result->s_port)) : 0;
}
} // namespace

// NetSocketResolvePort calls whatever this hook points to before the built-in table. A replacement
// must return 0 for a name it does not know.
TServicePortLookup NetSocketServicesLookup = &SystemServicePort;

// Returns a host-order port. After leading spaces, a digit starts numeric parsing up to the first
// non-digit, and anything after it is ignored: "80abc" gives 80. "70000" throws as soon as the
// value passes 65535. Other text is treated as a service name.
uint16_t NetSocketResolvePort(const std::string& port, const std::string& proto)
{
    TNetSocketUse use;
    if (port.empty() || port.size() >= 32)
        throw ESocketException("Winsock Resolve Port: Invalid Port.");
    if (proto.size() >= 32)
        throw ESocketException("Winsock Resolve Port: Invalid Proto.");
    size_t i = 0;
    while (i < port.size() && port[i] == ' ')
        ++i;
    if (i < port.size() && std::isdigit(static_cast<unsigned char>(port[i]))) {
        long v = 0;
        while (i < port.size() && std::isdigit(static_cast<unsigned char>(port[i]))) {
            v = v * 10 + (port[i] - '0');
            if (v > 65535)
                throw ESocketException("Winsock Resolve Port: Cannot convert port '" + port + "' - " +
                                       GetWinsockErr(WSAEINVAL));
            ++i;
        }
        return static_cast<uint16_t>(v);
    }
    const std::string name = TrimBlanks(port);
    const std::string p = TrimBlanks(proto);
    // A service listed with port 0 would look unknown here and fall through to the table.
    if (const uint16_t listed = NetSocketServicesLookup(name, p))
        return listed;
    if (const uint16_t known = WellKnownTcpPort(name, p))
        return known;
    throw ESocketException("Winsock Resolve Port: Cannot convert port '" + port + "' - " +
                           GetWinsockErr(WSANO_DATA));
}

// A leading digit is read with atoi, so "6x" gives 6. A leading space skips that test: " 6" is
// trimmed and looked up by name instead. Names are lowercased. tcp, udp and raw are answered
// without the protocol database, and any other name must be found there or the call throws.
int NetSocketResolveProto(const std::string& proto)
{
    TNetSocketUse use;
    if (proto.empty() || proto.size() >= 32)
        throw ESocketException("Winsock Resolve Proto: Invalid Protocol.");
    if (std::isdigit(static_cast<unsigned char>(proto[0])))
        return std::atoi(proto.c_str());
    std::string name = TrimBlanks(proto);
    for (auto& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "tcp")
        return IPPROTO_TCP;
    if (name == "udp")
        return IPPROTO_UDP;
    if (name == "raw")
        return IPPROTO_RAW;
    protoent pe{};
    protoent* result = nullptr;
    char buf[1024];
    ::getprotobyname_r(name.c_str(), &pe, buf, sizeof buf, &result);
    if (!result)
        throw ESocketException("Winsock Resolve Proto: Cannot convert protocol '" + name + "' - " +
                               GetWinsockErr(WSANO_DATA));
    return result->p_proto;
}

// Throws only on a bad length. A name that does not resolve gives an empty list, and the lookup's
// code becomes the last error, which is 0 on success.
std::vector<std::string> NetSocketGetHostByName(const std::string& name)
{
    TNetSocketUse use;
    if (name.empty() || name.size() > 256)
        throw ESocketException("Winsock Get Host Name: Invalid Hostname.");
    int error = 0;
    auto list = LookupIPv4(name, error);
    NetSocket_WSASetLastError(error);
    return list;
}

// Reverse lookup of one IPv4 address, trimmed first. NI_NAMEREQD makes getnameinfo fail instead of
// returning the numeric form, so an empty list means no name. The last error is set only on
// failure.
std::vector<std::string> NetSocketGetHostByAddr(const std::string& address)
{
    TNetSocketUse use;
    if (address.empty() || address.size() > 256)
        throw ESocketException("Winsock Get Host Addr: Invalid address.");
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = NetSocket_inet_addr(TrimBlanks(address));
    char host[NI_MAXHOST] = {};
    const int rc = ::getnameinfo(reinterpret_cast<sockaddr*>(&sin), sizeof sin, host, sizeof host, nullptr, 0,
                                 NI_NAMEREQD);
    if (rc != 0) {
        NetSocket_WSASetLastError(ResolverErrorToWinsock(rc));
        return {};
    }
    return {host};
}

// Gives "" when the address has no name.
std::string NetSocketResolveIp(const std::string& address)
{
    const auto list = NetSocketGetHostByAddr(address);
    return list.empty() ? std::string() : list.front();
}

std::string LocalHostName()
{
    // Passing one byte less than the buffer keeps the last byte zero, so a name longer than 63
    // characters is cut but still terminated.
    char name[64] = {};
    if (NetSocket_gethostname(name, sizeof name - 1) != 0)
        throw ESocketException("Winsock Get Host Name failed");
    return name;
}

// The returned reference is to one static vector that every call clears and refills, so a
// reference kept from an earlier call sees the new contents. A failed lookup gives an empty list
// and no error.
const std::vector<std::string>& LocalIPList()
{
    static std::vector<std::string> list;
    list.clear();
    int error = 0;
    list = LookupIPv4(LocalHostName(), error);
    return list;
}
