#include "station/RunLog.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include "station/UnattendedRun.h"

namespace {

std::string gCommandLine;
bool gOpened = false;  // the opening line is made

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

int EndRunBeforeItBegan(int status, const std::vector<std::string>& lines, const std::string& outcome)
{
    if (!gOpened) std::fprintf(stderr, "%s\n", RunStartLine("").c_str());
    for (const std::string& line : lines) std::fprintf(stderr, "%s", line.c_str());
    std::fprintf(stderr, "%s\n", RunEndLine(status, outcome).c_str());
    std::fflush(stderr);
    return status;
}
