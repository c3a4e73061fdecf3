// Downloads as a scheduled station runs them: the program itself started with a port on its command
// line (no screen), against the instrument simulator on a pseudo-terminal, saving each download and
// its ASCII files; a fresh user account whose store the program fills itself.
#include <gtest/gtest.h>

#include <QProcess>
#include <QStringDecoder>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/tests/PlatformTestEnv.h"
#include "station/link/PortLock.h"
#include "station/tests/ZeltProcess.h"
#include "tools/simulator/SimImage.h"
#include "tools/simulator/SimProcess.h"

namespace fs = std::filesystem;

namespace {

const std::string kZelt = std::string(ZELT_TEST_BIN_DIR) + "/zelt";

class AutoRecord : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(rec);  // the folder the user chose for the recordings
        fs::create_directories(home.Root() / "ascii");
    }
    void TearDown() override { sim.Stop(); }

    void WriteSettings(const std::string& extra)
    {
        ScopedTestHome::Write(home.Root() / "zelt.ini",
                              "[General]\r\nAutoRecord=1\r\nAutoRecordPath=" + rec.string() +
                                  "/\r\nCreateASCIIFiles=1\r\nASCIIPeriod=0\r\nAddASCIIHeader=1\r\n"
                                  "SmartSetTime=0\r\nHardSetTime=0\r\n" + extra);
    }
    // The simulated instrument plays the same memory in every session, 0.3 s after the last one.
    void StartSim(const char* again = "0.3")
    {
        ASSERT_TRUE(sim.Start(zsim::SimProcess::DefaultProgram(),
                              {"--pty", "--link", (home.Root() / "tty").string(), "--records", "6", "--again", again},
                              (home.Root() / "report.txt").string()));
    }
    ZeltRun Zelt(const std::string& args) { return RunZelt(home.Root(), args, true); }
    ZeltRun Download() { return Zelt("-COM=" + (home.Root() / "tty").string()); }

    std::vector<std::string> Recorded(const std::string& extension)
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(rec))
            if (e.path().extension() == extension) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Automatic names carry the minute: start where two downloads surely share one.
    static void AwaitFreshMinute()
    {
        const std::time_t now = std::time(nullptr);
        std::tm tm{};
        localtime_r(&now, &tm);
        // Two downloads take a few seconds, many more on a loaded machine: half a minute is left for them.
        if (tm.tm_sec > 30) std::this_thread::sleep_for(std::chrono::seconds(61 - tm.tm_sec));
    }

    ScopedTestHome home;
    fs::path rec = home.Root() / "rec";
    zsim::SimProcess sim;
};

}  // namespace

TEST_F(AutoRecord, AsciiFilesOfTwoDownloadsInOneMinuteAreKeptAndNamedLikeTheirDataFile)
{
    // Format settings other than the defaults: the automatic files and a later batch conversion of
    // the same data file must both follow them.
    WriteSettings("SepList=;\r\nSepDec=,\r\nSepDate=-\r\nYear4Digits=0\r\nQuotedDateTime=1\r\n");
    StartSim();
    AwaitFreshMinute();
    ZeltRun r = Download();
    ASSERT_EQ(r.status, 0) << r.err;
    r = Download();
    ASSERT_EQ(r.status, 0) << r.err;

    const auto q5 = Recorded(".Q5");
    ASSERT_EQ(q5.size(), 2u);
    const std::string stem = fs::path(q5[0]).stem().string();
    EXPECT_EQ(q5[1], stem + "_1.Q5");
    // Each data file has its own ASCII files, the second one's with the same suffix.
    EXPECT_EQ(Recorded(".SUN"), (std::vector<std::string>{stem + ".SUN", stem + "_1.SUN"}));

    // The automatic files name their columns after the instrument's filters, as the same data file
    // converted afterwards does.
    const std::string automatic = ScopedTestHome::Read(rec / (stem + ".SUN"));
    const std::string header = automatic.substr(0, automatic.find("\r\n"));
    EXPECT_NE(header.find("340"), std::string::npos) << header;
    EXPECT_EQ(header.find("n\xB0"), std::string::npos) << header;
    r = Zelt("-ASCII '" + (rec / q5[0]).string() + "' '" + (home.Root() / "ascii").string() + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(automatic, ScopedTestHome::Read(home.Root() / "ascii" / (stem + ".SUN")));
    EXPECT_NE(automatic.find("\r\n\""), std::string::npos) << automatic;  // quoted dates
    EXPECT_NE(automatic.find(";-16,9\r\n"), std::string::npos) << automatic;
}

// A scheduled run takes one download, even when the instrument starts its next session at once.
TEST_F(AutoRecord, RunTakesOneDownloadThoughTheInstrumentStartsAnotherAtOnce)
{
    WriteSettings("");
    StartSim("0");
    const ZeltRun r = Download();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Recorded(".Q5").size(), 1u) << r.err;
    size_t established = 0;
    for (size_t at = 0; (at = r.err.find("Communication established.", at)) != std::string::npos; ++at) ++established;
    EXPECT_EQ(established, 1u) << r.err;
}

TEST_F(AutoRecord, OptimisedDownloadStopsAtTheFirstRecordAlreadyHeld)
{
    WriteSettings("OptimizeTransmission=1\r\n");
    StartSim();
    ZeltRun r = Download();
    ASSERT_EQ(r.status, 0) << r.err;
    const size_t firstSession = sim.Report().size();
    // A new run of the program, as a scheduler starts it: what it knows comes from the user's store.
    r = Download();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Optimization : The last scenario was already received."), std::string::npos) << r.err;

    const auto report = sim.Report();
    ASSERT_GT(report.size(), firstSession);
    const std::vector<std::string> second(report.begin() + long(firstSession), report.end());
    EXPECT_EQ(std::count(second.begin(), second.end(), "ASK aT"), 1);
    EXPECT_EQ(std::count(second.begin(), second.end(), "ASK jT"), 0);  // nothing asked after the first record
    EXPECT_GE(std::count(report.begin(), report.begin() + long(firstSession), "ASK jT"), 5);  // the first took all
}

// From a scheduler (cron): the built program with only PATH and HOME, no display, a fresh account, the
// simulator on a pseudo-terminal. Whatever the settings, a download is never lost without a word.
class ScheduledDownload : public ::testing::Test {
protected:
    void TearDown() override { sim.Stop(); }

    void StartSim(const std::vector<std::string>& extra)
    {
        std::vector<std::string> args = {"--pty", "--link", tty.string(), "--records", "6"};
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_TRUE(sim.Start(zsim::SimProcess::DefaultProgram(), args, (home.Root() / "report.txt").string()));
    }
    ZeltRun Download(const std::string& options = "", int limitSeconds = 60)
    {
        return RunAsCron(kZelt, options + " -COM=" + tty.string(), account, limitSeconds);
    }
    // As a scheduler's user runs it, without the privileges that write into any folder.
    ZeltRun DownloadWithoutPrivileges(const std::string& options)
    {
        return RunAsCron("/usr/bin/setpriv", "--bounding-set=-all --inh-caps=-all '" + kZelt + "' " + options +
                                                 " -COM=" + tty.string(), account);
    }
    // The download started and left running, its log read as it comes.
    std::unique_ptr<CronProcess> StartDownload(const std::vector<std::string>& options = {},
                                               const std::string& program = kZelt, const std::string& stopAt = {})
    {
        std::vector<std::string> args = options;
        if (program != kZelt) args.push_back(kZelt);
        args.push_back("-COM=" + tty.string());
        return std::make_unique<CronProcess>(program, args, account, stopAt);
    }
    // Waits until the run's log says it received `records` records; false when it ended before.
    static bool ReceivesRecords(CronProcess& zelt, size_t records)
    {
        return zelt.WaitForLog([&](const std::string& log) { return Count(log, " : ") >= records; }) &&
               zelt.Process.state() == QProcess::Running;
    }
    std::string SettingsFile() const { return (home.Root() / "zelt.ini").string(); }
    // What the program keeps between runs besides the settings: the last record received among them.
    std::string StatusStore() const { return ScopedTestHome::Read(account / ".config" / "DORAX Quenlith" / "ZELT Win.ini"); }
    static std::vector<fs::path> Files(const fs::path& folder, const std::string& extension)
    {
        std::vector<fs::path> found;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder, ec))
            if (e.path().extension() == extension) found.push_back(e.path());
        return found;
    }
    // Records of a data file that hold measurements (erased-memory records left out).
    static size_t Measurements(const fs::path& file)
    {
        zsim::Bytes bytes;
        zsim::Image image;
        EXPECT_TRUE(zsim::ReadFile(file.string(), bytes)) << file;
        EXPECT_TRUE(zsim::ParseDataFile(bytes, image)) << file;
        return size_t(std::count_if(image.records.begin(), image.records.end(),
                                    [](const zsim::Bytes& r) { return r[0] != 0xFF; }));
    }
    // The lines of the run's own log: the window system's notices (the offscreen platform's, at any
    // moment a window changes) are not the program's.
    static std::vector<std::string> LogLines(const std::string& text)
    {
        std::vector<std::string> lines;
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            const std::string line = text.substr(start, end - start);
            if (!line.empty() && line.find("propagateSizeHints") == std::string::npos &&
                line.rfind("QStandardPaths:", 0) != 0)
                lines.push_back(line);
            start = end + 1;
        }
        return lines;
    }
    static std::string LastLine(const std::string& text)
    {
        const auto lines = LogLines(text);
        return lines.empty() ? std::string() : lines.back();
    }
    static size_t Count(const std::string& text, const std::string& part)
    {
        size_t n = 0;
        for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++n;
        return n;
    }
    // The run's log closes with its outcome: the date and time, the status and what was kept where.
    static void ExpectClosingLine(const std::string& err, const std::string& outcome)
    {
        static const std::regex stamp("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d [+-]\\d{4} End, status .*");
        const std::string last = LastLine(err);
        EXPECT_TRUE(std::regex_match(last, stamp)) << err;
        EXPECT_NE(last.find("End, " + outcome), std::string::npos) << err;
    }

    ScopedTestHome home;
    fs::path tty = home.Root() / "tty";
    fs::path account = home.Root() / "account";
    zsim::SimProcess sim;
};

// The default settings record nothing automatically: without a screen the download is kept all the
// same, in the per-user data folder, and the run says where.
TEST_F(ScheduledDownload, DefaultSettingsKeepTheDownloadInTheUserDataFolder)
{
    StartSim({});
    const ZeltRun r = Download();
    ASSERT_EQ(r.status, 0) << r.err;
    const fs::path folder = account / ".local" / "share" / "zelt";
    const auto q5 = Files(folder, ".Q5");
    ASSERT_EQ(q5.size(), 1u) << r.err;
    EXPECT_EQ(Measurements(q5[0]), 6u);
    EXPECT_NE(r.err.find("The download is kept in " + q5[0].string()), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("automatic recording is off"), std::string::npos) << r.err;
}

// Recording off but a recording folder chosen, and ASCII files asked for: both go to that folder.
TEST_F(ScheduledDownload, RecordingFolderAndAsciiFilesOfTheSettingsAreUsed)
{
    const fs::path rec = home.Root() / "rec";
    fs::create_directories(rec);
    ScopedTestHome::Write(home.Root() / "zelt.ini", "[General]\r\nAutoRecord=0\r\nAutoRecordPath=" + rec.string() +
                                                        "/\r\nCreateASCIIFiles=1\r\nASCIIPeriod=0\r\n");
    StartSim({});
    const ZeltRun r = Download("-CONFIG=" + (home.Root() / "zelt.ini").string());
    ASSERT_EQ(r.status, 0) << r.err;
    const auto q5 = Files(rec, ".Q5");
    ASSERT_EQ(q5.size(), 1u) << r.err;
    EXPECT_EQ(Files(rec, ".SUN").size(), 1u) << r.err;
    EXPECT_NE(r.err.find("The download is kept in " + q5[0].string()), std::string::npos) << r.err;
}

// A recording folder that cannot be made (a file stands in its path) loses nothing: the download is
// kept in the per-user data folder instead, and the run says so, with the status of a download kept
// with an error on the way (the files are not where the settings put them).
TEST_F(ScheduledDownload, UnwritableRecordingFolderFallsBackToTheUserDataFolder)
{
    ScopedTestHome::Write(home.Root() / "afile", "not a folder");
    ScopedTestHome::Write(home.Root() / "zelt.ini", "[General]\r\nAutoRecord=1\r\nAutoRecordPath=" +
                                                        (home.Root() / "afile" / "rec").string() +
                                                        "/\r\nCreateASCIIFiles=1\r\nASCIIPeriod=0\r\n");
    StartSim({});
    const ZeltRun r = Download("-CONFIG=" + (home.Root() / "zelt.ini").string());
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_NE(r.err.find("ERROR: Unable to save the Q5 file " + (home.Root() / "afile" / "rec").string()),
              std::string::npos)
        << r.err;
    const fs::path folder = account / ".local" / "share" / "zelt";
    const auto q5 = Files(folder, ".Q5");
    ASSERT_EQ(q5.size(), 1u) << r.err;
    EXPECT_EQ(Measurements(q5[0]), 6u);
    EXPECT_EQ(Files(folder, ".SUN").size(), 1u) << r.err;
    EXPECT_NE(r.err.find("The download is kept in " + q5[0].string()), std::string::npos) << r.err;
    ExpectClosingLine(r.err, "status 4 (kept with errors): 6 records kept in " + q5[0].string() + "; not in " +
                                 (home.Root() / "afile" / "rec").string() + "/ as the settings say");
}

// A recording folder with room for the data file but not for its ASCII files. A limit on the size of
// a file stands in for the full disk, as any user and any root shell (a chroot, a container) can set
// one: a write past it fails as a write to a full disk does, whether the caller left SIGXFSZ as it is
// (it would kill the program) or ignored it, as a daemon's caller may. The data file is kept, the ASCII
// files that did not fit are said, and the run does not end as a success.
TEST_F(ScheduledDownload, FullRecordingFolderKeepsTheDataFileAndEndsWithAnError)
{
    // Two days of triplets: a data file of about 4 KB whose direct-sun ASCII file takes about 9 KB.
    StartSim({"--sun-days", "2"});
    int n = 0;
    for (const std::string signalAction : {"trap '' XFSZ\n", ""}) {
        SCOPED_TRACE(signalAction);
        const fs::path rec = home.Root() / ("rec" + std::to_string(++n));
        fs::create_directories(rec);
        ScopedTestHome::Write(home.Root() / "zelt.ini", "[General]\r\nAutoRecord=1\r\nAutoRecordPath=" + rec.string() +
                                                            "/\r\nCreateASCIIFiles=1\r\nASCIIPeriod=0\r\n");
        const std::string script = signalAction + "exec prlimit --fsize=6144 '" + std::string(ZELT_TEST_BIN_DIR) +
                                   "/zelt' -CONFIG='" + (home.Root() / "zelt.ini").string() + "' -COM='" +
                                   tty.string() + "'\n";
        ScopedTestHome::Write(home.Root() / "run.sh", script);
        const ZeltRun r = RunAsCron("/bin/sh", "'" + (home.Root() / "run.sh").string() + "'", account);
        EXPECT_EQ(r.status, 4) << r.err;
        EXPECT_NE(r.err.find("ERROR: Unable to write the ASCII files in " + rec.string() + "/"), std::string::npos) << r.err;
        const auto q5 = Files(rec, ".Q5");
        ASSERT_EQ(q5.size(), 1u) << r.err;
        EXPECT_LT(fs::file_size(q5[0]), 6144u);
        EXPECT_GT(Measurements(q5[0]), 6u) << "the direct-sun triplets are in the data file";
        EXPECT_EQ(Count(r.err, "The download is kept in " + q5[0].string()), 1u) << r.err;
        ExpectClosingLine(r.err, "status 4 (kept with errors): ");
        // The files that fitted are counted as written.
        EXPECT_NE(LastLine(r.err).find(" records kept in " + q5[0].string() + "; 1 of 4 ASCII files not written"),
                  std::string::npos)
            << r.err;
        for (const auto& e : fs::directory_iterator(rec))
            EXPECT_NE(e.path().filename().string()[0], '.') << "temporary left: " << e.path();
    }
}

// A stop asked of the run in the middle of a slow download (a shutdown, a service stop, `timeout`):
// the records that came are kept in a data file that converts, the run says the download is incomplete
// and why, ends with the status of data kept but incomplete, and leaves no lock on the line.
TEST_F(ScheduledDownload, TermInTheMiddleOfADownloadKeepsWhatCame)
{
    StartSim({"--records", "300", "--baud", "1200"});
    const auto zelt = StartDownload();
    const std::string& err = zelt->Err;
    ASSERT_TRUE(zelt->WaitForLog([](const std::string& log) { return Count(log, " : ") >= 3; })) << err;
    const qint64 pid = zelt->Process.processId();
    zelt->Signal(SIGTERM);
    EXPECT_EQ(zelt->Wait(), 3) << err;

    const fs::path folder = account / ".local" / "share" / "zelt";
    const auto q5 = Files(folder, ".Q5");
    ASSERT_EQ(q5.size(), 1u) << err;
    const size_t kept = Measurements(q5[0]);
    EXPECT_GE(kept, 3u);
    EXPECT_LT(kept, 300u);
    EXPECT_NE(err.find("\nERROR: Incomplete download: " + q5[0].string() + " holds " + std::to_string(kept) +
                       " records, stopped by signal 15"),
              std::string::npos)
        << err;
    ExpectClosingLine(err, "status 3 (incomplete): " + std::to_string(kept) + " records kept in " + q5[0].string());
    // What was kept converts whole.
    const fs::path ascii = home.Root() / "ascii";
    fs::create_directories(ascii);
    const ZeltRun converted = RunAsCron(std::string(ZELT_TEST_BIN_DIR) + "/zelt",
                                        "-ASCII '" + q5[0].string() + "' '" + ascii.string() + "'", account);
    EXPECT_EQ(converted.status, 0) << converted.err;
    EXPECT_FALSE(Files(ascii, ".SUN").empty()) << converted.err;
    // The line is free: no lock of the stopped run is left.
    const std::string lock = PortLockFileName(fs::canonical(tty).string());
    for (const char* lockFolder : {"/var/lock", "/run/lock", "/tmp", "/var/tmp"}) {
        const std::string text = ScopedTestHome::Read(fs::path(lockFolder) / lock);
        EXPECT_NE(text.substr(0, text.find('\n')), std::to_string(pid)) << "the stopped run left its lock in " << lockFolder;
    }
}

// The instrument falls silent after three records of six: the three are kept with their ASCII files,
// the run ends saying the download is incomplete and how much it holds, with the status of data kept but
// incomplete.
TEST_F(ScheduledDownload, StalledDownloadKeepsItsRecordsAndEndsIncomplete)
{
    ScopedTestHome::Write(home.Root() / "zelt.ini", "[General]\r\nCreateASCIIFiles=1\r\nASCIIPeriod=0\r\n");
    StartSim({"--stall-after", "3"});
    const ZeltRun r = Download("-CONFIG=" + (home.Root() / "zelt.ini").string());
    EXPECT_EQ(r.status, 3) << r.err;
    const fs::path folder = account / ".local" / "share" / "zelt";
    const auto q5 = Files(folder, ".Q5");
    ASSERT_EQ(q5.size(), 1u) << r.err;
    EXPECT_EQ(Measurements(q5[0]), 3u);
    EXPECT_EQ(Files(folder, ".SUN").size(), 1u) << r.err;
    EXPECT_NE(r.err.find("\nERROR: Incomplete download: " + q5[0].string() + " holds 3 records"), std::string::npos)
        << r.err;
    ExpectClosingLine(r.err, "status 3 (incomplete): 3 records kept in " + q5[0].string());
}

// A month of hourly runs appended to one file can be read back: each run opens its log with one line (the
// date, the time, the program and what it was asked) and closes it with one (what was kept where, how
// many records, the status); where the download went is said once.
TEST_F(ScheduledDownload, LogOpensAndClosesWithOneLineEach)
{
    StartSim({});
    const ZeltRun r = Download();
    ASSERT_EQ(r.status, 0) << r.err;
    const auto q5 = Files(account / ".local" / "share" / "zelt", ".Q5");
    ASSERT_EQ(q5.size(), 1u) << r.err;
    const auto lines = LogLines(r.err);
    ASSERT_FALSE(lines.empty());
    const std::regex opening("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d [+-]\\d{4} Start: (.*)");
    std::smatch asked;
    ASSERT_TRUE(std::regex_match(lines.front(), asked, opening)) << r.err;
    EXPECT_EQ(asked[1].str(), kZelt + " -COM=" + tty.string() + " (a download from " + tty.string() + ")") << r.err;
    ExpectClosingLine(r.err, "status 0 (done): 6 records kept in " + q5[0].string());
    EXPECT_EQ(Count(r.err, "The download is kept in"), 1u) << r.err;
    EXPECT_EQ(Count(r.err, " Start: "), 1u) << r.err;
    EXPECT_EQ(Count(r.err, " End, status "), 1u) << r.err;
}

// A download that no folder takes (the recording folder and the per-user data folder both closed to the
// run's user) ends with 1 and is not taken for received: the next run with "Optimize transmissions", the
// folders open again, fetches every record of it instead of stopping at the first.
TEST_F(ScheduledDownload, DownloadKeptNowhereIsNotTakenForReceived)
{
    const fs::path rec = home.Root() / "rec", own = account / ".local" / "share" / "zelt";
    fs::create_directories(rec);
    fs::create_directories(own);
    ScopedTestHome::Write(SettingsFile(), "[General]\r\nAutoRecord=1\r\nAutoRecordPath=" + rec.string() +
                                              "/\r\nOptimizeTransmission=1\r\nWriteTransReport=0\r\n");
    const auto closed = fs::perms::owner_read | fs::perms::owner_exec;
    fs::permissions(rec, closed);
    fs::permissions(own, closed);
    // The same memory in both sessions, as an instrument holds it between two runs.
    const std::string imageTime = std::to_string(std::time(nullptr));
    StartSim({"--records", "12", "--image-time", imageTime});
    const ZeltRun lost = DownloadWithoutPrivileges("-CONFIG=" + SettingsFile());
    EXPECT_EQ(lost.status, 1) << lost.err;
    EXPECT_NE(lost.err.find("ERROR: Unable to save the Q5 file " + rec.string() + "/"), std::string::npos) << lost.err;
    ExpectClosingLine(lost.err, "status 1 (failed): 12 records received, kept in no file");
    EXPECT_EQ(StatusStore().find("LastTransScnStr"), std::string::npos) << StatusStore();
    EXPECT_EQ(ScopedTestHome::Read(SettingsFile()).find("LastTransScnStr"), std::string::npos);

    fs::permissions(rec, fs::perms::owner_all);
    fs::permissions(own, fs::perms::owner_all);
    sim.Stop();
    StartSim({"--records", "12", "--image-time", imageTime});
    const ZeltRun again = DownloadWithoutPrivileges("-CONFIG=" + SettingsFile());
    EXPECT_EQ(again.status, 0) << again.err;
    const auto q5 = Files(rec, ".Q5");
    ASSERT_EQ(q5.size(), 1u) << again.err;
    EXPECT_EQ(Measurements(q5[0]), 12u) << again.err;
    EXPECT_EQ(again.err.find("already received"), std::string::npos) << again.err;
    // Now kept, the download counts as received.
    EXPECT_NE(StatusStore().find("LastTransScnStr="), std::string::npos) << StatusStore();
}

// TERM (a scheduler's `timeout`, a service stop) once the whole download is kept, as the run is about to
// end: the run ends as that download ends, with 0, and nothing is said to have failed.
TEST_F(ScheduledDownload, TermOnceTheDownloadIsKeptEndsAsAWholeDownload)
{
    StartSim({});
    const auto zelt = StartDownload();
    ASSERT_TRUE(zelt->WaitForLog("The download is kept in")) << zelt->Err;
    zelt->Signal(SIGTERM);
    EXPECT_EQ(zelt->Wait(), 0) << zelt->Err;
    const auto q5 = Files(account / ".local" / "share" / "zelt", ".Q5");
    ASSERT_EQ(q5.size(), 1u) << zelt->Err;
    EXPECT_EQ(Measurements(q5[0]), 6u);
    EXPECT_EQ(zelt->Err.find("ERROR:"), std::string::npos) << zelt->Err;
    ExpectClosingLine(zelt->Err, "status 0 (done): 6 records kept in " + q5[0].string());
    // A whole download, kept: taken for received.
    EXPECT_NE(StatusStore().find("LastTransScnStr="), std::string::npos) << StatusStore();
}

// TERM once the run's last line is written, while the program takes itself down (held at its last
// instruction): the status stays the one that line gives, never a run killed by the signal.
TEST_F(ScheduledDownload, TermAfterTheClosingLineKeepsItsStatus)
{
    StartSim({});
    const auto zelt = StartDownload({}, kZelt, "exit");
    ASSERT_TRUE(zelt->WaitForLog(" End, status 0 (done)")) << zelt->Err;
    ASSERT_TRUE(zelt->WaitUntilStopped()) << zelt->Err;
    zelt->Signal(SIGTERM);
    zelt->Signal(SIGCONT);
    EXPECT_EQ(zelt->Wait(), 0) << zelt->Err;
}

// TERM after the memory's end, while the instrument's clock is being set (ten minutes off; the run is
// held there until the signal came): every record has come, so the download is whole and kept as one,
// status 0, not "incomplete"; that the clock was left as the stop found it is said in a line of its own.
TEST_F(ScheduledDownload, TermAfterTheLastRecordKeepsAWholeDownload)
{
    ScopedTestHome::Write(SettingsFile(), "[General]\r\nHardSetTime=1\r\nSmartSetTime=0\r\n");
    StartSim({"--clock-offset", "600"});
    const auto zelt = StartDownload({"-CONFIG=" + SettingsFile()}, kZelt, "clock-set");
    ASSERT_TRUE(zelt->WaitForLog("Update instrument's time at")) << zelt->Err;
    ASSERT_TRUE(zelt->WaitUntilStopped()) << zelt->Err;
    zelt->Signal(SIGTERM);
    zelt->Signal(SIGCONT);
    EXPECT_EQ(zelt->Wait(), 0) << zelt->Err;
    const auto q5 = Files(account / ".local" / "share" / "zelt", ".Q5");
    ASSERT_EQ(q5.size(), 1u) << zelt->Err;
    EXPECT_EQ(Measurements(q5[0]), 6u);
    EXPECT_EQ(zelt->Err.find("Incomplete"), std::string::npos) << zelt->Err;
    EXPECT_EQ(zelt->Err.find("ERROR:"), std::string::npos) << zelt->Err;
    const std::regex clockLine("\nThe (instrument's clock|correction of the instrument's clock) [^\n]*: the download "
                               "was stopped after its last record\n");
    EXPECT_TRUE(std::regex_search(zelt->Err, clockLine)) << zelt->Err;
    ExpectClosingLine(zelt->Err, "status 0 (done): 6 records kept in " + q5[0].string());
}

// The port busy for a moment (another program held it as the run began): the automatic reconnection
// overcomes it and the whole download is kept where the settings say. The error of that first try,
// made good, does not turn the run's status into 4.
TEST_F(ScheduledDownload, ErrorOvercomeByAReconnectionLeavesTheStatusAlone)
{
    StartSim({});
    // Another program holds the line for itself; a run without the system's privileges cannot open it.
    const int other = ::open(tty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::ioctl(other, TIOCEXCL), 0);
    const auto zelt = StartDownload({"--bounding-set=-all", "--inh-caps=-all"}, "/usr/bin/setpriv");
    const bool refused = zelt->WaitForLog("ERROR: Unable to open port");
    // It lets the line go as a program does that closes it properly.
    ::ioctl(other, TIOCNXCL);
    ::close(other);
    ASSERT_TRUE(refused) << zelt->Err;
    EXPECT_EQ(zelt->Wait(), 0) << zelt->Err;
    const auto q5 = Files(account / ".local" / "share" / "zelt", ".Q5");
    ASSERT_EQ(q5.size(), 1u) << zelt->Err;
    EXPECT_EQ(Measurements(q5[0]), 6u);
    ExpectClosingLine(zelt->Err, "status 0 (done): 6 records kept in " + q5[0].string());
}

// Signals the caller ignores (HUP under nohup, INT in a background job of a non-interactive shell) are
// not the run's to obey: the download goes on. TERM, which the caller left alone, still stops it.
TEST_F(ScheduledDownload, SignalsIgnoredByTheCallerStayIgnored)
{
    StartSim({"--records", "300", "--baud", "1200"});
    const auto zelt = StartDownload({"/bin/sh", "-c", "trap '' INT; exec \"$0\" \"$@\""}, "/usr/bin/nohup");
    ASSERT_TRUE(ReceivesRecords(*zelt, 3)) << zelt->Err;
    zelt->Signal(SIGHUP);
    zelt->Signal(SIGINT);
    ASSERT_TRUE(ReceivesRecords(*zelt, 6)) << "an ignored signal stopped the download\n" << zelt->Err;

    zelt->Signal(SIGTERM);
    EXPECT_EQ(zelt->Wait(), 3) << zelt->Err;
    EXPECT_NE(zelt->Err.find("stopped by signal 15"), std::string::npos) << zelt->Err;
}

// A plug-in asked for with a download runs as the port opens, before any record has come: the AOT
// plug-in finds no data and refuses. The download is kept all the same, and the run does not say the
// plug-in ran: it ends with 1, its last line saying the plug-in has not run.
TEST_F(ScheduledDownload, PlugInThatRefusesBeforeTheDownloadIsCounted)
{
    StartSim({});
    const ZeltRun r = Download("-RUN=aot");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("No data in memory."), std::string::npos) << r.err;
    const auto q5 = Files(account / ".local" / "share" / "zelt", ".Q5");
    ASSERT_EQ(q5.size(), 1u) << r.err;
    EXPECT_EQ(Measurements(q5[0]), 6u);
    ExpectClosingLine(r.err, "status 1 (failed): 6 records kept in " + q5[0].string() + "; the plug-in aot has not run");
}

// While a run holds the line it is the run's alone: another program of the same user that opens lines
// without locking them (a modem manager's probe, a terminal without locks) is refused, and takes none of
// the instrument's answers; the download is kept whole.
TEST_F(ScheduledDownload, ProgramThatTakesNoLockCannotOpenTheLineARunHolds)
{
    StartSim({"--records", "40", "--baud", "2400"});
    const auto zelt = StartDownload({"--bounding-set=-all", "--inh-caps=-all"}, "/usr/bin/setpriv");
    ASSERT_TRUE(ReceivesRecords(*zelt, 3)) << zelt->Err;
    // It reads whatever comes for two seconds: 124 once it could open the line.
    const std::string reader = "/usr/bin/setpriv --bounding-set=-all --inh-caps=-all timeout 2 cat '" + tty.string() +
                               "' >/dev/null 2>&1";
    const int raw = std::system(reader.c_str());
    EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 1) << "another program opened the line the run holds";
    ASSERT_EQ(zelt->Process.state(), QProcess::Running) << "the download ended before the other program tried";
    EXPECT_EQ(zelt->Wait(), 0) << zelt->Err;
    const auto q5 = Files(account / ".local" / "share" / "zelt", ".Q5");
    ASSERT_EQ(q5.size(), 1u) << zelt->Err;
    EXPECT_EQ(Measurements(q5[0]), 40u) << zelt->Err;
}

// The line's exclusive mode is given back whatever way the run lets the line go: its end after a stop
// signal, a second signal that ends the program at once. Each time the next run, without root's
// privileges, gets the line while the far end (the simulator) keeps the pseudo-terminal open all along.
TEST_F(ScheduledDownload, StopSignalsLeaveTheLineToTheNextUnprivilegedRun)
{
    StartSim({"--records", "300", "--baud", "1200"});
    const std::vector<std::string> unprivileged = {"ZELT_UNATTENDED_LIMIT=20", "/usr/bin/setpriv",
                                                   "--bounding-set=-all", "--inh-caps=-all"};
    {
        const auto stopped = StartDownload(unprivileged, "/usr/bin/env");
        ASSERT_TRUE(ReceivesRecords(*stopped, 3)) << stopped->Err;
        stopped->Signal(SIGTERM);
        EXPECT_EQ(stopped->Wait(), 3) << stopped->Err;
    }
    {
        // Two signals at one moment: the second finds the run still stopping and ends the program.
        const auto killed = StartDownload(unprivileged, "/usr/bin/env");
        ASSERT_TRUE(ReceivesRecords(*killed, 3)) << killed->Err;
        killed->Signal(SIGSTOP);
        killed->Signal(SIGTERM);
        killed->Signal(SIGINT);
        killed->Signal(SIGCONT);
        EXPECT_EQ(killed->Wait(), -1) << "the second signal did not end the program\n" << killed->Err;
    }
    const auto next = StartDownload(unprivileged, "/usr/bin/env");
    ASSERT_TRUE(ReceivesRecords(*next, 3)) << "the next run did not get the line\n" << next->Err;
    EXPECT_EQ(next->Err.find("busy"), std::string::npos) << next->Err;
    next->Signal(SIGTERM);
    EXPECT_EQ(next->Wait(), 3) << next->Err;
}

// A run killed outright (kill -9, a crash) cannot give the line's exclusive mode back. A real device
// drops it with its last close; a pseudo-terminal whose far end stays open (the simulator) keeps it: the
// next run without root's privileges says why and what frees the line. A run as root takes it, and
// gives it back as it ends; what the killed run left unread is not taken for the next session's.
TEST_F(ScheduledDownload, RunKilledOnAPseudoTerminalLeavesALineThatSaysWhatFreesIt)
{
    StartSim({"--records", "300", "--baud", "1200"});
    const std::vector<std::string> unprivileged = {"ZELT_UNATTENDED_LIMIT=3", "/usr/bin/setpriv",
                                                   "--bounding-set=-all", "--inh-caps=-all"};
    {
        const auto killed = StartDownload(unprivileged, "/usr/bin/env");
        ASSERT_TRUE(ReceivesRecords(*killed, 3)) << killed->Err;
        killed->Signal(SIGKILL);
        EXPECT_EQ(killed->Wait(), -1) << killed->Err;
    }
    {
        const auto refused = StartDownload(unprivileged, "/usr/bin/env");
        EXPECT_EQ(refused->Wait(), 1) << refused->Err;
        EXPECT_NE(refused->Err.find("ERROR: Unable to open port " + tty.string() +
                                    ": Device or resource busy, and no running program holds its lock"),
                  std::string::npos)
            << refused->Err;
        EXPECT_NE(refused->Err.find("restarting the program that offers the line, frees it (so does a run as root)"),
                  std::string::npos)
            << refused->Err;
    }
    // Only root may clear the mode that the killed run left: a user who runs the tests has no run that can.
    if (::geteuid() != 0) return;
    {
        const auto root = StartDownload({"ZELT_UNATTENDED_LIMIT=20"}, "/usr/bin/env");
        ASSERT_TRUE(ReceivesRecords(*root, 3)) << "a run as root did not get the line\n" << root->Err;
        root->Signal(SIGTERM);
        EXPECT_EQ(root->Wait(), 3) << root->Err;
    }
    const auto next = StartDownload(unprivileged, "/usr/bin/env");
    ASSERT_TRUE(ReceivesRecords(*next, 3)) << "the line was not given back\n" << next->Err;
    next->Signal(SIGTERM);
    EXPECT_EQ(next->Wait(), 3) << next->Err;
}

namespace {

// What the reader of a run's log does once it has read its first lines.
enum class LogReader { Goes, StopsReading };

// A run as cron starts it whose log goes into a pipe that the test reads for `lines` lines. Then the
// reader goes (the pipe's end closed, as `| head -n <lines>` or a logger that ends does: every later
// line meets a reader that is gone) or stops reading (a pipe of a page, full at once: every later line
// meets a reader that takes nothing). Its exit status, or 128 + the signal that ended it.
int RunWithLogReader(const std::vector<std::string>& args, const fs::path& home, size_t lines, LogReader reader)
{
    fs::create_directories(home);
    int log[2];
    if (::pipe2(log, O_CLOEXEC) != 0) return -1;
    ::fcntl(log[0], F_SETPIPE_SZ, 4096);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, log[1], 2);
    // Killed if it outlives the test's bound: a run held up by its log would never end.
    std::vector<std::string> words = {"/usr/bin/timeout", "-k", "10", std::to_string(kTestProcessSeconds), kZelt};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::string path = "PATH=/usr/bin:/bin", homeVariable = "HOME=" + home.string();
    char* envp[] = {path.data(), homeVariable.data(), nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    ::close(log[1]);
    if (spawned != 0) {
        ::close(log[0]);
        return -1;
    }
    // Whatever the run writes first, then nothing more is read: the end of the pipe is closed.
    size_t seen = 0;
    char c;
    while (seen < lines && ::read(log[0], &c, 1) == 1) seen += c == '\n';
    if (reader == LogReader::Goes) ::close(log[0]);
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    if (reader == LogReader::StopsReading) ::close(log[0]);
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

// The environment that loads another program's moves into the run (station/tests/TakeNameFirst.c); a
// program built with the address sanitizer takes it after its own runtime.
std::string TakeNameFirst()
{
    return std::string("LD_PRELOAD='") + ZELT_TAKE_NAME_LIBRARY + "' ASAN_OPTIONS=verify_asan_link_order=0";
}

bool IsUtf8(const std::string& text)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString decoded = decoder(QByteArrayView(text.data(), qsizetype(text.size())));
    return !decoder.hasError();
}

}  // namespace

// A log is never worth the data. A reader of the log that goes away (`| head -3`, a logger that ends),
// one that stops reading and a log closed from the start leave the download kept and the run's status
// as the download's; the run ends by itself.
TEST_F(ScheduledDownload, LogThatCannotBeWrittenCostsNoData)
{
    const fs::path own = account / ".local" / "share" / "zelt";
    StartSim({"--records", "200"});
    for (const LogReader reader : {LogReader::Goes, LogReader::StopsReading}) {
        SCOPED_TRACE(reader == LogReader::Goes ? "a reader that goes" : "a reader that stops reading");
        EXPECT_EQ(RunWithLogReader({"-COM=" + tty.string()}, account, 1, reader), 0);
        const auto q5 = Files(own, ".Q5");
        ASSERT_EQ(q5.size(), 1u);
        EXPECT_EQ(Measurements(q5[0]), 200u);
        fs::remove(q5[0]);
    }
    sim.Stop();
    StartSim({});

    // No log at all: standard output and error closed. No file the run opens takes their place.
    const ZeltRun closed = RunAsCron("/bin/sh", "-c \"exec '" + kZelt + "' -COM='" + tty.string() + "' 2>&- >&-\"", account);
    EXPECT_EQ(closed.status, 0) << closed.err;
    const auto q5 = Files(own, ".Q5");
    ASSERT_EQ(q5.size(), 1u);
    EXPECT_EQ(Measurements(q5[0]), 6u);
    EXPECT_EQ(ScopedTestHome::Read(q5[0]).find("Start: "), std::string::npos);
}

// A file-size limit (`ulimit -f`) that the data file does not fit in: the save fails as a write to a full
// disk does, the run is not killed. Its temporary file is removed, the download is said kept in no file
// with the reason, and the run closes its log with status 1. The history the limit cuts short is left
// as it was, and no file the run writes (settings, status) leaves a temporary file behind.
TEST_F(ScheduledDownload, FileSizeLimitIsAFailedWriteNotAKilledRun)
{
    const fs::path own = account / ".local" / "share" / "zelt";
    fs::create_directories(own);
    std::string history;
    while (history.size() < 2000) history += "an earlier connection\r\n";
    ScopedTestHome::Write(own / "Transmission.log", history);
    ScopedTestHome::Write(SettingsFile(), "[General]\r\nWriteTransReport=1\r\n");
    StartSim({"--records", "80"});
    // The log goes through a pipe, which no size limit holds back; the status is the program's.
    const fs::path status = home.Root() / "status";
    const std::string script = "( prlimit --fsize=2048 '" + kZelt + "' -CONFIG='" + SettingsFile() + "' -COM='" +
                               tty.string() + "'; echo $? >'" + status.string() + "' ) 2>&1 | cat >&2\n";
    ScopedTestHome::Write(home.Root() / "run.sh", script);
    const ZeltRun r = RunAsCron("/bin/sh", "'" + (home.Root() / "run.sh").string() + "'", account);
    EXPECT_EQ(ScopedTestHome::Read(status), "1\n") << r.err;
    EXPECT_NE(r.err.find("ERROR: Unable to save the Q5 file " + own.string() + "/"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(".Q5: File too large\n"), std::string::npos) << r.err;
    ExpectClosingLine(r.err, "status 1 (failed): 80 records received, kept in no file");
    static const std::regex temporary("\\..+\\.[A-Za-z0-9]{6}");
    for (const auto& e : fs::recursive_directory_iterator(home.Root()))
        EXPECT_FALSE(std::regex_match(e.path().filename().string(), temporary)) << "temporary left: " << e.path();
    EXPECT_TRUE(Files(own, ".Q5").empty());
    EXPECT_NE(r.err.find("ERROR: The transmission history Transmission.log cannot be written"), std::string::npos)
        << r.err;
    EXPECT_EQ(ScopedTestHome::Read(own / "Transmission.log"), history);
}

// The name a run saves under is claimed as it is written: another run (here another program, made to take
// the name at the very moment the run gives it to its file) keeps its file, and the run takes the next
// name and says so. An ASCII file whose name is taken likewise stays its owner's: the run says which of
// its ASCII files it could not write.
TEST_F(ScheduledDownload, NameTakenByAnotherRunAtTheSaveIsLeftToIt)
{
    const fs::path own = account / ".local" / "share" / "zelt";
    StartSim({});
    const std::string preload = TakeNameFirst();
    ZeltRun r = RunAsCron(kZelt, "-COM=" + tty.string(), account, 60, preload + " TAKE_NAME_SUFFIX=.Q5");
    EXPECT_EQ(r.status, 0) << r.err;
    auto q5 = Files(own, ".Q5");
    std::sort(q5.begin(), q5.end());
    ASSERT_EQ(q5.size(), 2u) << r.err;
    EXPECT_EQ(ScopedTestHome::Read(q5[0]), "another run's data\n");
    EXPECT_EQ(q5[1].stem().string(), q5[0].stem().string() + "_1");
    EXPECT_EQ(Measurements(q5[1]), 6u);
    ExpectClosingLine(r.err, "status 0 (done): 6 records kept in " + q5[1].string());

    const fs::path rec = home.Root() / "rec";
    fs::create_directories(rec);
    ScopedTestHome::Write(SettingsFile(), "[General]\r\nAutoRecord=1\r\nAutoRecordPath=" + rec.string() +
                                              "/\r\nCreateASCIIFiles=1\r\nASCIIPeriod=0\r\n");
    r = RunAsCron(kZelt, "-CONFIG=" + SettingsFile() + " -COM=" + tty.string(), account, 60, preload + " TAKE_NAME_SUFFIX=.SUN");
    EXPECT_EQ(r.status, 4) << r.err;
    const auto sun = Files(rec, ".SUN");
    ASSERT_EQ(sun.size(), 1u) << r.err;
    EXPECT_EQ(ScopedTestHome::Read(sun[0]), "another run's data\n");
    EXPECT_NE(r.err.find("ERROR: Unable to write the ASCII files in " + rec.string() + "/: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("/: File exists\n"), std::string::npos) << r.err;
}

// A file of a period merges the lines of every run that records into the folder (two instruments): a
// program that merges into it while the run does (here made to, at the moment the run writes the file
// back) waits for the run's merge and adds its line after it; nothing either wrote is lost.
TEST_F(ScheduledDownload, PeriodFileMergedByAnotherProgramAtOnceLosesNoLine)
{
    const fs::path rec = home.Root() / "rec";
    fs::create_directories(rec);
    ScopedTestHome::Write(SettingsFile(), "[General]\r\nAutoRecord=1\r\nAutoRecordPath=" + rec.string() +
                                              "/\r\nCreateASCIIFiles=1\r\nASCIIPeriod=5\r\nAddASCIIHeader=0\r\n"
                                              "BaseASCIIName=site\r\n");
    StartSim({});
    const ZeltRun r = RunAsCron(kZelt, "-CONFIG=" + SettingsFile() + " -COM=" + tty.string(), account, 60,
                                TakeNameFirst() + " MERGE_LINE_SUFFIX=.SUN");
    EXPECT_EQ(r.status, 0) << r.err;
    const fs::path merged = rec / "site.SUN";
    ASSERT_TRUE(WaitFor("the other program's merge", [&] { return fs::exists(rec / "site.SUN.merged"); }));
    const std::string text = ScopedTestHome::Read(merged);
    EXPECT_NE(text.find("another program's line\r\n"), std::string::npos) << text;
    EXPECT_EQ(Count(text, "\r\n"), 3u) << "the run's two direct-sun lines and the other program's\n" << text;
}

// Runs of several instruments started together, each saving into one folder in the same minute: every
// download is kept in a file of its own, and every run's last line names its own file. The ASCII file
// they all merge into holds every line of every download.
TEST_F(ScheduledDownload, RunsSavingIntoOneFolderAtOnceKeepEachItsOwnFile)
{
    constexpr int kRuns = 4;
    const fs::path rec = home.Root() / "rec";
    fs::create_directories(rec);
    ScopedTestHome::Write(SettingsFile(), "[General]\r\nAutoRecord=1\r\nAutoRecordPath=" + rec.string() +
                                              "/\r\nCreateASCIIFiles=1\r\nASCIIPeriod=5\r\nAddASCIIHeader=0\r\n"
                                              "BaseASCIIName=site\r\n");
    std::vector<std::unique_ptr<zsim::SimProcess>> sims;
    for (int i = 0; i < kRuns; ++i) {
        sims.push_back(std::make_unique<zsim::SimProcess>());
        const std::string link = (home.Root() / ("tty" + std::to_string(i))).string();
        // Memories of other days: no line of one download is another's.
        const std::string imageTime = std::to_string(std::time(nullptr) - i * 86400);
        ASSERT_TRUE(sims.back()->Start(zsim::SimProcess::DefaultProgram(),
                                       {"--pty", "--link", link, "--records", std::to_string(6 + i), "--image-time", imageTime},
                                       (home.Root() / ("report" + std::to_string(i) + ".txt")).string()));
    }
    std::vector<std::unique_ptr<CronProcess>> runs;
    for (int i = 0; i < kRuns; ++i)
        runs.push_back(std::make_unique<CronProcess>(
            kZelt, std::vector<std::string>{"-CONFIG=" + SettingsFile(), "-COM=" + (home.Root() / ("tty" + std::to_string(i))).string()},
            account));
    std::set<std::string> named;
    for (int i = 0; i < kRuns; ++i) {
        EXPECT_EQ(runs[size_t(i)]->Wait(), 0) << runs[size_t(i)]->Err;
        const std::string last = LastLine(runs[size_t(i)]->Err);
        const std::string kept = std::to_string(6 + i) + " records kept in ";
        const size_t at = last.find(kept);
        ASSERT_NE(at, std::string::npos) << runs[size_t(i)]->Err;
        const fs::path file = last.substr(at + kept.size());
        EXPECT_EQ(Measurements(file), size_t(6 + i)) << file;
        named.insert(file.string());
    }
    EXPECT_EQ(named.size(), size_t(kRuns));
    EXPECT_EQ(Files(rec, ".Q5").size(), size_t(kRuns));
    for (auto& s : sims) s->Stop();

    // Every line of every download, as each data file converts on its own, is in the merged file.
    const auto merged = Files(rec, ".SUN");
    ASSERT_EQ(merged.size(), 1u);
    const std::string all = ScopedTestHome::Read(merged[0]);
    size_t lines = 0;
    for (const std::string& file : named) {
        const fs::path out = home.Root() / ("ascii-" + fs::path(file).stem().string());
        fs::create_directories(out);
        const ZeltRun converted = RunAsCron(kZelt, "-CONFIG=" + SettingsFile() + " -ASCII '" + file + "' '" + out.string() + "'", account);
        ASSERT_EQ(converted.status, 0) << converted.err;
        const std::string own = ScopedTestHome::Read(out / (fs::path(file).stem().string() + ".SUN"));
        for (size_t at = 0; at < own.size();) {
            const size_t end = own.find("\r\n", at);
            const std::string line = own.substr(at, end - at + 2);
            EXPECT_NE(all.find(line), std::string::npos) << "lost: " << line;
            ++lines;
            at = end + 2;
        }
    }
    EXPECT_EQ(Count(all, "\r\n"), lines);
}

// The log is UTF-8 throughout, so that a search takes it for text: the program's own Windows-1252
// characters (the middle dot of the clock's messages) are written as UTF-8.
TEST_F(ScheduledDownload, LogIsUtf8)
{
    StartSim({"--clock-offset", "500"});
    const ZeltRun r = Download();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("time error is "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\xC2\xB7seconds"), std::string::npos) << r.err;
    EXPECT_TRUE(IsUtf8(r.err)) << r.err;
}

// A relative settings file is the current folder's, as any program's file on its command line is.
TEST_F(ScheduledDownload, RelativeSettingsFileIsTakenFromTheCurrentFolder)
{
    const fs::path rec = home.Root() / "rec", work = home.Root() / "work";
    fs::create_directories(rec);
    fs::create_directories(work);
    ScopedTestHome::Write(work / "my.ini", "[General]\r\nAutoRecord=1\r\nAutoRecordPath=" + rec.string() + "/\r\n");
    StartSim({});
    const ZeltRun r = RunAsCron("/bin/sh", "-c \"cd '" + work.string() + "' && exec '" + kZelt +
                                               "' -CONFIG=my.ini -COM='" + tty.string() + "'\"", account);
    EXPECT_EQ(r.status, 0) << r.err;
    const auto q5 = Files(rec, ".Q5");
    ASSERT_EQ(q5.size(), 1u) << r.err;
    ExpectClosingLine(r.err, "status 0 (done): 6 records kept in " + q5[0].string());
}
