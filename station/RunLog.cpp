#include "station/RunLog.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "station/UnattendedRun.h"

namespace {

std::string gCommandLine;
bool gOpened = false;  // the opening line is made
std::string gHeldBack;  // lines the log's reader has not taken yet
// What a reader that never reads again may cost: past this the newest lines are dropped.
constexpr size_t kMaxHeldBack = size_t(8) << 20;

// Writes what the log takes now, waiting at most `milliseconds` for it to take more.
void SendHeldBack(int milliseconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!gHeldBack.empty()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd log{2, POLLOUT, 0};
        const int ready = ::poll(&log, 1, int(std::max<long long>(0, left.count())));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return;
        // Room for PIPE_BUF bytes at least: a write of no more never blocks.
        const ssize_t written = ::write(2, gHeldBack.data(), std::min(gHeldBack.size(), size_t(PIPE_BUF)));
        if (written < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (written <= 0) {
            gHeldBack.clear();  // the log cannot be written at all: its lines are lost, not the run
            return;
        }
        gHeldBack.erase(0, size_t(written));
    }
}

// The local date and time with the offset from UTC: a line of a month of hourly runs is found by it.
std::string NowStamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %z", &local);
    return text;
}

const char* StatusMeaning(int status)
{
    switch (status) {
    case kUnattendedDone: return "done";
    case kBadCommandLine: return "wrong command line";
    case kUnattendedIncomplete: return "incomplete";
    case kUnattendedKeptWithErrors: return "kept with errors";
    default: return "failed";
    }
}

}  // namespace

void ProtectRunFromItsLog()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // open() takes the lowest free number: this one.
        const int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) ::close(null);
    }
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

void SetRunCommandLine(int argc, char** argv)
{
    gCommandLine.clear();
    for (int i = 0; i < argc; ++i) {
        const std::string word = argv[i];
        if (!gCommandLine.empty()) gCommandLine += ' ';
        gCommandLine += word.find_first_of(" \t") == std::string::npos ? word : "'" + word + "'";
    }
}

std::string RunStartLine(const std::string& asked)
{
    gOpened = true;
    return NowStamp() + " Start: " + gCommandLine + (asked.empty() ? "" : " (" + asked + ")");
}

std::string RunEndLine(int status, const std::string& outcome)
{
    return NowStamp() + " End, status " + std::to_string(status) + " (" + StatusMeaning(status) + "): " + outcome;
}

void WriteLogLine(const std::string& line)
{
    if (gHeldBack.size() + line.size() < kMaxHeldBack) gHeldBack += line + "\n";
    SendHeldBack(0);
}

bool FlushLogLines(int milliseconds)
{
    SendHeldBack(milliseconds);
    return gHeldBack.empty();
}

int EndRunBeforeItBegan(int status, const std::vector<std::string>& lines, const std::string& outcome)
{
    if (!gOpened) std::fprintf(stderr, "%s\n", RunStartLine("").c_str());
    for (const std::string& line : lines) std::fprintf(stderr, "%s", line.c_str());
    std::fprintf(stderr, "%s\n", RunEndLine(status, outcome).c_str());
    std::fflush(stderr);
    return status;
}
