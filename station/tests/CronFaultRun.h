#pragma once
// What the fault tests need around a run of the station program started as cron starts it: the run
// itself (left running, so that a signal or a second run can meet it), the instrument's memory, the
// records of the data files kept, and the run's last log line.
#include <QProcess>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "common/tests/PlatformTestEnv.h"
#include "common/tests/support/TestWait.h"
#include "tools/simulator/SimImage.h"

namespace cronfault {

namespace fs = std::filesystem;

inline const std::string kZelt = std::string(ZELT_TEST_BIN_DIR) + "/zelt";
inline const std::string kSimulator = std::string(ZELT_TEST_BIN_DIR) + "/zelt-simulator";

// Who reads a run's log: the test, all of it, or a reader that takes its first `lines` and then goes (its
// end of the pipe closed, as `| head -n <lines>` or a logger that ends does) or stops reading (a pipe of a
// page, which fills).
struct LogReader {
    enum Kind { ReadsAll, Goes, StopsReading } kind = ReadsAll;
    int lines = 0;
};

// The program as cron starts it (PATH and HOME only, and `env`), its standard error read as it comes, by
// the test or by `reader`; `inChild` runs in its process before the program starts.
class CronRun {
public:
    CronRun(const std::vector<std::string>& args, const fs::path& home, const std::vector<std::string>& env = {},
            const std::function<void()>& inChild = {}, LogReader reader = {})
        : Reader(reader)
    {
        if (Reader.kind != LogReader::ReadsAll && ::pipe2(FLog, O_CLOEXEC) == 0) {
            if (Reader.kind == LogReader::StopsReading) ::fcntl(FLog[0], F_SETPIPE_SZ, 4096);
            ::fcntl(FLog[0], F_SETFL, O_NONBLOCK);
        }
        const int logEnd = FLog[1];
        if (inChild || logEnd >= 0)
            Process.setChildProcessModifier([inChild, logEnd] {
                if (logEnd >= 0) ::dup2(logEnd, 2);
                if (inChild) inChild();
            });
        fs::create_directories(home);
        QProcessEnvironment e;
        e.insert("PATH", "/usr/bin:/bin");
        e.insert("HOME", QString::fromStdString(home.string()));
        for (const std::string& word : env) {
            const size_t eq = word.find('=');
            e.insert(QString::fromStdString(word.substr(0, eq)), QString::fromStdString(word.substr(eq + 1)));
        }
        Process.setProcessEnvironment(e);
        Process.setStandardInputFile(QProcess::nullDevice());
        QStringList arguments;
        for (const std::string& a : args) arguments << QString::fromStdString(a);
        Process.start(QString::fromStdString(kZelt), arguments);
        Process.waitForStarted(kTestDeadlineMs);
        CloseLog(1);
    }
    ~CronRun()
    {
        if (Process.state() != QProcess::NotRunning) {
            Process.kill();
            Process.waitForFinished(kTestDeadlineMs);
        }
        CloseLog(0);
    }
    CronRun(const CronRun&) = delete;
    CronRun& operator=(const CronRun&) = delete;

    // True once `text` has come `times` times; false when the run ended before, or its log's reader
    // went before.
    bool WaitForLog(const std::string& text, int times = 1)
    {
        auto seen = [&] {
            int n = 0;
            for (size_t at = Err.find(text); at != std::string::npos; at = Err.find(text, at + 1)) ++n;
            return n >= times;
        };
        WaitUntilReading(Process, [&] {
            ReadLog();
            return seen() || Process.state() == QProcess::NotRunning || LogCut;
        });
        return seen();
    }
    void Signal(int signal)
    {
        if (const qint64 pid = Process.processId(); pid > 0) ::kill(pid_t(pid), signal);
    }
    // Its exit status once it has ended by itself within `deadlineMs`; -1 when it did not (it is then
    // killed) or a signal ended it.
    int Wait(int deadlineMs)
    {
        const bool ended = WaitUntilReading(Process, [&] {
            ReadLog();
            return Process.state() == QProcess::NotRunning;
        }, deadlineMs);
        if (!ended) {
            Process.kill();
            Process.waitForFinished(kTestDeadlineMs);
        }
        ReadLog();
        CloseLog(0);
        return ended && Process.exitStatus() == QProcess::NormalExit ? Process.exitCode() : -1;
    }

    QProcess Process;
    std::string Err;      // the log as far as it was read
    LogReader Reader;
    bool LogCut = false;  // the reader went or stopped before the log's end: its last lines were never read

private:
    void ReadLog()
    {
        Err += Process.readAllStandardError().toStdString();
        if (FLog[0] < 0 || LogCut) return;
        char c;
        while (std::count(Err.begin(), Err.end(), '\n') < Reader.lines) {
            const ssize_t n = ::read(FLog[0], &c, 1);
            if (n == 1) Err += c;
            if (n == 0) CloseLog(0);  // the whole log was read
            if (n != 1) return;
        }
        LogCut = true;
        if (Reader.kind == LogReader::Goes) CloseLog(0);
    }
    void CloseLog(int end)
    {
        if (FLog[end] >= 0) ::close(FLog[end]);
        FLog[end] = -1;
    }

    int FLog[2] = {-1, -1};  // the pipe of the log when the reader is not the test
};

using Records = std::set<zsim::Bytes>;

// The records of a data file (none when it is no data file).
inline Records RecordsOf(const fs::path& file)
{
    zsim::Bytes bytes;
    zsim::Image image;
    if (!zsim::ReadFile(file.string(), bytes) || !zsim::ParseDataFile(bytes, image)) return {};
    return Records(image.records.begin(), image.records.end());
}

// The instrument's memory of the simulator started with `imageArgs` (--records, --image-time).
inline Records Memory(const std::vector<std::string>& imageArgs, const fs::path& scratch)
{
    const fs::path file = scratch / "memory.q5";
    std::string cmd = "'" + kSimulator + "'";
    for (const std::string& a : imageArgs) cmd += " '" + a + "'";
    cmd += " --write-image '" + file.string() + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return {{zsim::Bytes{0}}};  // a record no run can keep: the check fails
    return RecordsOf(file);
}

// Every file under `folder` with its bytes.
inline std::map<fs::path, std::string> Snapshot(const fs::path& folder)
{
    std::map<fs::path, std::string> files;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(folder, ec))
        if (e.is_regular_file()) files[e.path()] = ScopedTestHome::Read(e.path());
    return files;
}

// The last lines of a log, for a failure message (a run flooded by an instrument writes thousands).
inline std::string Tail(const std::string& log, int lines = 30)
{
    size_t at = log.size();
    for (int n = 0; n <= lines && at != std::string::npos && at > 0; ++n) at = log.rfind('\n', at - 1);
    return at == std::string::npos || at == 0 ? log : "...\n" + log.substr(at + 1);
}

// The run's last line: its status, and the data file it names with the records it says it kept.
struct EndLine {
    bool found = false;
    int lines = 0;  // End lines in the log: one, always
    int status = -1;
    std::string outcome, file;
    int records = -1;
};

inline EndLine ReadEndLine(const std::string& log)
{
    EndLine end;
    static const std::regex line(R"(End, status (\d+) \([a-z ]+\): ([^\n]*))");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) {
        ++end.lines;
        end.found = true;
        end.status = std::stoi((*it)[1]);
        end.outcome = (*it)[2];
    }
    std::smatch kept;
    static const std::regex keptIn(R"((\d+) records? kept in ([^;]+))");
    if (std::regex_search(end.outcome, kept, keptIn)) {
        end.records = std::stoi(kept[1]);
        end.file = kept[2];
    }
    return end;
}

}  // namespace cronfault
