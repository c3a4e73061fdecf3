/*
 * Adds line-oriented receiving on top of TCustomSslNetSocket. In line mode, incoming bytes gather
 * in FRcvd, may be edited for backspace and tab and echoed, and each complete line, ending with
 * FLineEnd, is offered to the data-available handler. The handler reads it through DoRecv, which
 * stops at FLineLength. Bytes still held when the mode changes are offered again through a posted
 * WM_TRIGGER_DATA_AVAILABLE message. AliveToken checks stop any method whose socket was destroyed
 * inside a handler. The synchronous layer at the end pumps messages until a flag is set or a
 * deadline passes, and ReadLine uses it to capture one line.
 */
#include "sockets/NetSocket.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include <QCoreApplication>
#include <QThread>

// A LineLimit of 0 or less turns off the overlong-line check in TriggerDataAvailable.
TCustomLineNetSocket::TCustomLineNetSocket()
{
    FLineEnd = "\r\n";
    FLineMode = false;
    LineLimit = 65536;
}

// The owner may set clearData to false to keep the overlong text held.
void TCustomLineNetSocket::TriggerLineLimitExceeded(int cnt, bool& clearData)
{
    CallOwner(OnLineLimitExceeded, this, cnt, clearData);
}

// When bytes are held, a message is posted so they are offered again under the new mode from the
// message loop, not inside this call.
void TCustomLineNetSocket::SetLineMode(bool value)
{
    if (value == FLineMode)
        return;
    FLineMode = value;
    if (!FRcvd.empty() || FLineLength > 0)
        PostMessageToSelf(WM_TRIGGER_DATA_AVAILABLE);
}

// An empty line queues nothing, not even the terminator, and returns 0. Otherwise the count
// returned is bytes queued, terminator included.
int TCustomLineNetSocket::SendLine(const std::string& line)
{
    if (line.empty())
        return 0;
    PutDataInSendBuffer(line.data(), static_cast<int>(line.size()));
    SendStr(FLineEnd);
    return static_cast<int>(line.size() + FLineEnd.size());
}

// In line mode only the length of the complete line on offer is reported, and 0 when there is
// none. Otherwise the count is held bytes plus the lower layer's count, with a negative lower
// count taken as 0: 5 held and -1 below gives 5.
int TCustomLineNetSocket::GetRcvdCount()
{
    if (FLineMode)
        return FLineLength;
    const int lower = TCustomSslNetSocket::GetRcvdCount();
    if (FRcvd.empty())
        return lower;
    return static_cast<int>(FRcvd.size()) + std::max(lower, 0);
}

// Held bytes are served first. In line mode a read stops at FLineLength so it never crosses into
// the next line, and MSG_PEEK copies without consuming. In line mode without a complete line, the
// read goes to the lower layer even when a partial line is held.
int TCustomLineNetSocket::DoRecv(void* buffer, int len, int flags)
{
    if (len < 0)
        len = 0;
    if (FLineMode && FLineLength > 0) {
        const int n = std::min(len, FLineLength);
        std::memcpy(buffer, FRcvd.data(), static_cast<size_t>(n));
        if (!(flags & MSG_PEEK)) {
            FRcvd.erase(0, static_cast<size_t>(n));
            FLineLength -= n;
        }
        return n;
    }
    if (!FLineMode && !FRcvd.empty()) {
        const int n = std::min(len, static_cast<int>(FRcvd.size()));
        std::memcpy(buffer, FRcvd.data(), static_cast<size_t>(n));
        if (!(flags & MSG_PEEK))
            FRcvd.erase(0, static_cast<size_t>(n));
        return n;
    }
    return TCustomSslNetSocket::DoRecv(buffer, len, flags);
}

// Applies backspace and tab to the bytes from held onward. A backspace removes the last character,
// even one held from an earlier read. A tab pads with spaces to the next multiple of 8, counted
// from the buffer start: size 3 gets 5 spaces, size 8 gets 8. The smallest offset a backspace
// reached is returned, so the search for a line end can restart before altered text.
size_t TCustomLineNetSocket::EditLine(size_t held)
{
    std::string out = FRcvd.substr(0, held);
    std::string echo;
    size_t lowest = held;
    for (size_t i = held; i < FRcvd.size(); ++i) {
        const char c = FRcvd[i];
        if (c == 8) {
            if (!out.empty()) {
                out.pop_back();
                lowest = std::min(lowest, out.size());
                if (LineEcho)
                    echo += "\b \b";
            }
        } else if (c == 9) {
            do {
                out += ' ';
                if (LineEcho)
                    echo += ' ';
            } while (out.size() % 8 != 0);
        } else {
            out += c;
            if (LineEcho)
                echo += c;
        }
    }
    FRcvd = out;
    if (!echo.empty())
        SendStr(echo);
    return lowest;
}

// Offers the current line until no complete line is left. Returns false if the socket was
// destroyed during the handler. Without a handler the line is dropped.
bool TCustomLineNetSocket::OfferLine()
{
    auto alive = AliveToken();
    while (FLineMode && FLineLength > 0) {
        const int before = FLineLength;
        const size_t held = FRcvd.size();
        const bool handled = TCustomSslNetSocket::TriggerDataAvailable(0);
        if (alive.expired())
            return false;
        if (!handled) {
            // Nobody takes lines: drop it.
            FRcvd.erase(0, static_cast<size_t>(std::min<size_t>(FLineLength, FRcvd.size())));
            FLineLength = 0;
            break;
        }
        if (FLineLength == before && FRcvd.size() == held)
            break;  // the handler took nothing: keep the line on offer for later
    }
    return true;
}

// After line mode is turned off, feeds the rest of the buffer through the base class as plain
// data. It stops when a handler reads nothing, and clears the buffer when there is no handler.
bool TCustomLineNetSocket::DeliverHeldAsData()
{
    auto alive = AliveToken();
    while (!FLineMode && !FRcvd.empty()) {
        const size_t held = FRcvd.size();
        if (!TCustomSslNetSocket::TriggerDataAvailable(0)) {
            FRcvd.clear();
            break;
        }
        if (alive.expired())
            return false;
        if (FRcvd.size() == held)
            break;
    }
    return true;
}

// Plain, empty-terminator or SOCKS-negotiating traffic goes straight to the base class. Otherwise
// the pending bytes are appended to FRcvd; a reported count of 0 still tries to read 255 bytes,
// and a negative count reads nothing.
bool TCustomLineNetSocket::TriggerDataAvailable(uint16_t error)
{
    if (!FLineMode || FLineEnd.empty() || SocksNegotiating())
        return TCustomSslNetSocket::TriggerDataAvailable(error);
    auto alive = AliveToken();
    int cnt = TCustomSslNetSocket::GetRcvdCount();
    if (cnt < 0)
        return true;
    if (cnt == 0)
        cnt = 255;
    const size_t held = FRcvd.size();
    FRcvd.resize(held + static_cast<size_t>(cnt));
    int n = TCustomSslNetSocket::DoRecv(FRcvd.data() + held, cnt, 0);
    // A failed read with nothing held ends here. With bytes held, the scan still runs, so a line
    // held from before, for example after a mode switch, gets offered.
    if (n <= 0) {
        FRcvd.resize(held);
        if (held == 0)
            return true;
        n = 0;
    } else {
        FRcvd.resize(held + static_cast<size_t>(n));
        FReadCount += n;
    }
    // The search starts FLineEnd's length before the old end, so a terminator split across reads
    // is found: with 10 bytes held and "\r\n", it starts at 8.
    size_t searchFrom = held > FLineEnd.size() ? held - FLineEnd.size() : 0;
    if (n > 0) {
        if (LineEdit) {
            const size_t lowest = EditLine(held);
            searchFrom = std::min(searchFrom, lowest > FLineEnd.size() ? lowest - FLineEnd.size() : 0);
        } else if (LineEcho) {
            SendStr(FRcvd.substr(held));
        }
        if (alive.expired())
            return true;
    }
    while (FLineMode) {
        const size_t p = FRcvd.find(FLineEnd, searchFrom);
        if (p == std::string::npos) {
            // With no terminator and the buffer past LineLimit, the owner is told. FLineClearData
            // stays set during the callback so a close inside it does not offer the partial text
            // as a line.
            if (LineLimit > 0 && static_cast<int>(FRcvd.size()) > LineLimit) {
                FLineClearData = true;
                bool clear = true;
                TriggerLineLimitExceeded(static_cast<int>(FRcvd.size()), clear);
                if (alive.expired())
                    return true;
                if (clear) {
                    FRcvd.clear();
                    FLineLength = 0;
                }
                FLineClearData = false;
            }
            break;
        }
        // The length includes the terminator: "ab\r\n" gives p = 2 and a length of 4.
        FLineLength = static_cast<int>(p + FLineEnd.size());
        FLineReceivedFlag = true;
        FLineFound = true;
        const size_t heldBefore = FRcvd.size();
        if (!OfferLine())
            return true;
        if (FLineLength > 0 && FLineMode && FRcvd.size() == heldBefore)
            break;  // not taken: wait for the owner
        // Taken bytes shift the buffer, so the next search starts from its beginning.
        searchFrom = 0;
        if (!FLineMode) {
            FLineLength = 0;
            DeliverHeldAsData();
            break;
        }
    }
    return true;
}

// An unterminated tail is offered as a last line unless an overlong-line callback is running. The
// buffer is then freed before the base class reports the close. The flag ends a ReadLine that is
// waiting.
void TCustomLineNetSocket::TriggerSessionClosed(uint16_t error)
{
    FLineReceivedFlag = true;
    auto alive = AliveToken();
    if (FLineMode && !FRcvd.empty() && !FLineClearData) {
        FLineLength = static_cast<int>(FRcvd.size());
        if (!OfferLine())
            return;
    }
    FRcvd.clear();
    FRcvd.shrink_to_fit();
    FLineLength = 0;
    TCustomSslNetSocket::TriggerSessionClosed(error);
}

// Runs from the posted message and re-offers held bytes until they run out or a pass takes
// nothing. In line mode it stops after three passes that found no line end, which limits the work
// done for one message.
void TCustomLineNetSocket::Redeliver()
{
    auto alive = AliveToken();
    int passes = 0;
    while (!FRcvd.empty()) {
        FLineFound = false;
        const size_t held = FRcvd.size();
        TriggerDataAvailable(0);
        if (alive.expired() || FRcvd.empty())
            return;
        if (FRcvd.size() == held)
            return;  // nothing taken: the next read event or mode change goes on
        ++passes;
        if (FLineMode && passes > 3 && !FLineFound)
            return;
    }
}

void TCustomLineNetSocket::WndProc(TNetMessage& msg)
{
    if (msg.Msg == WM_TRIGGER_DATA_AVAILABLE) {
        Redeliver();
        return;
    }
    TCustomSslNetSocket::WndProc(msg);
}

// --- synchronous layer -----------------------------------------------------------------------------------

int TCustomSyncNetSocket::Synchronize(const std::function<void()>& proc, bool& done)
{
    // Reset first, so a flag left true from before does not end the wait at once.
    done = false;
    if (proc)
        proc();
    return WaitUntilReady(done);
}

// FTimeout is in milliseconds, and 0 or less waits with no deadline. Returns 0 when done is set,
// or 12001 on timeout, application shutdown or Terminated. MessagePump runs the socket events that
// set done, and the 1 ms sleep keeps the loop from spinning.
int TCustomSyncNetSocket::WaitUntilReady(bool& done)
{
    // Monotonic: a wall-clock step or a tick-count wrap never ends or stretches a wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(FTimeout);
    while (!done) {
        if (FTimeout > 0 && std::chrono::steady_clock::now() > deadline)
            return 12001;
        if (QCoreApplication::closingDown() || Terminated())
            return 12001;
        MessagePump();
        if (done)
            break;
        QThread::msleep(1);
    }
    return 0;
}

void TCustomSyncNetSocket::ReadLine(int timeout, std::string& text)
{
    text.clear();
    if (FState != wsConnected) {
        RaiseException("ReadLine failed: not connected");
        return;
    }
    // 0 means 60 s, a negative value means that many milliseconds, and a positive value means
    // seconds: 5 gives 5000 and -250 gives 250.
    if (timeout == 0)
        FTimeout = 60000;
    else if (timeout < 0)
        FTimeout = -timeout;
    else
        FTimeout = timeout * 1000;
    FLineReceivedFlag = false;
    FLinePointer = &text;
    const TDataAvailable savedHandler = OnDataAvailable;
    const bool savedMode = FLineMode;
    bool got = false;
    // In line mode RcvdCount is the complete line's length, so the handler copies exactly one
    // line, terminator included, into text.
    OnDataAvailable = [this, &got](TCustomNetSocket*, uint16_t) {
        if (got || !FLinePointer)
            return;  // one line per call: the rest stays for later
        got = true;
        const int n = RcvdCount();
        std::string buf(static_cast<size_t>(std::max(n, 0)), '\0');
        const int r = n > 0 ? Receive(buf.data(), n) : 0;
        *FLinePointer = r > 0 ? buf.substr(0, static_cast<size_t>(r)) : std::string();
    };
    auto alive = AliveToken();
    SetLineMode(true);
    int rc = 0;
    try {
        // FLineReceivedFlag is set when a line is found or the session closes.
        rc = Synchronize(nullptr, FLineReceivedFlag);
    } catch (...) {
        if (!alive.expired()) {
            OnDataAvailable = savedHandler;
            FLinePointer = nullptr;
            SetLineMode(savedMode);
        }
        throw;
    }
    if (alive.expired())
        return;
    // A shutdown also returns 12001. With no line received, any partial text held is returned and
    // removed from the buffer.
    if (rc == 12001 && !got && !FRcvd.empty()) {
        text = FRcvd;
        FRcvd.clear();
        FLineLength = 0;
    }
    OnDataAvailable = savedHandler;
    FLinePointer = nullptr;
    // Restoring the mode posts a redelivery if bytes remain.
    SetLineMode(savedMode);
}
