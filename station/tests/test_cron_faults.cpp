// Scheduled runs of the station program (cron's environment) against the simulator's link and instrument
// faults, and against what the log's reader, a file-size limit, another program's lock on the line and
// another instrument's run into the same folder do. The rules every run keeps, whatever happens:
// - no record lost: every record the instrument holds is in a kept data file after at most two optimized
//   runs, and no file a run did not write is changed;
// - a run ends with 0 only when what it kept is the whole memory down to the first record already kept,
//   and its End line says what it kept and where;
// - every run ends by itself within its bound and releases the line (its lock gone, another program's
//   left as it was): the next run takes it.
// A link that is cut and comes back is a new session: the download it cut is incomplete.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSysInfo>

#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <random>
#include <sstream>

#include "station/UnattendedRun.h"
#include "station/link/PortLock.h"
#include "station/link/tests/LinkTestSupport.h"
#include "station/tests/CronFaultRun.h"
#include "tools/simulator/SimProcess.h"

using namespace cronfault;

namespace {

// A user's station: its home, the folder its downloads are recorded in, its settings file.
struct Station {
    explicit Station(const fs::path& root) : Station(root / "home", root / "rec", root / "zelt.ini") {}
    Station(const fs::path& home, const fs::path& rec, const fs::path& ini) : Home(home), Rec(rec), Ini(ini)
    {
        fs::create_directories(Rec);
        Settings("");
    }
    // Optimized downloads recorded in Rec, reconnection on; the clock left alone (the runs are short).
    void Settings(const std::string& extra)
    {
        Extra = extra;
        ScopedTestHome::Write(Ini, "[General]\r\nAutoRecord=1\r\nAutoRecordPath=" + Rec.string() +
                                       "/\r\nAutoReconnect=1\r\nOptimizeTransmission=1\r\n"
                                       "SmartSetTime=0\r\nHardSetTime=0\r\n" + extra);
    }
    void AsciiFiles() { Settings("CreateASCIIFiles=1\r\nASCIIPeriod=0\r\n"); }
    // Another station (its own account and settings) recording into the same folder, set as this one.
    Station Beside(const fs::path& root) const
    {
        Station other(root / "home", Rec, root / "zelt.ini");
        other.Settings(Extra);
        return other;
    }
    fs::path OwnFolder() const { return Home / ".local" / "share" / "zelt"; }
    // Every record in the data files kept so far, where the settings say or in the per-user folder.
    Records Kept() const
    {
        Records all;
        for (const fs::path& folder : {Rec, OwnFolder()}) {
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(folder, ec))
                if (e.path().extension() == ".Q5") {
                    const Records r = RecordsOf(e.path());
                    all.insert(r.begin(), r.end());
                }
        }
        return all;
    }
    fs::path Home, Rec, Ini;
    std::string Extra;  // the settings beyond the common ones
};

// The simulated instrument with a fixed memory, on a pseudo-terminal behind a fixed link or on TCP.
class Instrument {
public:
    Instrument(const fs::path& root, bool tcp, int records, long long imageTime)
        : Root(root), Tcp(tcp), ImageArgs{"--records", std::to_string(records), "--image-time", std::to_string(imageTime)}
    {
    }
    // Starts it with `faults`; a new session 0.3 s after each one that ended.
    bool Start(const std::vector<std::string>& faults)
    {
        Sim = std::make_unique<zsim::SimProcess>();
        std::vector<std::string> args = ImageArgs;
        if (Tcp) args.insert(args.end(), {"--tcp", "0"});
        else args.insert(args.end(), {"--pty", "--link", (Root / "tty").string()});
        args.insert(args.end(), {"--again", "0.3"});
        args.insert(args.end(), faults.begin(), faults.end());
        return Sim->Start(zsim::SimProcess::DefaultProgram(), args, (Root / ("sim" + std::to_string(++Starts) + ".txt")).string());
    }
    void Stop()
    {
        if (Sim) Sim->Stop();
        Sim.reset();
    }
    ~Instrument() { Stop(); }
    std::string PortArgument() const
    {
        return Tcp ? "-IP=127.0.0.1:" + Sim->Link() : "-COM=" + (Root / "tty").string();
    }
    Records Memory() const { return cronfault::Memory(ImageArgs, Root); }

    fs::path Root;
    bool Tcp;
    std::vector<std::string> ImageArgs;
    std::unique_ptr<zsim::SimProcess> Sim;
    int Starts = 0;
};

// The memory's records all end at an hour before now: both instruments of a test hold the same memory.
long long ImageTime() { return static_cast<long long>(std::time(nullptr)) / 60 * 60 - 3600; }

// How long a run may take at most, with `limit` seconds as its unattended bound: the bound for the
// connection, as long again without a new record in the session, and the time of a loaded machine.
int RunDeadlineMs(int limit) { return (2 * limit) * 1000 + kTestDeadlineMs; }

std::vector<std::string> RunArgs(const Station& station, const Instrument& instrument)
{
    return {"-CONFIG=" + station.Ini.string(), instrument.PortArgument()};
}

std::string Limit(int seconds) { return "ZELT_UNATTENDED_LIMIT=" + std::to_string(seconds); }

class CronFaults : public ::testing::Test {
protected:
    void SetUp() override { linktest::EnsureApp(); }
    ScopedTestHome home;
};

}  // namespace

// The link cut after five of forty records and offered again at once (the instrument then sends its
// newest record again, unasked): the run keeps the five, says the download is incomplete and ends with 3; the next
// optimized run fetches all forty. Over a serial line and over TCP.
TEST_F(CronFaults, LinkCutInADownloadIsIncompleteAndTheNextRunFetchesEveryRecord)
{
    for (const bool tcp : {false, true}) {
        SCOPED_TRACE(tcp ? "over TCP" : "over a serial line");
        const fs::path root = home.Root() / (tcp ? "tcp" : "serial");
        Station station(root);
        Instrument instrument(root, tcp, 40, ImageTime());
        ASSERT_TRUE(instrument.Start({"--cut-after", "5", "--reopen", "--reopen-repeat"}));

        CronRun cut(RunArgs(station, instrument), station.Home, {Limit(20)});
        EXPECT_EQ(cut.Wait(RunDeadlineMs(20)), kUnattendedIncomplete) << cut.Err;
        const EndLine first = ReadEndLine(cut.Err);
        EXPECT_EQ(first.status, kUnattendedIncomplete) << cut.Err;
        EXPECT_EQ(first.records, 5) << cut.Err;
        EXPECT_EQ(RecordsOf(first.file).size(), 5u) << cut.Err;
        EXPECT_NE(cut.Err.find("ERROR: Incomplete download: " + first.file + " holds 5 records"), std::string::npos)
            << cut.Err;

        // An hour later: the instrument waits to be asked again.
        instrument.Stop();
        ASSERT_TRUE(instrument.Start({}));
        CronRun next(RunArgs(station, instrument), station.Home, {Limit(20)});
        EXPECT_EQ(next.Wait(RunDeadlineMs(20)), kUnattendedDone) << next.Err;
        const EndLine second = ReadEndLine(next.Err);
        EXPECT_EQ(second.records, 40) << next.Err;
        EXPECT_TRUE(RecordsOf(second.file) == instrument.Memory()) << "not the whole memory\n" << next.Err;
    }
}

// A record that never comes through (its frame bad at every ask) is skipped so that the rest comes, but the
// download is not whole: it ends with 3 and does not count as received, so the next run asks for it again.
TEST_F(CronFaults, SkippedRecordMakesTheDownloadIncomplete)
{
    Station station(home.Root());
    Instrument instrument(home.Root(), false, 6, ImageTime());
    ASSERT_TRUE(instrument.Start({"--bad-record", "2"}));
    CronRun skipping(RunArgs(station, instrument), station.Home, {Limit(20)});
    EXPECT_EQ(skipping.Wait(RunDeadlineMs(20)), kUnattendedIncomplete) << Tail(skipping.Err);
    EXPECT_NE(skipping.Err.find("ERROR: 1 record skipped after four bad frames in a row"), std::string::npos)
        << Tail(skipping.Err);
    EXPECT_EQ(ReadEndLine(skipping.Err).records, 5) << Tail(skipping.Err);

    instrument.Stop();
    ASSERT_TRUE(instrument.Start({}));
    CronRun next(RunArgs(station, instrument), station.Home, {Limit(20)});
    EXPECT_EQ(next.Wait(RunDeadlineMs(20)), kUnattendedDone) << Tail(next.Err);
    EXPECT_EQ(ReadEndLine(next.Err).records, 6) << Tail(next.Err);
}

// An instrument whose memory is empty answers every request with an empty record: two of them end the
// download, a whole one of no records (status 0, no file), and the next run takes the line.
TEST_F(CronFaults, EmptyMemoryIsAWholeDownloadOfNoRecords)
{
    Station station(home.Root());
    Instrument instrument(home.Root(), false, 0, ImageTime());
    ASSERT_TRUE(instrument.Start({}));
    for (int run = 0; run < 2; ++run) {
        CronRun empty(RunArgs(station, instrument), station.Home, {Limit(20)});
        EXPECT_EQ(empty.Wait(RunDeadlineMs(20)), kUnattendedDone) << Tail(empty.Err);
        EXPECT_NE(empty.Err.find("End, status 0 (done): no records: the instrument's memory is empty"), std::string::npos)
            << Tail(empty.Err);
        EXPECT_EQ(empty.Err.find("in use"), std::string::npos) << Tail(empty.Err);
    }
    EXPECT_TRUE(fs::is_empty(station.Rec));
}

// An instrument that talks without end and never gives a new record (here: empty records, with the stop
// after two of them switched off) is not waited on for ever: the run ends once no new record came for
// its bound (never less than a silent link is given: 20 s), and the next run takes the line.
TEST_F(CronFaults, SessionWithoutNewRecordsEndsWithinTheBound)
{
    Station station(home.Root());
    station.Settings("StopAfter2FF=0\r\n");
    Instrument instrument(home.Root(), false, 0, ImageTime());
    ASSERT_TRUE(instrument.Start({}));
    CronRun endless(RunArgs(station, instrument), station.Home, {Limit(4)});
    EXPECT_EQ(endless.Wait(RunDeadlineMs(20)), kUnattendedFailed) << Tail(endless.Err);
    EXPECT_NE(endless.Err.find("ERROR: No new record for 20 s: the download is ended"), std::string::npos)
        << Tail(endless.Err);
    EXPECT_TRUE(ReadEndLine(endless.Err).found) << Tail(endless.Err);

    station.Settings("");
    CronRun next(RunArgs(station, instrument), station.Home, {Limit(20)});
    EXPECT_EQ(next.Wait(RunDeadlineMs(20)), kUnattendedDone) << next.Err;
    EXPECT_EQ(next.Err.find("in use"), std::string::npos) << next.Err;
}

// ---- the rules as properties over faults drawn at random -------------------------------------------

namespace {

using Rng = std::mt19937;

int Uniform(Rng& rng, int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); }
bool Coin(Rng& rng, double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; }
std::string Fraction(Rng& rng, double low, double high)
{
    return std::to_string(std::uniform_real_distribution<double>(low, high)(rng));
}

// A run of a draw as the checks see it.
struct RunSeen {
    std::string which;
    int status;
    std::string log;
    bool logCut;  // its log's reader went before its end
};

// One draw: the instrument's memory and faults, and what happens around the first run.
struct Draw {
    bool tcp = false;
    int records = 12;
    std::vector<std::string> imageArgs;  // added to the memory's (--sun-days)
    std::vector<std::string> simFaults;
    bool secondRunAtOnce = false;   // a second run of the same user on the same line, started with it
    int otherRecords = 0;           // > 0: another instrument's run into the same folder, started with it
    LogReader logReader;            // who reads the first run's log
    std::vector<std::string> runEnv;  // added to the first runs' environment
    // Called before the first run, the instrument started (a file put in the way, a lock taken, settings).
    std::vector<std::function<void(Station&, const Instrument&)>> prepare;
    // Done to the first run while it runs (a signal at a moment of its log).
    std::vector<std::function<void(CronRun&)>> during;
    // Done in the first runs' processes before the program starts (a limit set).
    std::function<void()> inChild;
    // A mode's own checks of the first runs on the line, once they ended; what the mode left is then
    // taken away (a lock's holder ended) before the next run.
    std::vector<std::function<void(const std::vector<RunSeen>&)>> afterRuns;
    std::vector<std::string> names;  // the faults drawn, for the failure message
};

// The lock folder's file for the line behind `link`, and what it holds ("" when there is none).
fs::path LockFileOf(const fs::path& link)
{
    std::error_code ec;
    return fs::path("/var/lock") / PortLockFileName(fs::canonical(link, ec).string());
}

// Another program's lock on the instrument's line, in one of the usual formats (terminal programs', Qt
// programs', old programs' binary one): of a program that runs all along the first runs (a sleeping child,
// ended after them), or of one that is gone.
struct ForeignLock {
    enum Format { TenDigits, Qt, Binary };
    ForeignLock(bool alive, Format format) : Alive(alive), Form(format) {}
    ~ForeignLock()
    {
        EndHolder();
        std::error_code ec;
        if (!File.empty() && ScopedTestHome::Read(File) == Text) fs::remove(File, ec);
    }
    void Take(const fs::path& link)
    {
        Holder.start(Alive ? "/bin/sleep" : "/bin/true", Alive ? QStringList{"600"} : QStringList{});
        Holder.waitForStarted(kTestDeadlineMs);
        Pid = Holder.processId();  // read while it is known: an ended program's id is 0
        if (!Alive) WaitForProcessEnd(Holder);
        char text[16];
        std::snprintf(text, sizeof text, "%10d\n", int(Pid));
        const auto id = int32_t(Pid);
        Text = Form == TenDigits ? std::string(text)
             : Form == Qt        ? std::to_string(Pid) + "\nserialterm\n" + QSysInfo::machineHostName().toStdString() + "\n"
                                 : std::string(reinterpret_cast<const char*>(&id), sizeof id);
        File = LockFileOf(link);
        ScopedTestHome::Write(File, Text);
    }
    void EndHolder()
    {
        if (Holder.state() == QProcess::NotRunning) return;
        Holder.kill();
        WaitForProcessEnd(Holder);
    }
    // Who the run says holds the line.
    std::string Who() const { return Form == Qt ? "serialterm" : "another program"; }
    bool Alive;
    Format Form;
    QProcess Holder;
    int64_t Pid = 0;
    fs::path File;
    std::string Text;
};

// A limit on the size of a file the first runs write (`prlimit --fsize`), set as the memory is known:
// below the data file's size, or between it and its largest ASCII file's.
struct SizeLimit {
    bool asciiOnly = false;
    double where = 0;  // where in that range, from 0 to 1
    rlim_t bytes = RLIM_INFINITY;

    void Fit(const Instrument& instrument)
    {
        const fs::path data = instrument.Root / "memory.q5", ascii = instrument.Root / "memory-ascii";
        const auto dataSize = double(fs::file_size(data));
        double low = 64, high = dataSize - 1;
        if (asciiOnly) {
            fs::create_directories(ascii);
            const std::string convert = "env -i PATH=/usr/bin:/bin HOME='" + (instrument.Root / "converter").string() +
                                        "' '" + kZelt + "' -ASCII '" + data.string() + "' '" + ascii.string() +
                                        "' >/dev/null 2>&1";
            std::uintmax_t largest = 0;
            if (std::system(convert.c_str()) == 0)
                for (const auto& e : fs::directory_iterator(ascii)) largest = std::max(largest, e.file_size());
            low = dataSize + 256;
            high = std::max(low, double(largest) - 1);
        }
        bytes = rlim_t(low + where * (high - low));
    }
};

// The fault modes drawn from: each one a name, how often it is drawn, and what it does to a draw. A new
// mode is one more line.
struct FaultMode {
    const char* name;
    double chance;
    std::function<void(Rng&, Draw&)> apply;
};

const std::vector<FaultMode>& FaultModes()
{
    static const std::vector<FaultMode> modes = {
        {"tcp", 0.3, [](Rng&, Draw& d) { d.tcp = true; }},
        {"empty memory", 0.1, [](Rng&, Draw& d) { d.records = 0; }},
        {"slow link", 0.4, [](Rng& r, Draw& d) {
             d.simFaults.insert(d.simFaults.end(), {"--baud", Coin(r, 0.5) ? "4800" : "9600"});
         }},
        {"cut", 0.4, [](Rng& r, Draw& d) {
             d.simFaults.insert(d.simFaults.end(), {"--cut-after", std::to_string(Uniform(r, 1, std::max(1, d.records)))});
             if (Coin(r, 0.7)) d.simFaults.push_back("--reopen");
             if (Coin(r, 0.5)) d.simFaults.insert(d.simFaults.end(), {"--reopen", "--reopen-repeat"});
         }},
        {"stall", 0.25, [](Rng& r, Draw& d) {
             d.simFaults.insert(d.simFaults.end(), {"--stall-after", std::to_string(Uniform(r, 1, std::max(1, d.records)))});
             if (Coin(r, 0.7)) d.simFaults.insert(d.simFaults.end(), {"--stall-for", std::to_string(Uniform(r, 1, 7))});
         }},
        {"noise", 0.3, [](Rng& r, Draw& d) { d.simFaults.insert(d.simFaults.end(), {"--noise", Fraction(r, 0.02, 0.3)}); }},
        {"drop", 0.3, [](Rng& r, Draw& d) { d.simFaults.insert(d.simFaults.end(), {"--drop", Fraction(r, 0.02, 0.3)}); }},
        {"wrap", 0.2, [](Rng&, Draw& d) { d.simFaults.push_back("--wrap"); }},
        {"bad record", 0.15, [](Rng& r, Draw& d) {
             d.simFaults.insert(d.simFaults.end(), {"--bad-record", std::to_string(Uniform(r, 0, std::max(0, d.records - 1)))});
         }},
        {"signal", 0.3, [](Rng& r, Draw& d) {
             static const char* const moments[] = {"Start:", "active communication port", "Communication established.",
                                                   "Parameters OK.", "Q5 file creation"};
             const int signal = Coin(r, 0.5) ? SIGTERM : SIGINT;
             const std::string after = moments[Uniform(r, 0, 4)];
             const int delayMs = Uniform(r, 0, 1500);
             d.names.back() += " " + std::to_string(signal) + " " + std::to_string(delayMs) + " ms after '" + after + "'";
             d.during.push_back([=](CronRun& run) {
                 if (!run.WaitForLog(after)) return;
                 LetTimePass(delayMs);
                 run.Signal(signal);
             });
         }},
        {"second run at once", 0.25, [](Rng&, Draw& d) { d.secondRunAtOnce = true; }},
        {"ascii files", 0.3, [](Rng&, Draw& d) { d.prepare.push_back([](Station& s, const Instrument&) { s.AsciiFiles(); }); }},
        // The log's reader goes after a few lines (`| head`), or stops reading (a pipe that fills).
        {"closed log", 0.2, [](Rng& r, Draw& d) {
             d.logReader = {Coin(r, 0.5) ? LogReader::Goes : LogReader::StopsReading, Uniform(r, 1, 6)};
             d.names.back() += std::string(d.logReader.kind == LogReader::Goes ? ": its reader goes" : ": its reader stops") +
                               " after " + std::to_string(d.logReader.lines) + " lines";
         }},
        // A limit on the size of the files the first runs write: the data file, or only its ASCII files
        // (of a memory with a day of direct-sun triplets), do not fit.
        {"size limit", 0.15, [](Rng& r, Draw& d) {
             auto limit = std::make_shared<SizeLimit>();
             limit->asciiOnly = d.records > 0 && Coin(r, 0.5);
             limit->where = std::uniform_real_distribution<double>(0, 1)(r);
             if (limit->asciiOnly) d.imageArgs.insert(d.imageArgs.end(), {"--sun-days", "1"});
             d.prepare.push_back([limit](Station& s, const Instrument& instrument) {
                 if (limit->asciiOnly) s.AsciiFiles();
                 limit->Fit(instrument);
                 std::printf("  size limit %llu bytes\n", static_cast<unsigned long long>(limit->bytes));
             });
             d.names.back() += limit->asciiOnly ? ": the ASCII files do not fit" : ": the data file does not fit";
             d.inChild = [limit] {
                 const rlimit bound{limit->bytes, limit->bytes};
                 ::setrlimit(RLIMIT_FSIZE, &bound);
             };
         }},
        // Another program's lock on the line (a serial line's): of a program that runs, which the first
        // runs leave alone, their line untouched; or of a program gone, which they take over.
        {"foreign lock", 0.15, [](Rng& r, Draw& d) {
             d.tcp = false;
             std::erase(d.names, std::string("tcp"));
             static const char* const formats[] = {"ten digits", "Qt's", "binary"};
             const int format = Uniform(r, 0, 2);
             auto lock = std::make_shared<ForeignLock>(Coin(r, 0.6), ForeignLock::Format(format));
             d.names.back() += std::string(" (") + formats[format] + ")" +
                               (lock->Alive ? " of a running program" : " of a program gone");
             d.prepare.push_back([lock](Station&, const Instrument& instrument) { lock->Take(instrument.Root / "tty"); });
             // A run stopped by a signal (drawn before) may end before it tries the line.
             const bool signalled = !d.during.empty();
             d.afterRuns.push_back([lock, signalled](const std::vector<RunSeen>& runs) {
                 if (lock->Alive) {
                     for (const RunSeen& run : runs) {
                         SCOPED_TRACE(run.which);
                         EXPECT_EQ(run.status, kUnattendedFailed) << Tail(run.log);
                         if (run.logCut) continue;  // what it said went unread
                         EXPECT_EQ(run.log.find("active communication port"), std::string::npos) << Tail(run.log);
                         if (signalled) continue;
                         EXPECT_NE(run.log.find("is in use by " + lock->Who() + " (process " + std::to_string(lock->Pid) + ")"),
                                   std::string::npos)
                             << Tail(run.log);
                     }
                     EXPECT_EQ(ScopedTestHome::Read(lock->File), lock->Text) << "the lock of a running program was changed";
                 } else if (std::any_of(runs.begin(), runs.end(), [](const RunSeen& run) {
                                return run.log.find("active communication port") != std::string::npos;
                            })) {
                     EXPECT_NE(ScopedTestHome::Read(lock->File), lock->Text) << "a run took the line, not the lock";
                 }
                 lock->EndHolder();
             });
         }},
        // Another instrument's run recording into the same folder, started with the first (two cron
        // lines in the same minute): neither loses what the other kept.
        {"another instrument into the folder", 0.2, [](Rng& r, Draw& d) { d.otherRecords = Uniform(r, 1, 40); }},
    };
    return modes;
}

Draw MakeDraw(Rng& rng)
{
    Draw d;
    d.records = Uniform(rng, 1, 40);
    for (const FaultMode& mode : FaultModes())
        if (Coin(rng, mode.chance)) {
            d.names.push_back(mode.name);
            mode.apply(rng, d);
        }
    return d;
}

std::string Describe(const Draw& d)
{
    std::ostringstream text;
    text << d.records << " records";
    for (const std::string& name : d.names) text << "; " << name;
    text << "; simulator:";
    for (const std::string& a : d.simFaults) text << " " << a;
    return text.str();
}

// Records of the memory that no data file kept so far holds.
int Missing(const Records& memory, const Station& station)
{
    const Records kept = station.Kept();
    int missing = 0;
    for (const zsim::Bytes& record : memory) missing += kept.count(record) ? 0 : 1;
    return missing;
}

bool Within(const Records& records, const Records& memory)
{
    return std::all_of(records.begin(), records.end(), [&](const zsim::Bytes& r) { return memory.count(r) > 0; });
}

constexpr int kDrawLimit = 15;  // the unattended bound of every run of a draw

// One run's promises, judged from its status, its log and the files: it ended by itself with a status of
// the table and one End line that says it; what it says it kept is there, records of its own instrument;
// 0 only with every record. A log whose reader went before its End line leaves the status and the files
// to judge by.
void ExpectRunKeptItsWord(const RunSeen& run, const Station& station, const Records& memory)
{
    SCOPED_TRACE(run.which);
    const int status = run.status;
    const std::string& log = run.log;
    ASSERT_NE(status, -1) << "the run did not end by itself within its bound\n" << Tail(log);
    EXPECT_TRUE(status == kUnattendedDone || status == kUnattendedFailed || status == kUnattendedIncomplete ||
                status == kUnattendedKeptWithErrors)
        << status << "\n" << Tail(log);
    if (status == kUnattendedDone) {
        // Optimized: the memory down to a record an earlier run kept; that run kept the rest.
        EXPECT_EQ(Missing(memory, station), 0) << "records of the memory in no kept file\n" << Tail(log);
    }
    const EndLine end = ReadEndLine(log);
    if (!end.found && run.logCut) {
        // What came is kept somewhere when the run says so.
        if (status == kUnattendedIncomplete || status == kUnattendedKeptWithErrors) {
            EXPECT_LT(Missing(memory, station), int(memory.size())) << "nothing kept\n" << Tail(log);
        }
        return;
    }
    ASSERT_EQ(end.lines, 1) << Tail(log);
    EXPECT_EQ(end.status, status) << Tail(log);
    if (!end.file.empty()) {
        const Records kept = RecordsOf(end.file);
        EXPECT_EQ(int(kept.size()), end.records) << Tail(log);
        EXPECT_TRUE(Within(kept, memory)) << end.file << " holds records of another instrument\n" << Tail(log);
    }
    if (status == kUnattendedIncomplete) {
        EXPECT_FALSE(end.file.empty()) << Tail(log);
    }
    if (status == kUnattendedDone) {
        if (memory.empty()) EXPECT_NE(end.outcome.find("the instrument's memory is empty"), std::string::npos) << Tail(log);
        else EXPECT_FALSE(end.file.empty()) << "a whole download kept nowhere\n" << Tail(log);
    }
}

// The files of the recording folder, and the data files of each station's per-user folder.
std::map<fs::path, std::string> Snapshot(const std::vector<const Station*>& stations)
{
    auto files = cronfault::Snapshot(stations.front()->Rec);
    for (const Station* station : stations)
        for (const auto& [path, bytes] : cronfault::Snapshot(station->OwnFolder()))
            if (path.extension() == ".Q5") files[path] = bytes;
    return files;
}

// Files that were there before the runs are as they were; every new one is a data file a run named, or
// one of its ASCII files (named after it); a run whose log was cut short names none: a new data file
// that holds records of an instrument of the draw is then taken for its own. No temporary file is left.
void ExpectOnlyTheirOwnFilesWritten(const std::map<fs::path, std::string>& before,
                                    const std::vector<const Station*>& stations, const std::vector<RunSeen>& runs,
                                    const std::vector<const Records*>& memories)
{
    const auto after = Snapshot(stations);
    for (const auto& [path, bytes] : before) {
        const auto it = after.find(path);
        ASSERT_NE(it, after.end()) << path << " was removed";
        EXPECT_EQ(it->second, bytes) << path << " was changed";
    }
    std::set<fs::path> named;
    bool someLogCut = false;
    for (const RunSeen& run : runs) {
        someLogCut |= run.logCut;
        if (const std::string file = ReadEndLine(run.log).file; !file.empty()) named.insert(fs::path(file).replace_extension());
    }
    for (const auto& [path, bytes] : after)
        if (someLogCut && !before.count(path) && path.extension() == ".Q5") {
            const Records kept = RecordsOf(path);
            if (!kept.empty() && std::any_of(memories.begin(), memories.end(), [&](const Records* m) { return Within(kept, *m); }))
                named.insert(fs::path(path).replace_extension());
        }
    for (const auto& [path, bytes] : after)
        if (!before.count(path)) {
            EXPECT_TRUE(named.count(fs::path(path).replace_extension())) << path << " was written by no run that says so";
        }
    static const std::regex temporary("\\..+\\.[A-Za-z0-9]{6}");
    for (const Station* station : stations)
        for (const fs::path& folder : {station->Rec, station->Home}) {
            std::error_code ec;
            for (const auto& e : fs::recursive_directory_iterator(folder, ec))
                EXPECT_FALSE(e.is_regular_file() && std::regex_match(e.path().filename().string(), temporary))
                    << "temporary left: " << e.path();
        }
}

// What the lock folder holds for the instrument's line ("" when nothing, or over TCP).
std::string LockOf(const Instrument& instrument)
{
    return instrument.Tcp ? std::string() : ScopedTestHome::Read(LockFileOf(instrument.Root / "tty"));
}

// No run left its lock of the line: the lock file is gone, or another program's left as it was.
void ExpectNoLockLeft(const Instrument& instrument, const std::string& before = "")
{
    const std::string after = LockOf(instrument);
    EXPECT_TRUE(after.empty() || after == before) << "a lock left: " << after;
}

RunSeen Seen(const std::string& which, CronRun& run, int deadlineMs)
{
    const int status = run.Wait(deadlineMs);
    return {which, status, run.Err, run.LogCut};
}

void RunDraw(Rng& rng, const fs::path& root)
{
    const Draw draw = MakeDraw(rng);
    std::printf("%s\n", Describe(draw).c_str());
    SCOPED_TRACE(Describe(draw));
    Station station(root);
    ScopedTestHome::Write(station.Rec / "foreign.Q5", "a file of somebody else");
    Instrument instrument(root, draw.tcp, draw.records, ImageTime());
    instrument.ImageArgs.insert(instrument.ImageArgs.end(), draw.imageArgs.begin(), draw.imageArgs.end());
    const Records memory = instrument.Memory();
    if (draw.imageArgs.empty()) ASSERT_EQ(int(memory.size()), draw.records);
    else ASSERT_GT(int(memory.size()), draw.records);
    std::vector<std::string> faults = draw.simFaults;
    faults.insert(faults.end(), {"--seed", std::to_string(rng())});
    ASSERT_TRUE(instrument.Start(faults));
    for (const auto& prepare : draw.prepare) prepare(station, instrument);
    // The other instrument holds a memory of a day earlier: none of its records is one of the first's.
    const fs::path otherRoot = root / "other";
    fs::create_directories(otherRoot);
    Station other = station.Beside(otherRoot);
    Instrument otherInstrument(otherRoot, false, std::max(1, draw.otherRecords), ImageTime() - 86400);
    const Records otherMemory = otherInstrument.Memory();
    if (draw.otherRecords > 0) {
        ASSERT_TRUE(otherInstrument.Start({}));
    }
    const std::vector<const Station*> stations = {&station, &other};
    const std::vector<const Records*> memories = {&memory, &otherMemory};

    // The runs under the faults.
    auto before = Snapshot(stations);
    const std::string lockBefore = LockOf(instrument);
    std::vector<std::string> env = draw.runEnv;
    env.push_back(Limit(kDrawLimit));
    std::vector<RunSeen> onTheLine, all;
    {
        CronRun first(RunArgs(station, instrument), station.Home, env, draw.inChild, draw.logReader);
        std::unique_ptr<CronRun> second, beside;
        if (draw.secondRunAtOnce)
            second = std::make_unique<CronRun>(RunArgs(station, instrument), station.Home, env, draw.inChild);
        if (draw.otherRecords > 0)
            beside = std::make_unique<CronRun>(RunArgs(other, otherInstrument), other.Home, env, draw.inChild);
        for (const auto& action : draw.during) action(first);
        onTheLine.push_back(Seen("the first run", first, RunDeadlineMs(kDrawLimit)));
        std::printf("  first run, status %d: %s\n", onTheLine.back().status, ReadEndLine(first.Err).outcome.c_str());
        ExpectRunKeptItsWord(onTheLine.back(), station, memory);
        if (second) {
            onTheLine.push_back(Seen("the run started with it", *second, RunDeadlineMs(kDrawLimit)));
            ExpectRunKeptItsWord(onTheLine.back(), station, memory);
        }
        all = onTheLine;
        if (beside) {
            all.push_back(Seen("the other instrument's run", *beside, RunDeadlineMs(kDrawLimit)));
            std::printf("  other instrument's run, status %d: %s\n", all.back().status,
                        ReadEndLine(all.back().log).outcome.c_str());
            ExpectRunKeptItsWord(all.back(), other, otherMemory);
        }
    }
    for (const auto& check : draw.afterRuns) check(onTheLine);
    ExpectOnlyTheirOwnFilesWritten(before, stations, all, memories);
    ExpectNoLockLeft(instrument, lockBefore);

    // The faults are over: the next optimized run of each instrument takes the line and completes what is
    // kept.
    instrument.Stop();
    ASSERT_TRUE(instrument.Start({}));
    before = Snapshot(stations);
    all.clear();
    for (const bool ofTheOther : {false, true}) {
        if (ofTheOther && draw.otherRecords == 0) break;
        const Station& s = ofTheOther ? other : station;
        const Instrument& i = ofTheOther ? otherInstrument : instrument;
        CronRun next(RunArgs(s, i), s.Home, {Limit(kDrawLimit)});
        all.push_back(Seen(ofTheOther ? "the other instrument's next run" : "the run after the faults", next,
                           RunDeadlineMs(kDrawLimit)));
        EXPECT_EQ(all.back().status, kUnattendedDone) << Tail(next.Err);
        ExpectRunKeptItsWord(all.back(), s, ofTheOther ? otherMemory : memory);
        EXPECT_EQ(next.Err.find("in use"), std::string::npos) << "the line was not released\n" << Tail(next.Err);
        ExpectNoLockLeft(i);
    }
    ExpectOnlyTheirOwnFilesWritten(before, stations, all, memories);
    ASSERT_EQ(Missing(memory, station), 0) << "records lost after two runs";
    if (draw.otherRecords > 0) {
        ASSERT_EQ(Missing(otherMemory, other), 0) << "the other instrument's records lost";
    }
}

// ZELT_FAULT_DRAWS draws (a few by default), from the seed ZELT_FAULT_SEED or one of the clock.
int EnvNumber(const char* name, long long fallback)
{
    const char* text = std::getenv(name);
    return text && *text ? int(std::strtoll(text, nullptr, 10)) : int(fallback);
}

}  // namespace

TEST_F(CronFaults, NoRecordLostAndEveryRunEndsWhateverTheLinkAndTheInstrumentDo)
{
    const int draws = EnvNumber("ZELT_FAULT_DRAWS", 3);
    const auto seed = static_cast<uint32_t>(EnvNumber("ZELT_FAULT_SEED", std::time(nullptr) & 0x7fffffff));
    std::printf("fault draws: %d, ZELT_FAULT_SEED=%u\n", draws, seed);
    Rng rng(seed);
    for (int i = 0; i < draws && !HasFatalFailure(); ++i) {
        SCOPED_TRACE("draw " + std::to_string(i + 1) + " of seed ZELT_FAULT_SEED=" + std::to_string(seed));
        RunDraw(rng, home.Root() / ("draw" + std::to_string(i + 1)));
    }
}
