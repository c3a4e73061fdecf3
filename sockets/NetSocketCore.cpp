/*
 * Runs a non-blocking IPv4 socket component on a Qt event loop while keeping a Winsock-style
 * interface of WM_ASYNCSELECT messages, FD_* event bits and WSA error codes. Qt socket notifiers
 * call OnReadReady and OnWriteReady, which pack event bits into a select message and pass it
 * through DispatchMessage and WndProc to the Do_FD_* handlers, and those raise the owner's events.
 * Outgoing data is queued in chunks under one process-wide recursive mutex, and TryToSend drains
 * the queue as the kernel accepts it; a graceful close hands the rest to TNetSocketCloser. A
 * generation counter, raised whenever a handle is created or forgotten, works with an alive token
 * so that each step after an owner event can tell whether the owner closed, reconnected or deleted
 * the component. While any dispatch is on the stack, objects are deleted later from the event loop
 * rather than at once.
 */
#include "sockets/NetSocketCore.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <linux/sockios.h>
#include <mutex>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEvent>
#include <QHostInfo>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include "sockets/NetSocketCloser.h"

namespace {

// Registered once during static initialisation. Every message the component posts to itself
// travels as a TNetSocketEvent of this type, so the window can tell it apart from Qt's own events.
const QEvent::Type kNetSocketEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// Guards every component's send queue; a handler that sends again re-enters it on the same thread.
std::recursive_mutex& SendBufferLock()
{
    // A function-local static is built on first use, so it exists before any component touches its
    // queue, whatever the order of static initialisation. All components share this single mutex.
    static std::recursive_mutex m;
    return m;
}

// Depth of message handling in progress: objects are only deleted at once when nothing of ours is on
// the stack, otherwise later from the event loop.
int gDispatchDepth = 0;

// RAII keeps the depth balanced: every way out of a dispatch, including an exception, lowers it
// again.
struct DispatchScope {
    DispatchScope() { ++gDispatchDepth; }
    ~DispatchScope() { --gDispatchDepth; }
};

// Null does nothing. Deleting at once while a handler further up the stack still uses the object
// would leave that handler a dangling pointer, so deleteLater waits for the event loop. Without a
// QCoreApplication there is no loop to do that, so the object is deleted at once.
void DisposeObject(QObject* o)
{
    if (!o)
        return;
    if (gDispatchDepth > 0 && QCoreApplication::instance())
        o->deleteLater();
    else
        delete o;
}

// Strips spaces, tabs, CR and LF from both ends, and an empty or all-blank string gives an empty
// result. For example, "  tcp\r\n" gives b = 2 and e = 4, so substr(2, 3) returns "tcp".
std::string Trim(const std::string& s)
{
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    const auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Each byte is cast to unsigned char before tolower, so bytes above 127 are never passed in as
// negative values.
std::string Lower(std::string s)
{
    for (auto& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Used only in log lines: the pointer's value, cast to unsigned, printed as at least eight
// upper-case hex digits.
std::string Hex8(const void* p)
{
    char buf[20];
    std::snprintf(buf, sizeof buf, "%08X", static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)));
    return buf;
}

} // namespace

// Carries a copy of one TNetMessage through Qt's event queue. Qt deletes the event after it has
// been delivered.
class TNetSocketEvent : public QEvent {
public:
    explicit TNetSocketEvent(const TNetMessage& m) : QEvent(kNetSocketEvent), Msg(m) {}
    TNetMessage Msg;
};

// Stands for the component's hidden notification window.
class TNetSocketWindow : public QObject {
public:
    // FSocket is the back pointer to the component. DeallocateSocketHWnd sets it to null before
    // disposing of the window, so events, timers and lookups still aimed at this object find no
    // component and do nothing.
    explicit TNetSocketWindow(TCustomNetSocket* s) : FSocket(s) {}
    TCustomNetSocket* FSocket;

protected:
    // Only component events are handled here; all others go to QObject. For a release message the
    // component is deleted inside a DispatchScope, so the destructor's DisposeObject of this very
    // window turns into deleteLater, and the object whose event() is still running is not deleted
    // under it.
    bool event(QEvent* e) override
    {
        if (e->type() != kNetSocketEvent)
            return QObject::event(e);
        TCustomNetSocket* s = FSocket;
        // Null once the component has been deleted or detached from its thread. A leftover event
        // is then accepted and dropped.
        if (!s)
            return true;
        auto& msg = static_cast<TNetSocketEvent*>(e)->Msg;
        if (msg.Msg == WM_NETSOCKET_RELEASE) {
            DispatchScope scope;
            delete s;
            return true;
        }
        s->DispatchMessage(msg);
        return true;
    }
};

// ---------------------------------------------------------------------------------------------------------

TCustomNetSocket::TCustomNetSocket()
{
    // AssignDefaultValue sets the handle again later, but the destructor path must never see an
    // uninitialised handle if construction stops early.
    FHSocket = INVALID_SOCKET;
    // The window must exist before anything can be posted or selected. Without it the constructor
    // throws and the object never exists.
    AllocateSocketHWnd();
    if (!FWindow)
        throw ESocketException("Cannot create a hidden window for TNetSocket");
    // MultiCastIpTTL of 1 is the value Connect leaves untouched; any other value is set on
    // datagram multicast sockets. KeepAliveTime and KeepAliveInterval are in milliseconds and only
    // matter when KeepAliveOnOff is neither off nor the system setting.
    MultiCastIpTTL = 1;
    ListenBacklog = 5;
    FBufferedByteCount = 0;
    AssignDefaultValue();
    KeepAliveOnOff = wsKeepAliveOnSystem;
    KeepAliveTime = 30000;
    KeepAliveInterval = 1000;
    try {
        // If registering with the socket library throws, the window is released first so the
        // half-built object leaks nothing, and the exception is then rethrown.
        NetSocketAddUser();
    } catch (...) {
        DeallocateSocketHWnd();
        throw;
    }
}

// The order matters. The socket is closed while its handle and window still exist, then the
// notifiers and handle are dropped, then the library user is released, the queued data dropped,
// and the window goes last.
TCustomNetSocket::~TCustomNetSocket()
{
    CloseForDestruction();
    ForgetHandle();
    NetSocketReleaseUser();
    DeleteBufferedData();
    DeallocateSocketHWnd();
}

// FDestroying is set first so that neither the close nor the lookup cancel raises a closed or
// lookup-done event into an owner that is being torn down. Exceptions are swallowed because this
// runs from the destructor.
void TCustomNetSocket::CloseForDestruction()
{
    FDestroying = true;
    try {
        CancelDnsLookup();
    } catch (...) {
    }
    if (FState != wsClosed) {
        try {
            InternalClose(true, 0);
        } catch (...) {
        }
    }
}

// --- properties ------------------------------------------------------------------------------------------

bool TCustomNetSocket::SetRemoteText(std::string& field, bool& assigned, bool& resolved, const std::string& v,
                                     const char* what)
{
    // Setting the same text again while it is already assigned is a no-op, even when the socket is
    // open. Any other change needs wsClosed. The stored text is trimmed and marked unresolved, so
    // the next Connect or Listen resolves it again, and an empty or all-blank value leaves the
    // field unassigned. RaiseException returns instead of throwing when OnError is set, hence the
    // false result.
    if (v == field && assigned)
        return true;
    if (FState != wsClosed) {
        RaiseException(std::string("Cannot change ") + what + " if not closed");
        return false;
    }
    field = Trim(v);
    resolved = false;
    assigned = !field.empty();
    return true;
}

void TCustomNetSocket::SetAddr(const std::string& v)
{
    // Addr, Port and Proto share one setter. After a close, AssignDefaultValue clears Addr and
    // Port, so they must be set again before the next Connect.
    SetRemoteText(FAddrStr, FAddrAssigned, FAddrResolved, v, "Addr");
}

void TCustomNetSocket::SetRemotePort(const std::string& sPort)
{
    SetRemoteText(FPortStr, FPortAssigned, FPortResolved, sPort, "Port");
}

void TCustomNetSocket::SetProto(const std::string& sProto)
{
    SetRemoteText(FProtoStr, FProtoAssigned, FProtoResolved, sProto, "Proto");
}

void TCustomNetSocket::SetLocalAddr(const std::string& v)
{
    // Unlike the remote fields, the local address is neither trimmed nor checked for an unchanged
    // value.
    if (FState != wsClosed) {
        RaiseException("Cannot change LocalAddr if not closed");
        return;
    }
    FLocalAddr = v.empty() ? "0.0.0.0" : v;
}

void TCustomNetSocket::SetLocalPort(const std::string& v)
{
    if (FState != wsClosed) {
        RaiseException("Cannot change LocalPort if not closed");
        return;
    }
    FLocalPortStr = v;
    // Marking the port unresolved makes Connect turn the text into FLocalPortNum again on the next
    // call.
    FLocalPortResolved = false;
}

void TCustomNetSocket::SetReqVerLow(uint8_t v)
{
    // A false result means the library can no longer change its requested version. WSAEINVAL is
    // stored first so that SocketError reports that code.
    if (!NetSocketSetReqVerLow(v)) {
        NetSocket_WSASetLastError(WSAEINVAL);
        SocketError("SetReqVerLow: WinSock version can't be changed now");
    }
}

void TCustomNetSocket::SetReqVerHigh(uint8_t v)
{
    if (!NetSocketSetReqVerHigh(v)) {
        NetSocket_WSASetLastError(WSAEINVAL);
        SocketError("SetReqVerHigh: WinSock version can't be changed now");
    }
}

void TCustomNetSocket::SetSendFlags(TSocketSendFlags v)
{
    // Only these two values are accepted. wsSendUrgent makes RealSend and SendTo pass MSG_OOB.
    if (v != wsSendNormal && v != wsSendUrgent) {
        RaiseException("Invalid SendFlags");
        return;
    }
    FSendFlags = v;
}

std::string TCustomNetSocket::PeerAddr() { return GetPeerAddr(); }
std::string TCustomNetSocket::PeerPort() { return GetPeerPort(); }

// --- logging ---------------------------------------------------------------------------------------------

void TCustomNetSocket::SetNetLogger(TNetLogger* logger) { FNetLogger = logger; }

void TCustomNetSocket::DebugLog(TLogOption option, const std::string& msg)
{
    // Nothing is logged without a logger.
    if (FNetLogger)
        FNetLogger->DoDebugLog(this, option, msg);
}

bool TCustomNetSocket::CheckLogOptions(TLogOption option)
{
    // Callers test this before building a log string, so a disabled option costs no string work.
    return FNetLogger && FNetLogger->LogOptions().Contains(option);
}

void TCustomNetSocket::TriggerDebugDisplay(const std::string& msg)
{
    CallOwner(OnDebugDisplay, this, msg);
}

// --- notification object ---------------------------------------------------------------------------------

void TCustomNetSocket::AllocateSocketHWnd()
{
    // The window is a plain QObject. It belongs to the thread that creates it, and Qt delivers
    // posted events and notifier signals to it in that thread.
    FWindow = new TNetSocketWindow(this);
}

void TCustomNetSocket::DeallocateSocketHWnd()
{
    if (!FWindow)
        return;
    // The back pointer is cut before disposal, because with a dispatch on the stack the window may
    // live on until the event loop deletes it.
    FWindow->FSocket = nullptr;
    DisposeObject(FWindow);
    FWindow = nullptr;
}

// Each message is stamped with the current generation, so WndProc can drop one that was queued for
// a handle closed in the meantime. The result is false without a window, and Release relies on
// that to delete at once.
bool TCustomNetSocket::PostMessageToSelf(unsigned msg, intptr_t wParam, intptr_t lParam)
{
    if (!FWindow)
        return false;
    TNetMessage m;
    m.Msg = msg;
    m.WParam = wParam;
    m.LParam = lParam;
    m.Generation = FGeneration;
    QCoreApplication::postEvent(FWindow, new TNetSocketEvent(m));
    return true;
}

void TCustomNetSocket::PostMessageToSelfAfter(unsigned msg, int milliseconds, intptr_t wParam, intptr_t lParam)
{
    if (!FWindow)
        return;
    TNetMessage m;
    m.Msg = msg;
    m.WParam = wParam;
    m.LParam = lParam;
    m.Generation = FGeneration;
    // The lambda copies both the window pointer and the message. The window is the timer's context
    // object, so Qt drops the timer if the window is destroyed first.
    TNetSocketWindow* w = FWindow;
    // Tied to the notification object: nothing comes once the component is gone.
    QTimer::singleShot(milliseconds, w, [w, m] { QCoreApplication::postEvent(w, new TNetSocketEvent(m)); });
}

void TCustomNetSocket::PostWriteEvent()
{
    // A synthetic write event. When Send finds the queue already empty, the owner still gets
    // OnDataSent, but from the event loop rather than inside its own Send call.
    PostMessageToSelf(WM_ASYNCSELECT, FHSocket, FD_WRITE);
}

void TCustomNetSocket::PostTestException()
{
    // The message makes WndProc throw, which exercises the path through HandleBackGroundException.
    PostMessageToSelf(WM_TRIGGER_EXCEPTION);
}

void TCustomNetSocket::SelectEvents(uint16_t mask)
{
    // The mask is kept for ThreadAttach and for UpdateNotifiers. A read hold left from a previous
    // select is cleared.
    FSelectEvent = mask;
    FReadHeld = false;
    if (FHSocket == INVALID_SOCKET || !FWindow)
        return;
    // Notifiers are created once per handle, because ForgetHandle disposes of them. They are
    // children of the window, so they live in its thread and die with it, which also ends the
    // lambdas that capture this.
    if (!FReadNotifier) {
        FReadNotifier = new QSocketNotifier(FHSocket, QSocketNotifier::Read, FWindow);
        QObject::connect(FReadNotifier, &QSocketNotifier::activated, FWindow, [this] { OnReadReady(); });
    }
    if (!FWriteNotifier) {
        FWriteNotifier = new QSocketNotifier(FHSocket, QSocketNotifier::Write, FWindow);
        QObject::connect(FWriteNotifier, &QSocketNotifier::activated, FWindow, [this] { OnWriteReady(); });
    }
    // Creating a notifier leaves it enabled; UpdateNotifiers switches each one to what the current
    // state calls for.
    UpdateNotifiers();
}

// Only disables. The mask and the notifiers stay, so UpdateNotifiers or Resume can switch them on
// again.
void TCustomNetSocket::DeselectEvents()
{
    if (FReadNotifier)
        FReadNotifier->setEnabled(false);
    if (FWriteNotifier)
        FWriteNotifier->setEnabled(false);
}

void TCustomNetSocket::UpdateNotifiers()
{
    if (FHSocket == INVALID_SOCKET)
        return;
    // A notifier would keep reporting a socket that stays ready, so each one is enabled only while
    // its event can still be acted on.
    const bool active = !FPaused;
    if (FReadNotifier) {
        // Reading stays off while a connect is pending, after an event has been reported and until
        // the next recv or Accept, and for good once the close has been reported.
        const bool want = active && !FConnectPending && !FReadHeld && !FCloseReported &&
                          (FSelectEvent & (FD_READ | FD_ACCEPT | FD_CLOSE));
        if (FReadNotifier->isEnabled() != want)
            FReadNotifier->setEnabled(want);
    }
    if (FWriteNotifier) {
        // Writability is watched while a connect is pending, because that is how completion shows
        // up, and after a send hit a full socket, if the mask asks for write events.
        const bool want = active && (FConnectPending || (FWritePending && (FSelectEvent & FD_WRITE)));
        if (FWriteNotifier->isEnabled() != want)
            FWriteNotifier->setEnabled(want);
    }
}

// Does not close the descriptor; callers close it or hand it over. Raising the generation makes
// queued messages stale and tells any handler chain in progress that the connection is gone. All
// per-connection flags start afresh for the next handle.
void TCustomNetSocket::ForgetHandle()
{
    if (FReadNotifier) {
        FReadNotifier->setEnabled(false);
        DisposeObject(FReadNotifier);
        FReadNotifier = nullptr;
    }
    if (FWriteNotifier) {
        FWriteNotifier->setEnabled(false);
        DisposeObject(FWriteNotifier);
        FWriteNotifier = nullptr;
    }
    FHSocket = INVALID_SOCKET;
    ++FGeneration;
    FBrokenError = 0;
    FReadHeld = false;
    FCloseReported = false;
    FConnectPending = false;
    FWritePending = false;
}

void TCustomNetSocket::OnReadReady()
{
    // A notifier still firing after the handle was forgotten finds nothing to do.
    if (FHSocket == INVALID_SOCKET)
        return;
    // On a listening stream socket, readability means a connection is waiting. Reading stays held
    // until Accept clears the hold, otherwise the notifier would fire again for the same
    // connection.
    if (FState == wsListening && FType == SOCK_STREAM) {
        FReadHeld = true;  // until Accept
        UpdateNotifiers();
        DeliverSelect(FD_ACCEPT, 0);
        return;
    }
    // FIONREAD gives the number of bytes waiting. The zero-timeout poll then asks for hang-up and
    // error without blocking, and without consuming anything.
    int avail = 0;
    ::ioctl(FHSocket, FIONREAD, &avail);
    pollfd p{FHSocket, static_cast<short>(POLLIN | POLLRDHUP), 0};
    ::poll(&p, 1, 0);
    // A hang-up only counts for stream sockets; a datagram socket has no connection to lose.
    const bool hup = (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0 && FType == SOCK_STREAM;
    uint16_t error = 0;
    // The pending socket error is fetched only when poll reports one, and it is translated to its
    // Winsock code.
    if (p.revents & POLLERR) {
        int soerr = 0;
        socklen_t len = sizeof soerr;
        ::getsockopt(FHSocket, SOL_SOCKET, SO_ERROR, &soerr, &len);
        error = static_cast<uint16_t>(ErrnoToWinsock(soerr));
    }
    uint16_t bits = 0;
    // For a datagram socket POLLIN counts even when FIONREAD says zero, so an empty datagram is
    // still reported. For example, a peer that sent 10 bytes and then closed gives avail 10 and
    // POLLRDHUP, so the bits are FD_READ and FD_CLOSE, and reading is switched off for good.
    if ((avail > 0 || (FType != SOCK_STREAM && (p.revents & POLLIN))) && (FSelectEvent & FD_READ))
        bits |= FD_READ;
    if (hup && (FSelectEvent & FD_CLOSE)) {
        bits |= FD_CLOSE;
        FCloseReported = true;
    }
    // A wake-up queued before someone else read the data finds nothing: stay armed, or the socket
    // would never report data again.
    if (!bits && avail == 0 && p.revents == 0)
        return;
    // Nothing to report until the next recv re-arms us.
    FReadHeld = true;
    // The notifier is switched off before the owner is called, so a handler that runs the event
    // loop is not re-entered by the same readiness.
    UpdateNotifiers();
    // The error travels only with a close; a plain read event carries 0.
    if (bits)
        DeliverSelect(bits, (bits & FD_CLOSE) ? error : 0);
}

void TCustomNetSocket::OnWriteReady()
{
    // A notifier still firing after the handle was forgotten finds nothing to do.
    if (FHSocket == INVALID_SOCKET)
        return;
    // The first writability after a non-blocking connect marks its completion, and SO_ERROR tells
    // whether it succeeded (0) or failed (the Winsock-translated code).
    if (FConnectPending) {
        FConnectPending = false;
        int soerr = 0;
        socklen_t len = sizeof soerr;
        ::getsockopt(FHSocket, SOL_SOCKET, SO_ERROR, &soerr, &len);
        const uint16_t error = static_cast<uint16_t>(ErrnoToWinsock(soerr));
        UpdateNotifiers();
        // A connected socket can take data at once: the write event comes with the connect event.
        DeliverSelect(error ? FD_CONNECT : FD_CONNECT | FD_WRITE, error);
        return;
    }
    // The socket can take data again: the pending flag is cleared so the write notifier switches
    // off, and FD_WRITE lets TryToSend drain more of the queue.
    FWritePending = false;
    UpdateNotifiers();
    DeliverSelect(FD_WRITE, 0);
}

void TCustomNetSocket::DeliverSelect(uint16_t bits, uint16_t error)
{
    // The message is built and dispatched directly, not posted, so its handle and generation
    // always match the current ones.
    TNetMessage m;
    m.Msg = WM_ASYNCSELECT;
    m.WParam = FHSocket;
    // Packed the way Winsock does it: event bits in the low 16 bits, error code in the high 16.
    // For example, bits b with error e give b | (e << 16), and WndProc splits them apart again.
    m.LParam = static_cast<intptr_t>(bits) | (static_cast<intptr_t>(error) << 16);
    m.Generation = FGeneration;
    DispatchMessage(m);
}

void TCustomNetSocket::DispatchMessage(TNetMessage& msg)
{
    // The raised depth makes any object disposed of during the handler wait for the event loop.
    DispatchScope scope;
    // A std::exception from a handler goes to HandleBackGroundException only if the component
    // still exists. Exceptions of other types propagate to the caller.
    auto alive = AliveToken();
    try {
        WndProc(msg);
    } catch (const std::exception& e) {
        if (!alive.expired())
            HandleBackGroundException(e);
    }
}

void TCustomNetSocket::WndProc(TNetMessage& msg)
{
    switch (msg.Msg) {
    case WM_ASYNCSELECT: {
        // A message carrying another handle or an older generation belongs to a closed connection
        // and is dropped. While paused, select messages are dropped too.
        if (msg.WParam != FHSocket || msg.Generation != FGeneration || FPaused)
            return;
        // Split back into the event bits and the error, as packed by DeliverSelect, Connect or
        // SendBroken.
        const uint16_t bits = static_cast<uint16_t>(msg.LParam & 0xFFFF);
        const uint16_t error = static_cast<uint16_t>((msg.LParam >> 16) & 0xFFFF);
        // Only the bit names are appended to the log line; the error is not shown.
        if (CheckLogOptions(loNetSockDump)) {
            std::string line = "AsyncSelect CtrlSocket" + std::to_string(FHSocket) + ", " + std::to_string(bits);
            if (bits & FD_CONNECT) line += " FD_CONNECT";
            if (bits & FD_READ) line += " FD_READ";
            if (bits & FD_WRITE) line += " FD_WRITE";
            if (bits & FD_CLOSE) line += " FD_CLOSE";
            if (bits & FD_ACCEPT) line += " FD_ACCEPT";
            DebugLog(loNetSockDump, line);
        }
        auto alive = AliveToken();
        const uint64_t gen = FGeneration;
        // Later bits belong to the same connection only while it lasts.
        auto same = [&] { return !alive.expired() && FGeneration == gen; };
        // Connect is handled first, and read comes before close, so data that arrived before a
        // close reaches the owner before the closed event.
        if (bits & FD_CONNECT) Do_FD_CONNECT(error);
        if ((bits & FD_READ) && same()) Do_FD_READ(error);
        if ((bits & FD_WRITE) && same()) Do_FD_WRITE(error);
        if ((bits & FD_ACCEPT) && same()) Do_FD_ACCEPT(error);
        if ((bits & FD_CLOSE) && same()) Do_FD_CLOSE(error);
        return;
    }
    case WM_CLOSE_DELAYED:
        // Closes from the event loop, outside the handler that called CloseDelayed.
        Close();
        return;
    case WM_TRIGGER_EXCEPTION:
        throw ESocketException("Test exception in NetSocket");
    default:
        return;
    }
}

// --- events ----------------------------------------------------------------------------------------------

void TCustomNetSocket::ChangeState(TSocketState newState)
{
    // The event fires only on a real change. The owner may change the state again or delete the
    // component inside it, so callers check the alive token and FState afterwards.
    const TSocketState old = FState;
    FState = newState;
    if (old != newState)
        TriggerChangeState(old, newState);
}

void TCustomNetSocket::TriggerChangeState(TSocketState oldState, TSocketState newState)
{
    CallOwner(OnChangeState, this, oldState, newState);
}

bool TCustomNetSocket::TriggerDataAvailable(uint16_t error)
{
    // ASyncReceive treats a false result as data nobody read, and then reads and discards a chunk
    // itself.
    return CallOwner(OnDataAvailable, this, error);
}

void TCustomNetSocket::TriggerSessionAvailable(uint16_t error)
{
    CallOwner(OnSessionAvailable, this, error);
}

void TCustomNetSocket::TriggerSessionConnectedSpecial(uint16_t error)
{
    // Every internal path that reports a connection goes through this method rather than straight
    // to TriggerSessionConnected.
    TriggerSessionConnected(error);
}

void TCustomNetSocket::TriggerSessionConnected(uint16_t error)
{
    CallOwner(OnSessionConnected, this, error);
}

void TCustomNetSocket::TriggerSessionClosed(uint16_t error)
{
    CallOwner(OnSessionClosed, this, error);
}

void TCustomNetSocket::TriggerDataSent(uint16_t error)
{
    if (CheckLogOptions(loNetSockDump))
        DebugLog(loNetSockDump, Hex8(this) + " TriggerDataSent " + std::to_string(FHSocket));
    // Raised once the whole queue has been handed to the kernel, not once the peer has received
    // it.
    CallOwner(OnDataSent, this, error);
}

void TCustomNetSocket::TriggerDNSLookupDone(uint16_t error)
{
    CallOwner(OnDnsLookupDone, this, error);
}

void TCustomNetSocket::TriggerError()
{
    CallOwner(OnError, this);
}

void TCustomNetSocket::HandleBackGroundException(const std::exception& e)
{
    // canClose starts as true, and the owner's handler may clear it to keep the connection.
    bool canClose = true;
    auto alive = AliveToken();
    // Exceptions from the handler and from Abort are swallowed, because this already runs while
    // handling an exception and returns to the event loop.
    if (OnBgException) {
        try {
            OnBgException(this, e, canClose);
        } catch (...) {
        }
    }
    // Abort runs only if the component survived the handler.
    if (canClose && !alive.expired()) {
        try {
            Abort();
        } catch (...) {
        }
    }
}

void TCustomNetSocket::RaiseException(const std::string& msg)
{
    // With an OnError handler the error goes to that handler, the message text is dropped and the
    // call returns. Callers therefore return right after calling this, since execution continues.
    if (OnError)
        TriggerError();
    else
        throw ESocketException(msg);
}

void TCustomNetSocket::SocketError(const std::string& operation)
{
    // A reset or not-connected error means the connection is already gone. The descriptor is
    // closed at once with no shutdown, the closed event is raised at most once per session, and
    // the state becomes closed. The error is still reported afterwards, unless the owner deleted
    // the component.
    const int e = NetSocket_WSAGetLastError();
    if (e == WSAECONNRESET || e == WSAENOTCONN) {
        if (FHSocket != INVALID_SOCKET) {
            const int fd = FHSocket;
            ForgetHandle();
            ::close(fd);
        }
        // The owner may delete the component in either event: nothing of it is touched afterwards.
        auto alive = AliveToken();
        if (FState != wsClosed && !FCloseInvoked) {
            FCloseInvoked = true;
            TriggerSessionClosed(static_cast<uint16_t>(e));
            if (alive.expired())
                return;
        }
        // ChangeState raises its event only if the state was not already closed.
        ChangeState(wsClosed);
        if (alive.expired())
            return;
    }
    ReportSocketError(operation, e);
}

void TCustomNetSocket::ReportSocketError(const std::string& operation, int error)
{
    // LastError is stored before the error is raised, so an OnError handler can read the code. The
    // message reads as the description followed by "(#" code " in " operation ")".
    LastError = error;
    RaiseException(NetSocketErrorDesc(error) + " (#" + std::to_string(error) + " in " + operation + ")");
}

// --- select events ---------------------------------------------------------------------------------------

void TCustomNetSocket::Do_FD_CONNECT(uint16_t error)
{
    // A second connect event for a connection already up is ignored.
    if (FState == wsConnected)
        return;
    auto alive = AliveToken();
    // Even a failed connect passes through wsConnected. The owner sees the state change, then the
    // session-connected event carrying the error, and after that Close raises the closed event.
    ChangeState(wsConnected);
    if (alive.expired())
        return;
    TriggerSessionConnectedSpecial(error);
    if (alive.expired())
        return;
    // A handler that already closed the socket is not closed a second time.
    if (error != 0 && FState != wsClosed)
        Close();
}

void TCustomNetSocket::Do_FD_READ(uint16_t error)
{
    auto alive = AliveToken();
    // Data that finds the component not yet connected first raises the connected state and event,
    // so the owner always hears of the connection before any data.
    if (FState != wsConnected) {
        ChangeState(wsConnected);
        if (alive.expired())
            return;
        TriggerSessionConnectedSpecial(error);
        // The owner may have closed the socket in that event, leaving nothing to read.
        if (alive.expired() || FHSocket == INVALID_SOCKET)
            return;
    }
    ASyncReceive(error, ComponentOptions);
}

void TCustomNetSocket::Do_FD_WRITE(uint16_t error)
{
    auto alive = AliveToken();
    // TryToSend drains what it can. Data-sent is raised only once the whole queue went out and the
    // handle still exists.
    TryToSend();
    if (alive.expired())
        return;
    if (FAllSent && FHSocket != INVALID_SOCKET)
        TriggerDataSent(error);
}

void TCustomNetSocket::Do_FD_ACCEPT(uint16_t error)
{
    // Only announces the waiting connection; the owner must call Accept, which releases the read
    // hold for the next one.
    TriggerSessionAvailable(error);
}

void TCustomNetSocket::Do_FD_CLOSE(uint16_t error)
{
    // While connecting, the outcome is reported by the connect event, not by a close. A close
    // after the handle is gone has nothing left to do.
    if (FState == wsConnecting || FHSocket == INVALID_SOCKET)
        return;
    // A break met by a send: the kernel gave its error to the send, not to this event.
    if (error == 0)
        error = static_cast<uint16_t>(FBrokenError);
    auto alive = AliveToken();
    const uint64_t gen = FGeneration;
    // The receive loop is forced on so every byte still waiting is offered to the owner before the
    // closed event.
    ASyncReceive(error, ComponentOptions.Without(nsoNoReceiveLoop));
    if (alive.expired() || gen != FGeneration)
        return;
    // The closed event is raised at most once per session, even when SendBroken or SocketError got
    // there first.
    if (!FCloseInvoked) {
        FCloseInvoked = true;
        TriggerSessionClosed(error);
        if (alive.expired() || gen != FGeneration)
            return;
    }
    // Skipped if the owner reconnected during the event, because the generation check above
    // returns first.
    if (FState != wsClosed)
        Close();
}

// Each pass offers the data to the owner. If nobody reads, 1024 bytes are read and discarded, so
// the socket never stays readable forever. For example, with 3000 bytes waiting and no reader,
// passes discard 1024, 1024 and 952 bytes, and then FIONREAD reports 0 and the loop ends.
void TCustomNetSocket::ASyncReceive(uint16_t error, TNetSocketOptions options)
{
    auto alive = AliveToken();
    const uint64_t gen = FGeneration;
    try {
        for (;;) {
            LastError = 0;
            const int before = FRecvSerial;
            const bool handled = TriggerDataAvailable(error);
            if (alive.expired() || gen != FGeneration)
                return;
            if (!handled) {
                char scratch[1024];
                const int n = DoRecv(scratch, sizeof scratch, 0);
                if (n < 0) {
                    const int e = NetSocket_WSAGetLastError();
                    // Would-block simply means the data is gone, so it ends the loop without an
                    // error.
                    LastError = e == WSAEWOULDBLOCK ? 0 : e;
                    if (e == WSAEWOULDBLOCK)
                        break;
                }
            }
            if (options.Contains(nsoNoReceiveLoop))
                break;
            // A LastError of -1 ends the loop and is then cleared to 0; any other nonzero value
            // ends it and is left for the owner.
            if (LastError != 0) {
                if (LastError == -1)
                    LastError = 0;
                break;
            }
            // A pass that took nothing would only turn forever.
            if (FRecvSerial == before)
                break;
            if (FHSocket == INVALID_SOCKET)
                break;
            // The loop goes on only while the kernel still holds unread bytes.
            unsigned long waiting = 0;
            if (NetSocket_ioctlsocket(FHSocket, FIONREAD, &waiting) != 0) {
                LastError = NetSocket_WSAGetLastError();
                break;
            }
            if (waiting == 0)
                break;
        }
    } catch (...) {
        // Exceptions of a receive pass go nowhere: the loop just ends.
    }
}

// --- connect ---------------------------------------------------------------------------------------------

void TCustomNetSocket::AssignDefaultValue()
{
    // Resets to a closed TCP socket with no remote address or port: protocol "tcp" assigned but
    // unresolved, any local interface, and local port "0" so the kernel picks one. Because
    // InternalClose calls this after each close, Addr and Port must be set again before the next
    // Connect. Keep-alive, the multicast settings and the component options are left unchanged.
    std::memset(&Fsin, 0, sizeof Fsin);
    Fsin.sin_family = AF_INET;
    FProtoStr = std::string("tcp");
    FProtoAssigned = true;
    FProtoResolved = false;
    FProto = IPPROTO_TCP;
    FType = SOCK_STREAM;
    FAddrAssigned = false;
    FAddrResolved = false;
    FPortAssigned = false;
    FPortResolved = false;
    FLocalPortResolved = false;
    FLocalPortStr = std::string("0");  // (a literal assignment trips a GCC 12 -Wrestrict false alarm)
    FLocalAddr = std::string("0.0.0.0");
    // wsLingerOn with a timeout of 0 means InternalClose gives the background closer 30 seconds.
    LingerOnOff = wsLingerOn;
    LingerTimeout = 0;
    FHSocket = INVALID_SOCKET;
    FSelectEvent = 0;
    FState = wsClosed;
    FAllSent = true;
    FPaused = false;
    FReadCount = 0;
    FCloseInvoked = false;
    FlushTimeout = 60;
}

void TCustomNetSocket::Connect()
{
    // A handle that is still open refuses a new connect. Each missing remote part is reported
    // separately, and with OnError set each check simply returns.
    if (FHSocket != INVALID_SOCKET && FState != wsClosed) {
        RaiseException("Connect: Socket already in use");
        return;
    }
    if (!FPortAssigned) {
        RaiseException("Connect: No Port Specified");
        return;
    }
    if (!FAddrAssigned) {
        RaiseException("Connect: No IP Address Specified");
        return;
    }
    if (!FProtoAssigned) {
        RaiseException("Connect: No Protocol Specified");
        return;
    }
    try {
        // The protocol name decides the socket type: UDP gives a datagram socket, TCP a stream
        // socket, and anything else a raw socket.
        if (!FProtoResolved) {
            FProto = NetSocketResolveProto(FProtoStr);
            FType = FProto == IPPROTO_UDP ? SOCK_DGRAM : FProto == IPPROTO_TCP ? SOCK_STREAM : SOCK_RAW;
            FProtoResolved = true;
        }
        if (!FLocalPortResolved) {
            FLocalPortNum = NetSocketResolvePort(FLocalPortStr, FProtoStr);
            FLocalPortResolved = true;
        }
        // A resolution failure becomes a "connect: " error instead of an exception escaping to the
        // caller.
        ResolvePortAndAddr(FProtoStr);
    } catch (const std::exception& e) {
        RaiseException(std::string("connect: ") + e.what());
        return;
    }
    // Each helper reports its own error, so a failure here just returns.
    if (!CreateHandle("Connect (socket)") || !ReadBufferSizes())
        return;
    auto alive = AliveToken();
    // The owner may act inside the wsOpened event. Any state other than wsOpened afterwards is
    // treated as an invalid operation.
    ChangeState(wsOpened);
    if (alive.expired())
        return;
    if (FState != wsOpened) {
        NetSocket_WSASetLastError(WSAEINVAL);
        SocketError("Connect (Invalid operation in OnChangeState)");
        return;
    }
    if (FType == SOCK_DGRAM) {
        // A datagram socket is always bound, to port 0 by default, so it has a local port to
        // receive replies on.
        BindSocket();
        if (MultiCast) {
            if (MultiCastIpTTL != 1) {
                const unsigned char ttl = static_cast<unsigned char>(MultiCastIpTTL);
                if (NetSocket_setsockopt(FHSocket, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0) {
                    SocketError("setsockopt(IP_MULTICAST_TTL)");
                    return;
                }
            }
            // A local address other than any-interface chooses the interface multicast datagrams
            // leave from.
            if (FLocalAddr != "0.0.0.0") {
                in_addr ifaddr{};
                ifaddr.s_addr = NetSocketResolveHost(FLocalAddr);
                if (NetSocket_setsockopt(FHSocket, IPPROTO_IP, IP_MULTICAST_IF, &ifaddr, sizeof ifaddr) != 0) {
                    SocketError("setsockopt(IP_MULTICAST_IF)");
                    return;
                }
            }
        }
        // The destination is the all-ones broadcast address, which the kernel refuses to send to
        // unless SO_BROADCAST is set.
        if (Fsin.sin_addr.s_addr == INADDR_BROADCAST) {
            const int on = 1;
            if (NetSocket_setsockopt(FHSocket, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
                SocketError("setsockopt(SO_BROADCAST)");
                return;
            }
        }
    } else {
        const int on = 1;
        // Stream sockets always get SO_REUSEADDR, so an explicit local port can be bound again
        // straight after a previous connection.
        if (NetSocket_setsockopt(FHSocket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
            SocketError("setsockopt(SO_REUSEADDR)");
            return;
        }
        if (ComponentOptions.Contains(nsoTcpNoDelay) &&
            NetSocket_setsockopt(FHSocket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
            SocketError("setsockopt(IPPROTO_TCP, TCP_NODELAY)");
            return;
        }
        SetLingerOption();
        SetKeepAliveOption();
        // Without a local port or address there is nothing to bind, and connect picks both.
        if (FLocalPortNum != 0 || FLocalAddr != "0.0.0.0")
            BindSocket();
    }
    // The option and bind steps above can end in an error path that has already dropped the
    // handle.
    if (FHSocket == INVALID_SOCKET)
        return;
    // A datagram socket has no handshake, so it becomes connected at once and the
    // session-connected event is raised from inside Connect.
    if (FType == SOCK_DGRAM) {
        SelectEvents(FD_READ | FD_WRITE | FD_ACCEPT | FD_CONNECT | FD_CLOSE);
        ChangeState(wsConnected);
        if (alive.expired())
            return;
        TriggerSessionConnectedSpecial(0);
        return;
    }
    if (CheckLogOptions(loNetSockInfo))
        DebugLog(loNetSockInfo, "TNetSocket will connect to " + NetSocket_inet_ntoa(Fsin.sin_addr) + ":" +
                                    std::to_string(ntohs(Fsin.sin_port)));
    // Even an immediate success waits for writability, so the connected event always arrives from
    // the event loop and never from inside Connect.
    const int rc = NetSocket_connect(FHSocket, reinterpret_cast<sockaddr*>(&Fsin), sizeof Fsin);
    const int e = rc == 0 ? 0 : NetSocket_WSAGetLastError();
    if (rc == 0 || e == WSAEWOULDBLOCK) {
        FConnectPending = true;
        SelectEvents(FD_READ | FD_WRITE | FD_ACCEPT | FD_CONNECT | FD_CLOSE);
        ChangeState(wsConnecting);
        return;
    }
    if (e == WSAECONNREFUSED || e == WSAENETUNREACH || e == WSAEHOSTUNREACH || e == WSAETIMEDOUT) {
        // Outcomes the kernel may know at once still arrive as the connect event, as with any other peer.
        SelectEvents(FD_READ | FD_WRITE | FD_ACCEPT | FD_CONNECT | FD_CLOSE);
        // The notifiers are switched off so only the posted message reports the outcome. Its high
        // 16 bits carry the error, so Do_FD_CONNECT reports the failure and then closes.
        DeselectEvents();
        ChangeState(wsConnecting);
        PostMessageToSelf(WM_ASYNCSELECT, FHSocket, FD_CONNECT | (static_cast<intptr_t>(e) << 16));
        return;
    }
    LastError = e;
    // Any other connect error is reported as is, and the component stays in wsOpened.
    SocketError("Connect");
}

// Only the parts still unresolved are looked up, and the port is stored in network byte order.
// Listen passes an empty protocol for raw sockets, which have no ports.
void TCustomNetSocket::ResolvePortAndAddr(const std::string& portProto)
{
    if (!FPortResolved) {
        Fsin.sin_port = htons(NetSocketResolvePort(FPortStr, portProto));
        FPortResolved = true;
    }
    if (!FAddrResolved) {
        Fsin.sin_addr.s_addr = NetSocketResolveHost(FAddrStr);
        FAddrResolved = true;
    }
}

bool TCustomNetSocket::CreateHandle(const char* operation)
{
    // Data queued for an earlier connection must not reach the new one.
    DeleteBufferedData();
    FHSocket = NetSocket_socket(AF_INET, FType, FProto);
    if (FHSocket == INVALID_SOCKET) {
        SocketError(operation);
        return false;
    }
    // A new handle starts a new generation, a fresh count of sent bytes and a new session for the
    // closed event.
    ++FGeneration;
    FSentCount = 0;
    FCloseInvoked = false;  // a new session, even when the owner connects again inside a closed event
    return true;
}

bool TCustomNetSocket::ReadBufferSizes()
{
    // The kernel's send and receive buffer sizes are read once per handle and kept in fields.
    socklen_t optlen = sizeof FSocketSndBufSize;
    if (NetSocket_getsockopt(FHSocket, SOL_SOCKET, SO_SNDBUF, &FSocketSndBufSize, &optlen) != 0) {
        SocketError("getsockopt(SO_SNDBUF)");
        return false;
    }
    optlen = sizeof FSocketRcvBufSize;
    if (NetSocket_getsockopt(FHSocket, SOL_SOCKET, SO_RCVBUF, &FSocketRcvBufSize, &optlen) != 0) {
        SocketError("getsockopt(SO_RCVBUF)");
        return false;
    }
    return true;
}

void TCustomNetSocket::BindSocket()
{
    // The local address is resolved on every bind. A failure to resolve it is reported as a bind
    // failure.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    try {
        local.sin_addr.s_addr = NetSocketResolveHost(FLocalAddr);
    } catch (const std::exception& e) {
        RaiseException(std::string("Bind socket failed - ") + e.what());
        return;
    }
    local.sin_port = htons(static_cast<uint16_t>(FLocalPortNum));
    if (NetSocket_bind(FHSocket, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        // GetWinsockErr turns the code into readable text for the message.
        RaiseException("Bind socket failed - " + GetWinsockErr(NetSocket_WSAGetLastError()));
        return;
    }
    socklen_t len = sizeof local;
    if (NetSocket_getsockname(FHSocket, reinterpret_cast<sockaddr*>(&local), &len) != 0) {
        RaiseException("Winsock get socket name failed - " + GetWinsockErr(NetSocket_WSAGetLastError()));
        return;
    }
    // The port is read back, so a request for port 0 records the port the kernel actually chose.
    // For example, FLocalPortNum 0 becomes 40000 in both the number and the string if the kernel
    // picked 40000.
    FLocalPortNum = ntohs(local.sin_port);
    FLocalPortStr = std::to_string(FLocalPortNum);
}

void TCustomNetSocket::SetLingerOption()
{
    // wsLingerNoSet leaves the kernel's default alone. wsLingerOn and wsLingerOff both end in the
    // same setting below.
    if (LingerOnOff == wsLingerNoSet)
        return;
    if (FHSocket == INVALID_SOCKET) {
        RaiseException("Cannot set linger option at this time");
        return;
    }
    // The kernel's linger is never switched on with a time: close() would then block the UI thread. The
    // component's own close sends what is queued and shuts down in the background (TNetSocketCloser),
    // which is what a linger time stands for.
    linger l{};
    l.l_onoff = 0;
    l.l_linger = 0;
    if (NetSocket_setsockopt(FHSocket, SOL_SOCKET, SO_LINGER, &l, sizeof l) != 0)
        SocketError("setsockopt(SO_LINGER)");
}

void TCustomNetSocket::SetKeepAliveOption()
{
    // Three modes: off leaves the socket alone, the system mode only switches SO_KEEPALIVE on, and
    // the last mode sets KeepAliveTime and KeepAliveInterval through the library's keep-alive
    // call.
    if (KeepAliveOnOff == wsKeepAliveOff)
        return;
    if (KeepAliveOnOff == wsKeepAliveOnSystem) {
        const int on = 1;
        if (NetSocket_setsockopt(FHSocket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0)
            SocketError("setsockopt(SO_KEEPALIVE)");
        return;
    }
    if (NetSocket_WSAIoctlKeepAlive(FHSocket, true, static_cast<unsigned>(KeepAliveTime),
                                    static_cast<unsigned>(KeepAliveInterval)) != 0)
        SocketError("NetSocket_WSAIoctl(SIO_KEEPALIVE_VALS)");
}

// --- close -----------------------------------------------------------------------------------------------

void TCustomNetSocket::Close()
{
    // A graceful close: data still queued is sent before the shutdown.
    InternalClose(true, 0);
}

void TCustomNetSocket::InternalClose(bool bShut, uint16_t error)
{
    // Only a live handle in an open state is closed. Its handle, state and break error are saved
    // before ForgetHandle clears them.
    if (FHSocket != INVALID_SOCKET && FState != wsClosed) {
        const int fd = FHSocket;
        const TSocketState was = FState;
        const int broken = FBrokenError;
        ForgetHandle();
        // A broken connection has nothing more to send, and the owner hears of the break.
        const bool graceful = bShut && FType == SOCK_STREAM && broken == 0 &&
                              (was == wsConnected || was == wsSocksConnected);
        // A close with no error of its own reports the break a send met, if there was one.
        if (error == 0)
            error = static_cast<uint16_t>(broken);
        if (graceful) {
            // Sends what is still queued, then shuts down and closes, all in the background.
            TSendChunks rest;
            {
                std::lock_guard<std::recursive_mutex> lock(SendBufferLock());
                // The queue is swapped out under the lock, so the closer owns the rest and the
                // component starts empty.
                rest.swap(FBufList);
                FBufferedByteCount = 0;
            }
            // The linger timeout becomes the closer's time limit in seconds, for example 5 when
            // lingering with a timeout of 5, and otherwise 30.
            const int seconds = (LingerOnOff == wsLingerOn && LingerTimeout > 0) ? LingerTimeout : 30;
            TNetSocketCloser::Start(fd, std::move(rest), seconds);
        } else if (NetSocket_closesocket(fd) != 0) {
            const int e = NetSocket_WSAGetLastError();
            // WSANOTINITIALISED is ignored; any other failure is reported and the state stays as
            // it was.
            if (e != WSANOTINITIALISED) {
                SocketError("Disconnect (closesocket)");
                return;
            }
        }
        // The owner may delete the component or connect again from either event.
        auto alive = AliveToken();
        ChangeState(wsClosed);
        if (alive.expired())
            return;
        if (!FDestroying && !FCloseInvoked) {
            FCloseInvoked = true;
            TriggerSessionClosed(error);
            if (alive.expired())
                return;
        }
        // A handler that connected again keeps its new settings.
        if (FState == wsClosed && FHSocket == INVALID_SOCKET) {
            try {
                AssignDefaultValue();
            } catch (...) {
            }
        }
    } else if (FState != wsClosed) {
        auto alive = AliveToken();
        ChangeState(wsClosed);
        if (alive.expired())
            return;
        try {
            AssignDefaultValue();
        } catch (...) {
        }
    }
}

void TCustomNetSocket::Abort()
{
    InternalAbort(0);
}

// Cancelling the lookup may raise its lookup-done event, hence the alive check. Queued data is
// then discarded and the socket closed without shutdown. LingerOnOff stays wsLingerOff until the
// close restores the defaults.
void TCustomNetSocket::InternalAbort(uint16_t error)
{
    auto alive = AliveToken();
    CancelDnsLookup();
    if (alive.expired())
        return;
    DeleteBufferedData();
    if (FHSocket != INVALID_SOCKET && FState == wsConnected && FProto == IPPROTO_TCP) {
        LingerOnOff = wsLingerOff;
        SetLingerOption();
    }
    InternalClose(false, error);
}

void TCustomNetSocket::CloseDelayed()
{
    // Lets an event handler ask for a close that only happens once it has returned to the event
    // loop.
    PostMessageToSelf(WM_CLOSE_DELAYED);
}

void TCustomNetSocket::Release()
{
    // Deletion waits until the current handlers have returned. Without a window there is nothing
    // to post to, so the component is deleted at once.
    if (!PostMessageToSelf(WM_NETSOCKET_RELEASE))
        delete this;
}

// how is passed straight to the system call. Neither the state nor the notifiers change.
void TCustomNetSocket::Shutdown(int how)
{
    if (CheckLogOptions(loNetSockInfo))
        DebugLog(loNetSockInfo, Hex8(this) + " TCustomNetSocket.Shutdown " + std::to_string(how) + " " +
                                    std::to_string(FHSocket));
    if (FHSocket != INVALID_SOCKET)
        NetSocket_shutdown(FHSocket, how);
}

void TCustomNetSocket::Pause()
{
    // Select messages already queued are dropped by WndProc while paused, not kept for later.
    FPaused = true;
    DeselectEvents();
}

void TCustomNetSocket::Resume()
{
    // UpdateNotifiers re-enables what the state allows, so data that arrived during the pause is
    // reported again.
    FPaused = false;
    UpdateNotifiers();
}

// --- send ------------------------------------------------------------------------------------------------

void TCustomNetSocket::PutDataInSendBuffer(const void* data, int len)
{
    // Appends to the last chunk and opens new FBufSize chunks until every byte is stored. For
    // example, with 1000 bytes free in the last chunk and FBufSize 4096, writing 5000 bytes puts
    // 1000 in the last chunk and 4000 in a new one.
    if (len <= 0 || !data)
        return;
    std::lock_guard<std::recursive_mutex> lock(SendBufferLock());
    if (FBufList.empty())
        FBufList.push_back(std::make_unique<TBuffer>(FBufSize));
    FBufferedByteCount += len;
    const char* p = static_cast<const char*>(data);
    int n = FBufList.back()->Write(p, len);
    while (n < len) {
        FBufList.push_back(std::make_unique<TBuffer>(FBufSize));
        n += FBufList.back()->Write(p + n, len - n);
    }
    FAllSent = false;
}

void TCustomNetSocket::DeleteBufferedData()
{
    // Drops the queue without sending it. The recursive lock lets this run from inside a send pass
    // on the same thread.
    std::lock_guard<std::recursive_mutex> lock(SendBufferLock());
    FBufList.clear();
    FBufferedByteCount = 0;
}

int TCustomNetSocket::Send(const void* data, int len)
{
    // Nothing is taken that cannot reach the peer: not before the connection is made (a connection
    // in progress goes on), nor once its closed event has been raised.
    if ((FState != wsConnected && FState != wsSocksConnected) || FCloseInvoked) {
        NetSocket_WSASetLastError(WSAENOTCONN);
        ReportSocketError("Send", WSAENOTCONN);
        return -1;
    }
    {
        std::lock_guard<std::recursive_mutex> lock(SendBufferLock());
        // A length of zero or less queues nothing, but still triggers a send pass and returns 0.
        FAllSent = false;
        if (len <= 0)
            len = 0;
        else
            PutDataInSendBuffer(data, len);
    }
    auto alive = AliveToken();
    TryToSend();
    if (alive.expired())
        return len;
    // If everything went out, data-sent follows from the event loop through a posted write event.
    // The return value counts bytes accepted into the queue, not bytes sent.
    if (FAllSent)
        PostWriteEvent();
    return len;
}

int TCustomNetSocket::SendStr(const std::string& text)
{
    // An empty string returns 0 before the connection state is checked.
    if (text.empty())
        return 0;
    return Send(text.data(), static_cast<int>(text.size()));
}

void TCustomNetSocket::TryToSend()
{
    // The lock is held for the whole pass. It is recursive because OnSendData, raised in RealSend,
    // may call Send again on the same thread.
    std::lock_guard<std::recursive_mutex> lock(SendBufferLock());
    if (FHSocket == INVALID_SOCKET || FBufList.empty()) {
        FAllSent = true;
        return;
    }
    // After a break, nothing more goes out. The close event is already on its way.
    if (FBrokenError != 0)
        return;  // nothing more goes out; the close event is on its way
    auto alive = AliveToken();
    for (;;) {
        if (FBufList.empty()) {
            FAllSent = true;
            return;
        }
        TBuffer* first = FBufList.front().get();
        int len = 0;
        const char* p = first->Peek(len);
        if (len > 0) {
            // A stream takes several queued chunks in one write: one system call per chunk would cost
            // most of the throughput of a fast link.
            if (FType == SOCK_STREAM && FBufList.size() > 1 && len < kGatherSize) {
                size_t total = static_cast<size_t>(len);
                // The gather stops adding chunks once the total reaches kGatherSize, so the last
                // chunk added may take it past that. For example, chunks holding 100, 200 and 300
                // bytes go out as one 600-byte send.
                for (size_t i = 1; i < FBufList.size() && total < static_cast<size_t>(kGatherSize); ++i)
                    total += static_cast<size_t>(FBufList[i]->GetBufUsed());
                FGather.resize(total);
                size_t at = 0;
                for (size_t i = 0; i < FBufList.size() && at < total; ++i) {
                    int n = 0;
                    const char* q = FBufList[i]->Peek(n);
                    if (q) {
                        std::memcpy(FGather.data() + at, q, static_cast<size_t>(n));
                        at += static_cast<size_t>(n);
                    }
                }
                p = FGather.data();
                len = static_cast<int>(total);
            }
            const int count = RealSend(p, len);
            if (alive.expired())
                return;
            if (count > 0) {
                FBufferedByteCount -= count;
                if (FBufferedByteCount < 0)
                    FBufferedByteCount = 0;
                // Take what went from the front chunks; the last chunk stays for reuse.
                int rest = count;
                // Remove returns the bytes it took from the front chunk. For example, 250 bytes
                // sent over chunks of 100 and 200 empty the first, which is dropped, and leave 50
                // in the second.
                while (rest > 0 && !FBufList.empty()) {
                    rest -= FBufList.front()->Remove(rest);
                    if (FBufList.front()->GetBufUsed() == 0 && FBufList.size() > 1)
                        FBufList.pop_front();
                    else if (rest > 0 && FBufList.front()->GetBufUsed() == 0)
                        break;
                }
                // A partial send means the socket is full. The write notifier then waits for room.
                if (count < len) {
                    // The socket is full: the kernel says when it can take more.
                    FWritePending = true;
                    UpdateNotifiers();
                    return;
                }
                continue;
            }
            // Zero bytes taken ends the pass without an error.
            if (count == 0)
                return;
            const int e = NetSocket_WSAGetLastError();
            // These errors mean the connection is gone, so the break is handled by SendBroken
            // rather than reported as a send error.
            if (e == WSAECONNRESET || e == WSAENOTSOCK || e == WSAENOTCONN || e == WSAEINVAL ||
                e == WSAECONNABORTED) {
                if (CheckLogOptions(loNetSockErr))
                    DebugLog(loNetSockErr, Name + " Winsock Send failed - " + GetWinsockErr(e));
                SendBroken(e);
                return;
            }
            if (e == WSAEWOULDBLOCK) {
                FWritePending = true;
                UpdateNotifiers();
                return;
            }
            SocketError("TryToSend failed");
            return;
        }
        // An empty front chunk is dropped if another follows; the last one stays for reuse.
        if (FBufList.size() > 1) {
            FBufList.pop_front();
            continue;
        }
        FAllSent = true;
        return;
    }
}

void TCustomNetSocket::SendBroken(int error)
{
    // What the peer sent before it broke the connection is still in our kernel, readable until the
    // socket is closed. The owner reads it first, from the message loop (never from inside its own
    // Send), as from a close event; that event reports the break.
    if (FBrokenError == 0 && FType == SOCK_STREAM && WaitingByteCount() > 0) {
        FBrokenError = error;
        PostMessageToSelf(WM_ASYNCSELECT, FHSocket, FD_CLOSE | (static_cast<intptr_t>(error) << 16));
        return;
    }
    auto alive = AliveToken();
    const uint64_t gen = FGeneration;
    // Without unread data, the closed event is raised at once, at most once per session, and then
    // the socket is closed unless the owner reconnected.
    const bool report = !FCloseInvoked;
    FCloseInvoked = true;
    // The owner hears of the break before the socket is closed: what the peer sent before it broke
    // the connection is still readable until then. A connection it made again there stays.
    if (report) {
        TriggerSessionClosed(static_cast<uint16_t>(error));
        if (alive.expired() || gen != FGeneration)
            return;
    }
    if (FState != wsClosed)
        Close();
}

int TCustomNetSocket::RealSend(const void* data, int len)
{
    // Datagrams go to Fsin, the remote address set by Connect; stream data goes out as urgent data
    // when SendFlags asks for it.
    int result;
    if (FType == SOCK_DGRAM)
        result = NetSocket_sendto(FHSocket, data, len, 0, reinterpret_cast<sockaddr*>(&Fsin), sizeof Fsin);
    else
        result = NetSocket_send(FHSocket, data, len, FSendFlags == wsSendUrgent ? MSG_OOB : 0);
    // FSentCount counts only bytes the kernel accepted; AcknowledgedByteCount subtracts the
    // unacknowledged part from it.
    if (result > 0)
        FSentCount += result;
    if (result > 0)
        CallOwner(OnSendData, this, result);
    return result;
}

int TCustomNetSocket::WaitingByteCount() const
{
    int n = 0;
    // Returns 0 both without a handle and when the query fails.
    if (FHSocket == INVALID_SOCKET || ::ioctl(FHSocket, FIONREAD, &n) != 0)
        return 0;
    return n;
}

int64_t TCustomNetSocket::AcknowledgedByteCount() const
{
    // The kernel's count of bytes not yet acknowledged still holds after a reset has emptied its queue.
    int unacknowledged = 0;
    // For example, 10000 bytes sent with 1500 still unacknowledged gives 8500. The result is -1
    // without a handle, for non-stream sockets, or when the query fails.
    if (FHSocket == INVALID_SOCKET || FType != SOCK_STREAM || ::ioctl(FHSocket, SIOCOUTQ, &unacknowledged) != 0)
        return -1;
    return FSentCount - unacknowledged;
}

int TCustomNetSocket::SendTo(const sockaddr* dest, socklen_t destLen, const void* data, int len)
{
    // Bypasses the queue and sends straight to the given address.
    const int result = NetSocket_sendto(FHSocket, data, len, FSendFlags == wsSendUrgent ? MSG_OOB : 0, dest,
                                        destLen);
    if (result > 0) {
        CallOwner(OnSendData, this, result);
        // A write event is posted only for a datagram socket with an empty queue, so data-sent
        // follows from the event loop.
        if (FType == SOCK_DGRAM && FBufList.empty())
            PostWriteEvent();
    }
    return result;
}

void TCustomNetSocket::Flush()
{
    auto alive = AliveToken();
    // Runs the event loop between send passes until the queue is empty, the handle is gone or the
    // component has been deleted. The loop itself sets no time limit.
    while (FHSocket != INVALID_SOCKET && !FAllSent) {
        TryToSend();
        if (alive.expired())
            return;
        MessagePump();
        if (alive.expired())
            return;
    }
}

// --- receive ---------------------------------------------------------------------------------------------

int TCustomNetSocket::DoRecv(void* buffer, int len, int flags)
{
    // No handle reports WSAENOTSOCK through the library's error code, as a failed recv would.
    if (FHSocket == INVALID_SOCKET) {
        NetSocket_WSASetLastError(WSAENOTSOCK);
        return -1;
    }
    const int n = NetSocket_recv(FHSocket, buffer, len, flags);
    // A peek does not consume, so the read hold stays and no new read event is raised for the same
    // data. A real read raises FRecvSerial, which ASyncReceive uses to see progress, and re-arms
    // the read notifier.
    if (!(flags & MSG_PEEK)) {
        ++FRecvSerial;
        FReadHeld = false;
        UpdateNotifiers();
    }
    return n;
}

int TCustomNetSocket::DoRecvFrom(void* buffer, int len, int flags, sockaddr* from, socklen_t* fromLen)
{
    if (FHSocket == INVALID_SOCKET) {
        NetSocket_WSASetLastError(WSAENOTSOCK);
        return -1;
    }
    const int n = NetSocket_recvfrom(FHSocket, buffer, len, flags, from, fromLen);
    // Unlike DoRecv, this counts every call as a real read, because no peek flag is checked.
    ++FRecvSerial;
    FReadHeld = false;
    UpdateNotifiers();
    return n;
}

int TCustomNetSocket::Receive(void* buffer, int len)
{
    // A layer's read may raise an event, in which the owner may delete the component.
    auto alive = AliveToken();
    // FReadCount keeps the running total of bytes received.
    const int n = DoRecv(buffer, len, 0);
    if (alive.expired())
        return n;
    ++FRecvSerial;
    if (n < 0)
        LastError = NetSocket_WSAGetLastError();
    else
        FReadCount += n;
    return n;
}

std::string TCustomNetSocket::ReceiveStr()
{
    // A failed query gives an empty string. With nothing waiting, up to 255 bytes are tried, so a
    // closed peer's zero-byte read also gives an empty string. For example, 40 waiting bytes give
    // a 40-byte string.
    int size = GetRcvdCount();
    if (size < 0)
        return {};
    if (size == 0)
        size = 255;
    std::string s(static_cast<size_t>(size), '\0');
    const int n = Receive(s.data(), size);
    if (n <= 0)
        return {};
    s.resize(static_cast<size_t>(n));
    return s;
}

int TCustomNetSocket::ReceiveFrom(void* buffer, int len, sockaddr* from, socklen_t* fromLen)
{
    auto alive = AliveToken();
    // The sender's address goes into from, and FReadCount grows by the bytes read.
    const int n = DoRecvFrom(buffer, len, 0, from, fromLen);
    if (alive.expired())
        return n;
    if (n < 0)
        LastError = NetSocket_WSAGetLastError();
    else
        FReadCount += n;
    return n;
}

int TCustomNetSocket::PeekData(void* buffer, int len)
{
    auto alive = AliveToken();
    // The data stays in the kernel for the next real read.
    const int n = DoRecv(buffer, len, MSG_PEEK);
    if (!alive.expired() && n < 0)
        LastError = NetSocket_WSAGetLastError();
    return n;
}

int TCustomNetSocket::GetRcvdCount()
{
    // No handle counts as nothing waiting. A failed query is reported and returns -1, which
    // callers treat as an error.
    if (FHSocket == INVALID_SOCKET)
        return 0;
    unsigned long n = 0;
    if (NetSocket_ioctlsocket(FHSocket, FIONREAD, &n) != 0) {
        SocketError("ioctlSocket");
        return -1;
    }
    return static_cast<int>(n);
}

// --- names -----------------------------------------------------------------------------------------------

std::string TCustomNetSocket::GetPeerAddr()
{
    // Only wsConnected counts, not wsSocksConnected. The text "error" stands for any failure.
    if (FState != wsConnected)
        return "error";
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (NetSocket_getpeername(FHSocket, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        SocketError("GetPeerAddr");
        return "error";
    }
    return NetSocket_inet_ntoa(a.sin_addr);
}

std::string TCustomNetSocket::GetPeerPort()
{
    if (FState != wsConnected)
        return "error";
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (NetSocket_getpeername(FHSocket, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        SocketError("GetPeerPort");
        return "error";
    }
    return std::to_string(ntohs(a.sin_port));
}

int TCustomNetSocket::GetPeerName(sockaddr_in& name, socklen_t& nameLen)
{
    // -1 when not connected; otherwise the result of getpeername, with nameLen set to the size of
    // a sockaddr_in before the call.
    if (FState != wsConnected)
        return -1;
    nameLen = sizeof name;
    return NetSocket_getpeername(FHSocket, reinterpret_cast<sockaddr*>(&name), &nameLen);
}

int TCustomNetSocket::GetSockName(sockaddr_in& name, socklen_t& nameLen)
{
    // No state check here; the system call reports a missing or closed handle itself.
    nameLen = sizeof name;
    return NetSocket_getsockname(FHSocket, reinterpret_cast<sockaddr*>(&name), &nameLen);
}

std::string TCustomNetSocket::GetXPort()
{
    // The local port exists only once the socket is bound, connected or listening. Any failure
    // returns "error".
    if (FState != wsBound && FState != wsConnected && FState != wsListening)
        return "error";
    sockaddr_in a{};
    socklen_t len = 0;
    if (GetSockName(a, len) != 0)
        return "error";
    return std::to_string(ntohs(a.sin_port));
}

std::string TCustomNetSocket::GetXAddr()
{
    if (FState != wsBound && FState != wsConnected && FState != wsListening)
        return "error";
    sockaddr_in a{};
    socklen_t len = 0;
    if (GetSockName(a, len) != 0)
        return "error";
    return NetSocket_inet_ntoa(a.sin_addr);
}

bool TCustomNetSocket::TimerCmp(const timeval& a, const timeval& b, bool equal) const
{
    // With equal set the result is equality, otherwise inequality. For example, {1, 500} and {1,
    // 500} give true for equal and false otherwise.
    const bool same = a.tv_sec == b.tv_sec && a.tv_usec == b.tv_usec;
    return equal ? same : !same;
}

// --- message pump ----------------------------------------------------------------------------------------

void TCustomNetSocket::MessagePump()
{
    // In a multithreaded component, each pump also checks whether the thread was asked to stop.
    if (MultiThreaded)
        ProcessMessages();
    else
        QCoreApplication::processEvents();
}

void TCustomNetSocket::ProcessMessages()
{
    QCoreApplication::processEvents();
    // A stop request sets FTerminated, which MessageLoop and its callers test.
    if (QThread::currentThread()->isInterruptionRequested())
        FTerminated = true;
}

void TCustomNetSocket::MessageLoop()
{
    // Blocks waiting for events until terminated or interrupted. FTerminated is left set
    // afterwards.
    while (!FTerminated && !QThread::currentThread()->isInterruptionRequested())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    FTerminated = true;
}

void TCustomNetSocket::WaitForClose()
{
    auto alive = AliveToken();
    // Keeps the event loop running and offers any waiting data to the owner until the state
    // becomes closed, the handle goes, the component is deleted or the socket fails.
    while (FHSocket != INVALID_SOCKET && FState != wsClosed) {
        MessagePump();
        if (alive.expired() || FHSocket == INVALID_SOCKET)
            break;
        unsigned long waiting = 0;
        if (NetSocket_ioctlsocket(FHSocket, FIONREAD, &waiting) != 0)
            break;
        if (waiting > 0)
            TriggerDataAvailable(0);
        if (alive.expired() || FHSocket == INVALID_SOCKET)
            break;
        char c;
        // A zero-length recv reads nothing; a failure other than would-block shows the socket is
        // broken.
        if (NetSocket_recv(FHSocket, &c, 0, 0) < 0 && NetSocket_WSAGetLastError() != WSAEWOULDBLOCK)
            break;
        // The 1 ms sleep keeps the loop from spinning a CPU core.
        QThread::msleep(1);
    }
}

void TCustomNetSocket::ThreadDetach()
{
    // Must run in the window's thread. The handle and FSelectEvent are kept so ThreadAttach can
    // select again.
    if (FWindow && FWindow->thread() != QThread::currentThread())
        throw ESocketException("Cannot detach from other thread");
    DeselectEvents();
    if (FReadNotifier) {
        DisposeObject(FReadNotifier);
        FReadNotifier = nullptr;
    }
    if (FWriteNotifier) {
        DisposeObject(FWriteNotifier);
        FWriteNotifier = nullptr;
    }
    // The notifiers are disposed of first because they are children of the window.
    DeallocateSocketHWnd();
}

void TCustomNetSocket::ThreadAttach()
{
    // Attach is only valid after a detach. The new window and notifiers belong to the calling
    // thread.
    if (FWindow)
        throw ESocketException("Cannot attach when not detached");
    AllocateSocketHWnd();
    if (FHSocket != INVALID_SOCKET)
        SelectEvents(FSelectEvent);
}

// --- listen, accept, adopt -------------------------------------------------------------------------------

void TCustomNetSocket::Listen()
{
    // Each missing part stores WSAEINVAL, so SocketError reports that code.
    if (!FPortAssigned) {
        NetSocket_WSASetLastError(WSAEINVAL);
        SocketError("listen: port not assigned");
        return;
    }
    if (!FProtoAssigned) {
        NetSocket_WSASetLastError(WSAEINVAL);
        SocketError("listen: protocol not assigned");
        return;
    }
    if (!FAddrAssigned) {
        NetSocket_WSASetLastError(WSAEINVAL);
        SocketError("listen: address not assigned");
        return;
    }
    try {
        if (!FProtoResolved) {
            // A "raw_" prefix asks for a raw socket of the protocol named after it. For example,
            // "raw_icmp" resolves "icmp", taking at most 10 characters after the prefix. Any other
            // name gives a datagram socket for UDP and a stream socket otherwise.
            if (Lower(FProtoStr.substr(0, 4)) == "raw_") {
                FType = SOCK_RAW;
                FProto = NetSocketResolveProto(FProtoStr.substr(4, 10));
            } else {
                FProto = NetSocketResolveProto(FProtoStr);
                FType = FProto == IPPROTO_UDP ? SOCK_DGRAM : SOCK_STREAM;
            }
            FProtoResolved = true;
        }
        // Raw sockets have no port service, hence the empty protocol for port resolution.
        ResolvePortAndAddr(FType == SOCK_RAW ? "" : FProtoStr);
    } catch (const std::exception& e) {
        RaiseException(std::string("Listen: ") + e.what());
        return;
    }
    if (!CreateHandle("socket"))
        return;
    // The error is saved before the descriptor is closed, so the close cannot overwrite it, and
    // then restored for SocketError.
    auto failAndClose = [this](const char* op) {
        const int e = NetSocket_WSAGetLastError();
        const int fd = FHSocket;
        ForgetHandle();
        ::close(fd);
        NetSocket_WSASetLastError(e);
        SocketError(op);
    };
    const int on = 1;
    if (FType == SOCK_DGRAM && ReuseAddr &&
        NetSocket_setsockopt(FHSocket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        // Datagram sockets share an address only when ReuseAddr asks for it.
        failAndClose("setsockopt(SO_REUSEADDR)");
        return;
    }
    if (FType == SOCK_STREAM)  // a restarted server may bind again at once
        NetSocket_setsockopt(FHSocket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // For Listen, Addr and Port name the local address and port to listen on.
    if (NetSocket_bind(FHSocket, reinterpret_cast<sockaddr*>(&Fsin), sizeof Fsin) != 0) {
        failAndClose("Bind");
        return;
    }
    auto alive = AliveToken();
    ChangeState(wsBound);
    if (alive.expired())
        return;
    // A stream socket listens and then waits for connections; each one is announced as a
    // session-available event.
    if (FType == SOCK_STREAM) {
        if (NetSocket_listen(FHSocket, ListenBacklog) != 0) {
            failAndClose("Listen");
            return;
        }
        SelectEvents(FD_ACCEPT | FD_CLOSE);
        ChangeState(wsListening);
        return;
    }
    if (FType == SOCK_RAW && ComponentOptions.Contains(nsoSIO_RCVALL)) {
        // No receive-all switch on this platform: a raw socket already sees every packet of its protocol.
    }
    if (MultiCast) {
        // Joins the group MultiCastAddrStr on the interface the socket was bound to.
        ip_mreq mreq{};
        mreq.imr_multiaddr.s_addr = NetSocket_inet_addr(MultiCastAddrStr);
        mreq.imr_interface.s_addr = Fsin.sin_addr.s_addr;
        if (NetSocket_setsockopt(FHSocket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) != 0) {
            SocketError("setsockopt(IP_ADD_MEMBERSHIP)");
            return;
        }
    }
    // A datagram socket passes through wsListening to wsConnected and raises session-connected, so
    // incoming datagrams arrive as read events.
    SelectEvents(FD_READ | FD_WRITE | FD_ACCEPT | FD_CLOSE);
    ChangeState(wsListening);
    if (alive.expired())
        return;
    ChangeState(wsConnected);
    if (alive.expired())
        return;
    TriggerSessionConnectedSpecial(0);
}

TSocket TCustomNetSocket::Accept()
{
    if (FState != wsListening) {
        NetSocket_WSASetLastError(WSAEINVAL);
        SocketError("not a listening socket");
        return INVALID_SOCKET;
    }
    // The peer's address is written into Fsin, replacing the remote address held there.
    socklen_t len = sizeof Fsin;
    const TSocket s = NetSocket_accept(FHSocket, reinterpret_cast<sockaddr*>(&Fsin), &len);
    // Releasing the hold lets the next waiting connection be reported.
    FReadHeld = false;
    UpdateNotifiers();
    if (s == INVALID_SOCKET) {
        SocketError("Accept");
        return INVALID_SOCKET;
    }
    // The new handle belongs to the caller, who would typically hand it to another component
    // through Dup.
    return s;
}

void TCustomNetSocket::Dup(TSocket newHSocket)
{
    // 0 is refused as well as INVALID_SOCKET.
    if (newHSocket == 0 || newHSocket == INVALID_SOCKET) {
        NetSocket_WSASetLastError(WSAEINVAL);
        SocketError("Dup");
        return;
    }
    // A socket still open is closed abruptly first, with no shutdown and no closed event.
    if (FState != wsClosed) {
        const int fd = FHSocket;
        ForgetHandle();
        if (fd != INVALID_SOCKET && NetSocket_closesocket(fd) != 0) {
            SocketError("Dup (closesocket)");
            return;
        }
        auto alive = AliveToken();
        ChangeState(wsClosed);
        if (alive.expired())
            return;
    }
    FHSocket = newHSocket;
    // The adopted handle starts a new generation and a new session, just as CreateHandle does for
    // a new one.
    ++FGeneration;
    FSentCount = 0;
    FCloseInvoked = false;
    unsigned long nb = 1;
    // Made non-blocking so reads and sends never block the event loop.
    NetSocket_ioctlsocket(FHSocket, FIONBIO, &nb);
    if (!ReadBufferSizes())
        return;
    SetLingerOption();
    SelectEvents(FD_READ | FD_WRITE | FD_CLOSE);
    // The state becomes connected, but no session-connected event is raised here.
    DupConnected();
}

void TCustomNetSocket::DupConnected()
{
    ChangeState(wsConnected);
}

// --- asynchronous look-ups -------------------------------------------------------------------------------

void TCustomNetSocket::ClearLookup()
{
    // Aborts any lookup still running and clears old results before a new one starts.
    if (FDnsLookupHandle != 0) {
        QHostInfo::abortHostLookup(FDnsLookupHandle);
        FDnsLookupHandle = 0;
    }
    FDnsResult.clear();
    FDnsResultList.clear();
}

void TCustomNetSocket::DnsLookup(const std::string& hostName)
{
    // With OnError set, the owner receives both the error and a lookup-done event with WSAEINVAL.
    if (hostName.empty()) {
        RaiseException("DNS lookup: invalid host name.");
        TriggerDNSLookupDone(WSAEINVAL);
        return;
    }
    ClearLookup();
    // A dotted address is answered straight away, and the done event is raised inside this call.
    if (NetSocketIsDottedIP(hostName)) {
        in_addr a{};
        a.s_addr = NetSocket_inet_addr(Trim(hostName));
        FDnsResult = NetSocket_inet_ntoa(a);
        FDnsResultList.push_back(FDnsResult);
        TriggerDNSLookupDone(0);
        return;
    }
    if (!FWindow) {
        RaiseException("DNS Lookup: Window not assigned");
        return;
    }
    TNetSocketWindow* w = FWindow;
    // Qt delivers the result in the window's thread. The back-pointer check drops results that
    // arrive after the component is gone.
    FDnsLookupHandle = QHostInfo::lookupHost(QString::fromStdString(hostName), w, [w](const QHostInfo& info) {
        if (!w->FSocket)
            return;
        std::vector<std::string> list;
        int error = 0;
        // Only IPv4 addresses are kept. A lookup that found none reports WSANO_DATA, and a failed
        // lookup reports WSAHOST_NOT_FOUND.
        if (info.error() != QHostInfo::NoError) {
            error = WSAHOST_NOT_FOUND;
        } else {
            for (const auto& a : info.addresses())
                if (a.protocol() == QAbstractSocket::IPv4Protocol)
                    list.push_back(a.toString().toStdString());
            if (list.empty())
                error = WSANO_DATA;
        }
        w->FSocket->HostLookupDone(info.lookupId(), false, error, list);
    });
}

void TCustomNetSocket::ReverseDnsLookup(const std::string& hostAddr)
{
    // Addresses longer than 256 characters are refused, as empty ones are.
    if (hostAddr.empty() || hostAddr.size() > 256) {
        RaiseException("Reverse DNS Lookup: Invalid host name.");
        TriggerDNSLookupDone(WSAEINVAL);
        return;
    }
    ClearLookup();
    if (!FWindow) {
        RaiseException("Reverse DNS Lookup: Window not assigned");
        return;
    }
    TNetSocketWindow* w = FWindow;
    const std::string addr = Trim(hostAddr);
    FDnsLookupHandle = QHostInfo::lookupHost(QString::fromStdString(addr), w, [w, addr](const QHostInfo& info) {
        if (!w->FSocket)
            return;
        std::vector<std::string> list;
        int error = 0;
        const std::string name = info.hostName().toStdString();
        // Qt answers an address lookup with a host name. A name equal to the address itself means
        // no name was found.
        if (info.error() != QHostInfo::NoError || name.empty() || name == addr)
            error = WSAHOST_NOT_FOUND;
        else
            list.push_back(name);
        w->FSocket->HostLookupDone(info.lookupId(), true, error, list);
    });
}

void TCustomNetSocket::HostLookupDone(int id, bool, int error, const std::vector<std::string>& results)
{
    // A result from an aborted or replaced lookup carries a different id and is ignored.
    if (id != FDnsLookupHandle)
        return;
    FDnsLookupHandle = 0;
    // Results are stored only on success; after a failure the lists stay as ClearLookup left them.
    if (error == 0) {
        FDnsResultList = results;
        FDnsResult = results.empty() ? std::string() : results.front();
    }
    // The done event runs with the same protection as a dispatched message.
    DispatchScope scope;
    auto alive = AliveToken();
    try {
        TriggerDNSLookupDone(static_cast<uint16_t>(error));
    } catch (const std::exception& e) {
        if (!alive.expired())
            HandleBackGroundException(e);
    }
}

void TCustomNetSocket::ReverseDnsLookupSync(const std::string& hostAddr)
{
    if (hostAddr.empty() || hostAddr.size() > 256) {
        RaiseException("Reverse DNS Lookup: Invalid host name.");
        TriggerDNSLookupDone(WSAEINVAL);
        return;
    }
    ClearLookup();
    std::vector<std::string> list;
    int error = 0;
    // Blocks until the lookup ends. Any exception counts as host not found.
    try {
        list = NetSocketGetHostByAddr(hostAddr);
        if (list.empty())
            error = WSAHOST_NOT_FOUND;
    } catch (const std::exception&) {
        error = WSAHOST_NOT_FOUND;
    }
    if (error == 0) {
        FDnsResultList = list;
        // The first name becomes FDnsResult, and the done event is raised inside this call.
        FDnsResult = list.front();
    }
    TriggerDNSLookupDone(static_cast<uint16_t>(error));
}

void TCustomNetSocket::CancelDnsLookup()
{
    // Only a lookup still outstanding is cancelled. The owner hears of it as lookup-done with
    // WSAEINTR, except during destruction.
    if (FDnsLookupHandle == 0)
        return;
    QHostInfo::abortHostLookup(FDnsLookupHandle);
    FDnsLookupHandle = 0;
    if (!FDestroying)
        TriggerDNSLookupDone(WSAEINTR);
}
