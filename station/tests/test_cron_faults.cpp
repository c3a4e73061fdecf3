// Scheduled runs of the station program (cron's environment) against the simulator's link and instrument
// faults. The rules every run keeps, whatever the link or the instrument does:
// - no record lost: every record the instrument holds is in a kept data file after at most two optimized
//   runs, and no file a run did not write is changed;
// - a run ends with 0 only when what it kept is the whole memory down to the first record already kept,
//   and its End line says what it kept and where;
// - every run ends by itself within its bound and releases the line: the next run takes it.
// A link that is cut and comes back is a new session: the download it cut is incomplete.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <random>
#include <sstream>

#include "station/UnattendedRun.h"
#include "station/link/tests/LinkTestSupport.h"
#include "station/tests/CronFaultRun.h"
#include "tools/simulator/SimProcess.h"

using namespace cronfault;

namespace {

// A user's station: its home, the folder its downloads are recorded in, its settings file.
struct Station {
    explicit Station(const fs::path& root) : Home(root / "home"), Rec(root / "rec"), Ini(root / "zelt.ini")
    {
        fs::create_directories(Rec);
        Settings("");
    }
    // Optimized downloads recorded in Rec, reconnection on; the clock left alone (the runs are short).
    void Settings(const std::string& extra) const
    {
        ScopedTestHome::Write(Ini, "[General]\r\nAutoRecord=1\r\nAutoRecordPath=" + Rec.string() +
                                       "/\r\nAutoReconnect=1\r\nOptimizeTransmission=1\r\n"
                                       "SmartSetTime=0\r\nHardSetTime=0\r\n" + extra);
    }
    // Every record in the data files kept so far, where the settings say or in the per-user folder.
    Records Kept() const
    {
        Records all;
        for (const fs::path& folder : {Rec, Home / ".local" / "share" / "zelt"}) {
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

// One draw: the instrument's memory and faults, and what happens around the first run.
struct Draw {
    bool tcp = false;
    int records = 12;
    std::vector<std::string> simFaults;
    bool secondRunAtOnce = false;   // a second run of the same user on the same line, started with it
    std::vector<std::string> runEnv;  // added to the first runs' environment
    // Called before the first run, the instrument started (a file put in the way, a lock taken, settings).
    std::vector<std::function<void(const Station&, const Instrument&)>> prepare;
    // Done to the first run while it runs (a signal at a moment of its log).
    std::vector<std::function<void(CronRun&)>> during;
    // Done in the first runs' processes before the program starts (a limit set).
    std::function<void()> inChild;
    std::vector<std::string> names;  // the faults drawn, for the failure message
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
        {"ascii files", 0.3, [](Rng&, Draw& d) {
             d.prepare.push_back([](const Station& s, const Instrument&) {
                 s.Settings("CreateASCIIFiles=1\r\nASCIIPeriod=0\r\n");
             });
         }},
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

constexpr int kDrawLimit = 15;  // the unattended bound of every run of a draw

// One run's promises, judged from its status, its log and the files: it ended by itself with a status of
// the table and one End line that says it; what it says it kept is there; 0 only with every record.
void ExpectRunKeptItsWord(const std::string& which, int status, const std::string& log, const Station& station,
                          const Records& memory)
{
    SCOPED_TRACE(which);
    ASSERT_NE(status, -1) << "the run did not end by itself within its bound\n" << Tail(log);
    EXPECT_TRUE(status == kUnattendedDone || status == kUnattendedFailed || status == kUnattendedIncomplete ||
                status == kUnattendedKeptWithErrors)
        << status << "\n" << Tail(log);
    const EndLine end = ReadEndLine(log);
    ASSERT_EQ(end.lines, 1) << Tail(log);
    EXPECT_EQ(end.status, status) << Tail(log);
    if (!end.file.empty()) EXPECT_EQ(int(RecordsOf(end.file).size()), end.records) << Tail(log);
    if (status == kUnattendedIncomplete) EXPECT_FALSE(end.file.empty()) << Tail(log);
    if (status == kUnattendedDone) {
        if (memory.empty()) EXPECT_NE(end.outcome.find("the instrument's memory is empty"), std::string::npos) << Tail(log);
        else EXPECT_FALSE(end.file.empty()) << "a whole download kept nowhere\n" << Tail(log);
        // Optimized: the memory down to a record an earlier run kept; that run kept the rest.
        EXPECT_EQ(Missing(memory, station), 0) << "records of the memory in no kept file\n" << Tail(log);
    }
}

// Files that were there before the runs are as they were; every new one is a data file a run named, or
// one of its ASCII files (named after it).
void ExpectOnlyTheirOwnFilesWritten(const std::map<fs::path, std::string>& before, const Station& station,
                                    const std::vector<std::string>& logs)
{
    const auto after = Snapshot(station.Rec);
    for (const auto& [path, bytes] : before) {
        const auto it = after.find(path);
        ASSERT_NE(it, after.end()) << path << " was removed";
        EXPECT_EQ(it->second, bytes) << path << " was changed";
    }
    std::set<fs::path> named;
    for (const std::string& log : logs)
        if (const std::string file = ReadEndLine(log).file; !file.empty()) named.insert(fs::path(file).replace_extension());
    for (const auto& [path, bytes] : after)
        if (!before.count(path))
            EXPECT_TRUE(named.count(fs::path(path).replace_extension())) << path << " was written by no run that says so";
}

void RunDraw(Rng& rng, const fs::path& root)
{
    const Draw draw = MakeDraw(rng);
    std::printf("%s\n", Describe(draw).c_str());
    SCOPED_TRACE(Describe(draw));
    Station station(root);
    ScopedTestHome::Write(station.Rec / "foreign.Q5", "a file of somebody else");
    Instrument instrument(root, draw.tcp, draw.records, ImageTime());
    const Records memory = instrument.Memory();
    ASSERT_EQ(int(memory.size()), draw.records);
    std::vector<std::string> faults = draw.simFaults;
    faults.insert(faults.end(), {"--seed", std::to_string(rng())});
    ASSERT_TRUE(instrument.Start(faults));
    for (const auto& prepare : draw.prepare) prepare(station, instrument);

    // The runs under the faults.
    auto before = Snapshot(station.Rec);
    std::vector<std::string> env = draw.runEnv;
    env.push_back(Limit(kDrawLimit));
    std::vector<std::string> logs;
    {
        CronRun first(RunArgs(station, instrument), station.Home, env, draw.inChild);
        std::unique_ptr<CronRun> second;
        if (draw.secondRunAtOnce)
            second = std::make_unique<CronRun>(RunArgs(station, instrument), station.Home, env, draw.inChild);
        for (const auto& action : draw.during) action(first);
        const int status = first.Wait(RunDeadlineMs(kDrawLimit));
        std::printf("  first run, status %d: %s\n", status, ReadEndLine(first.Err).outcome.c_str());
        ExpectRunKeptItsWord("the first run", status, first.Err, station, memory);
        logs.push_back(first.Err);
        if (second) {
            const int secondStatus = second->Wait(RunDeadlineMs(kDrawLimit));
            ExpectRunKeptItsWord("the run started with it", secondStatus, second->Err, station, memory);
            logs.push_back(second->Err);
        }
    }
    ExpectOnlyTheirOwnFilesWritten(before, station, logs);

    // The faults are over: the next optimized run takes the line and completes what is kept.
    instrument.Stop();
    ASSERT_TRUE(instrument.Start({}));
    before = Snapshot(station.Rec);
    CronRun next(RunArgs(station, instrument), station.Home, {Limit(kDrawLimit)});
    const int status = next.Wait(RunDeadlineMs(kDrawLimit));
    EXPECT_EQ(status, kUnattendedDone) << Tail(next.Err);
    ExpectRunKeptItsWord("the run after the faults", status, next.Err, station, memory);
    EXPECT_EQ(next.Err.find("in use"), std::string::npos) << "the line was not released\n" << Tail(next.Err);
    ExpectOnlyTheirOwnFilesWritten(before, station, {next.Err});
    ASSERT_EQ(Missing(memory, station), 0) << "records lost after two runs";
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
