/*
 * Exercises script lists and scripts in four areas. It loads and saves the list file as CRLF
 * sections named General, Scr<n> and Scr<n>Cmd<m>. It builds send frames with XOR checksums and
 * percent codes, and judges received replies. It also runs scripts through a serial medium against
 * a far end on a pty, with the task timer ticked by hand. ScriptRig holds the medium, host and
 * task list that each run test shares, and TransactionLines reads back the transaction file so
 * each logged step can be checked. The settings tests point XDG_DATA_HOME at fresh folders so the
 * user's own list stays apart from the parameter folder's default.
 */
#include "common/IniFile.h"
#include "common/Zelt.h"
#include "station/link/MediaSerial.h"
#include "station/link/Scripts.h"
#include "station/link/tests/LinkTestSupport.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace linktest;
namespace fs = std::filesystem;

namespace {

// A file that cannot be opened leaves nothing to copy, so the result is an empty string.
std::string ReadAll(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Binary mode writes the "\r\n" line ends byte for byte, and any earlier content is replaced.
void WriteAll(const std::string& path, const std::string& text)
{
    std::ofstream f(path, std::ios::binary);
    f << text;
}

// The script takes the unique_ptr, so the returned pointer stays valid only while the script still
// holds the command.
TScriptSendCommand* AddSend(TScript& s, const std::string& cmd, bool stxEtb = true, bool checksum = true)
{
    auto c = std::make_unique<TScriptSendCommand>();
    c->Cmd = cmd;
    c->IsSTXETB = stxEtb;
    c->IsCheckSum = checksum;
    auto* p = c.get();
    s.AddCommand(std::move(c));
    return p;
}

// The default of 10 matches the TimeOut that a receive section without that key loads with.
TScriptGetCommand* AddReceive(TScript& s, int timeOut = 10)
{
    auto c = std::make_unique<TScriptGetCommand>();
    c->TimeOut = timeOut;
    auto* p = c.get();
    s.AddCommand(std::move(c));
    return p;
}

// Lines of a transaction file without their time prefix.
std::vector<std::string> TransactionLines(const std::string& path)
{
    std::vector<std::string> lines;
    std::stringstream in(ReadAll(path));
    std::string line;
    while (std::getline(in, line)) {
        // getline leaves the '\r' of a CRLF line, so it is removed first. A line is then treated
        // as timestamped only when it is longer than 20 characters with '/' at index 2 and ',' at
        // index 10, as in "dd/mm/yyyy,hh:nn:ss.z,Reply: OK", which becomes "Reply: OK". Untimed
        // lines such as "Error unknown SubCommand : NOPE12" pass unchanged.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // "dd/mm/yyyy,hh:nn:ss.z," prefix
        if (line.size() > 20 && line[2] == '/' && line[10] == ',') line = line.substr(line.find(',', 11) + 1);
        lines.push_back(line);
    }
    return lines;
}

// A user data folder of its own for the next program start: where the user's script list is saved.
std::string FreshUserScriptList()
{
    // setenv changes the process environment, so every later TZELT start saves its user list under
    // this folder until another call replaces it.
    const std::string data = TempDir();
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    return data + "/zelt/Scripts.lst";
}

}  // namespace

// Loading a missing file leaves an empty list, and saving that empty list reports success without
// creating a file. Once a script is added, destroying the list writes the file, and a new load
// restores each field plus defaults such as ETXETBTrame.
TEST(ScriptFiles, MissingFileEmptyListAndRoundTrip)
{
    EnsureApp();
    const std::string file = TempDir() + "/Scripts.lst";
    {
        TScriptsList list;
        // The failed load still records the path, which is where the save at destruction later
        // writes.
        list.LoadFromFile(file);
        EXPECT_EQ(list.Count(), 0);
        EXPECT_TRUE(list.SaveToFile());
        EXPECT_FALSE(fs::exists(file));

        TScript* s = list.Add(std::make_unique<TScript>());
        s->Name = "Clock check";
        s->ScriptActivation = TScript::Once;
        s->SaveTransaction = true;
        s->SaveTransactionFile = "clock.txt";
        AddSend(*s, "HT", true, false);
        TScriptGetCommand* r = AddReceive(*s, 25);
        r->WaitEndOfTimeout = true;
        r->AnalyseChecksum = false;
        AddSend(*s, "", false, true);
    }  // saved at destruction
    // The list changed after loading, so its destruction wrote the file.
    ASSERT_TRUE(fs::exists(file));
    TScriptsList again;
    again.LoadFromFile(file);
    ASSERT_EQ(again.Count(), 1);
    TScript* s = again.Item(0);
    EXPECT_EQ(s->Name, "Clock check");
    EXPECT_EQ(s->ScriptActivation, TScript::Once);
    EXPECT_TRUE(s->SaveTransaction);
    EXPECT_EQ(s->SaveTransactionFile, "clock.txt");
    ASSERT_EQ(s->Count(), 3);
    auto* send = dynamic_cast<TScriptSendCommand*>(s->Item(0));
    ASSERT_NE(send, nullptr);
    EXPECT_EQ(send->Cmd, "HT");
    EXPECT_FALSE(send->IsCheckSum);
    // Loading links each command back to the script that holds it.
    EXPECT_EQ(send->Owner, s);
    auto* get = dynamic_cast<TScriptGetCommand*>(s->Item(1));
    ASSERT_NE(get, nullptr);
    EXPECT_EQ(get->TimeOut, 25);
    EXPECT_TRUE(get->WaitEndOfTimeout);
    EXPECT_FALSE(get->AnalyseChecksum);
    EXPECT_TRUE(get->ETXETBTrame);
    EXPECT_EQ(get->GetDescription(), "Reception");
    EXPECT_EQ(s->Item(2)->GetDescription(), "Send <empty>");
    const std::string text = ReadAll(file);
    // The raw text is checked for CRLF line ends and section layout, and a receive is stored as
    // TypeCmd=2.
    EXPECT_NE(text.find("[General]\r\nCount=1\r\n"), std::string::npos);
    EXPECT_NE(text.find("[Scr0Cmd1]\r\nTypeCmd=2\r\nTimeOut=25\r\n"), std::string::npos);
}

// The script declares four commands, but the TypeCmd=3 one is dropped. Keys missing from the file
// take defaults: "ScriptResult.txt", SaveTransaction off, TimeOut 10, and checksum and STX/ETB on.
TEST(ScriptFiles, UnknownCommandKindsAreSkippedAndDefaultsApply)
{
    EnsureApp();
    const std::string file = TempDir() + "/Scripts.lst";
    WriteAll(file,
             "[General]\r\nCount=1\r\n[Scr0]\r\nCount=4\r\nName=Mixed\r\n"
             "[Scr0Cmd0]\r\nTypeCmd=1\r\nCmd=A\r\n[Scr0Cmd1]\r\nTypeCmd=3\r\nCmd=Z\r\n"
             "[Scr0Cmd2]\r\nTypeCmd=2\r\n[Scr0Cmd3]\r\nTypeCmd=1\r\n");
    TScriptsList list;
    list.LoadFromFile(file);
    ASSERT_EQ(list.Count(), 1);
    TScript* s = list.Item(0);
    EXPECT_EQ(s->SaveTransactionFile, "ScriptResult.txt");
    EXPECT_FALSE(s->SaveTransaction);
    // Skipping Scr0Cmd1 shifts the later commands down, so the file's Scr0Cmd2 becomes Item(1).
    ASSERT_EQ(s->Count(), 3);
    EXPECT_EQ(s->Item(0)->GetDescription(), "Send A");
    EXPECT_EQ(s->Item(1)->TypeCmd, 2);
    EXPECT_EQ(dynamic_cast<TScriptGetCommand*>(s->Item(1))->TimeOut, 10);
    EXPECT_EQ(s->Item(2)->GetDescription(), "Send <empty>");
    auto* send = dynamic_cast<TScriptSendCommand*>(s->Item(2));
    EXPECT_TRUE(send->IsCheckSum);
    EXPECT_TRUE(send->IsSTXETB);
}

TEST(ScriptFiles, DamagedCountsAreBounded)
{
    EnsureApp();
    const std::string file = TempDir() + "/Scripts.lst";
    // Both counts are at the int maximum. The loader must stop at the sections that exist instead
    // of looping or allocating that many times.
    WriteAll(file,
             "[General]\r\nCount=2147483647\r\n[Scr0]\r\nCount=2147483647\r\nName=Huge\r\n"
             "[Scr0Cmd0]\r\nTypeCmd=1\r\nCmd=A\r\n");
    QElapsedTimer timer;
    timer.start();
    TScriptsList list;
    list.LoadFromFile(file);
    EXPECT_LT(timer.elapsed(), 60000);  // not two thousand million empty scripts
    // No more scripts than the file has sections.
    ASSERT_GE(list.Count(), 1);
    ASSERT_LE(list.Count(), 3);
    EXPECT_EQ(list.Item(0)->Name, "Huge");
    ASSERT_EQ(list.Item(0)->Count(), 1);
    EXPECT_EQ(list.Item(0)->Item(0)->GetDescription(), "Send A");
    // With FileName empty, saving returns false (as shown further down), so destruction leaves the
    // damaged file as written.
    list.FileName.clear();
}

// A plain load then destruction keeps the file untouched, comment line included. A change rewrites
// the file, and emptying the list deletes it.
TEST(ScriptFiles, WrittenOnlyWhenChangedAndNeverLostUnread)
{
    EnsureApp();
    const std::string dir = TempDir();
    const std::string file = dir + "/Scripts.lst";
    WriteAll(file, "; kept unless the list changes\r\n[General]\r\nCount=1\r\n[Scr0]\r\nCount=0\r\nName=One\r\n");
    {
        TScriptsList list;
        list.LoadFromFile(file);
        ASSERT_EQ(list.Count(), 1);
    }
    EXPECT_NE(ReadAll(file).find("; kept"), std::string::npos);  // unchanged: not rewritten
    {
        TScriptsList list;
        list.LoadFromFile(file);
        list.Item(0)->Name = "Renamed";
        EXPECT_TRUE(list.SaveToFile());
        EXPECT_NE(ReadAll(file).find("Name=Renamed"), std::string::npos);
        list.Delete(0);
    }
    EXPECT_FALSE(fs::exists(file));  // emptied list: file deleted
    // Any leftover entry in the folder, such as a temporary file from saving, fails the test.
    for (const auto& e : fs::directory_iterator(dir)) ADD_FAILURE() << "left behind: " << e.path();

    // A list that was never loaded does not touch the file.
    WriteAll(file, "[General]\r\nCount=1\r\n");
    {
        // A list that was never loaded refuses to save, even after FileName is set by hand.
        TScriptsList list;
        EXPECT_FALSE(list.SaveToFile());
        list.FileName = file;
        EXPECT_FALSE(list.SaveToFile());
    }
    EXPECT_EQ(ReadAll(file), "[General]\r\nCount=1\r\n");

    // A file that cannot be read is neither deleted nor overwritten.
    const std::string unreadable = dir + "/Unreadable.lst";
    // A directory at the path makes the load fail. The list then refuses to save, even after a
    // change, and the directory survives.
    fs::create_directory(unreadable);
    {
        TScriptsList list;
        list.LoadFromFile(unreadable);
        list.Add(std::make_unique<TScript>())->Name = "new";
        EXPECT_FALSE(list.SaveToFile());
    }
    EXPECT_TRUE(fs::is_directory(unreadable));
}

TEST(ScriptSend, FramesChecksumsAndPercentCodes)
{
    TScript s;
    TScriptSendCommand* c = AddSend(s, "AB");
    std::string frame, text, unknown;
    bool expanded = false;
    // The last argument is the text put in for %DATEPC. The checksum is the XOR of STX to ETB in
    // two hex digits: 0x02^0x41^0x42^0x17 = 0x16, giving "16".
    ASSERT_TRUE(c->BuildFrame(frame, text, expanded, unknown, "170305143000"));
    EXPECT_EQ(frame, std::string("\x02" "AB\x17" "16"));
    EXPECT_FALSE(expanded);

    c->Cmd = "T%DATEPC!";
    c->IsSTXETB = false;
    c->IsCheckSum = false;
    // expanded reports that a percent code was replaced. Here the "!" after the code is kept.
    ASSERT_TRUE(c->BuildFrame(frame, text, expanded, unknown, "170305143000"));
    EXPECT_EQ(frame, "T170305143000!");
    EXPECT_TRUE(expanded);

    // Unknown or cut-short codes: dropped with the transaction file off, refused with it on.
    c->Cmd = "A%XXXXXXB%DATE";
    // As these cases show, the six characters after '%' form the code. "XXXXXX" is dropped and "B"
    // kept, while "%DATE", cut short by the end of the text, goes too.
    ASSERT_TRUE(c->BuildFrame(frame, text, expanded, unknown, "x"));
    EXPECT_EQ(frame, "AB");
    c->Cmd = "%datepc";
    ASSERT_TRUE(c->BuildFrame(frame, text, expanded, unknown, "x"));
    EXPECT_EQ(frame, "");  // the code is case-sensitive
    // With the transaction file on, an unknown code makes BuildFrame fail and reports the code's
    // text in unknown. A lone '%' reports an empty code.
    s.SaveTransaction = true;
    c->Cmd = "A%DAT";
    EXPECT_FALSE(c->BuildFrame(frame, text, expanded, unknown, "x"));
    EXPECT_EQ(unknown, "DAT");
    c->Cmd = "A%";
    EXPECT_FALSE(c->BuildFrame(frame, text, expanded, unknown, "x"));
    EXPECT_EQ(unknown, "");
}

TEST(ScriptReceive, FrameChecksumAndTimeOutJudgement)
{
    TScriptGetCommand r;
    // Execute clears the buffer, as the zero ReplyLength after the second call shows. Data then
    // arrives in pieces, and the reply stays waiting until ETB and both checksum characters are
    // in.
    r.Execute();
    EXPECT_EQ(r.AddData("\x02O", 2), TScriptGetCommand::ReplyWaiting);
    EXPECT_EQ(r.AddData("K\x17", 2), TScriptGetCommand::ReplyWaiting);  // no checksum yet
    EXPECT_EQ(r.AddData("1", 1), TScriptGetCommand::ReplyWaiting);     // only one of two characters
    // 02 ^ 'O' ^ 'K' ^ 17 = 0x11
    EXPECT_EQ(r.AddData("1", 1), TScriptGetCommand::ReplyOk);
    EXPECT_EQ(r.Reply, "OK");
    // Once judged OK, further empty data keeps the result OK.
    EXPECT_EQ(r.AddData(nullptr, 0), TScriptGetCommand::ReplyOk);

    r.Execute();
    EXPECT_EQ(r.ReplyLength(), 0);
    // Junk before STX is skipped and the body still lands in Reply. The checksum "12" differs from
    // the computed 0x11, so the reply is bad.
    EXPECT_EQ(r.AddData("junk\x02OK\x17" "12", 10), TScriptGetCommand::ReplyBad);
    EXPECT_EQ(r.Reply, "OK");
    r.Execute();
    r.AnalyseChecksum = false;
    // Without checksum analysis, ETB alone completes the frame.
    EXPECT_EQ(r.AddData("\x02OK\x17", 4), TScriptGetCommand::ReplyOk);
    EXPECT_EQ(r.Reply, std::string("\x02OK\x17"));  // without checksum analysis: the whole buffer
    r.Execute();
    r.ETXETBTrame = false;
    // With ETXETBTrame off, any data counts as a complete reply.
    EXPECT_EQ(r.AddData("any", 3), TScriptGetCommand::ReplyOk);
    EXPECT_EQ(r.Reply, "any");

    TScriptGetCommand w;
    w.WaitEndOfTimeout = true;
    w.Execute();
    // With WaitEndOfTimeout, even a valid frame keeps waiting. Analyse judges it only once
    // TimedOut is set.
    EXPECT_EQ(w.AddData("\x02OK\x17" "11", 6), TScriptGetCommand::ReplyWaiting);
    w.TimedOut = true;
    EXPECT_EQ(w.Analyse(), TScriptGetCommand::ReplyOk);
}

namespace {

// A script run against a far end on a pty, through a serial medium, with a task timer driven by hand.
struct ScriptRig {
    Pty Far;
    RecordingHost Host;
    TMediaCOM Media;
    TComTaskList Tasks{Host};
    std::string Transactions = TempDir() + "/result.txt";

    // OnData passes bytes from the pty to the host's receive handler, which is how the current
    // receive task sees the far end's reply. Open failing throws LastError, so the test stops
    // before anything uses a closed medium.
    ScriptRig()
    {
        Host.Media = &Media;
        Media.OnData = [this](TMedia*, const char* d, int n) { Host.CallReceiveHandler(&Host, d, n); };
        Media.SetName(Far.SlaveName);
        Media.SetMode("9600 8N1");
        if (!Media.Open()) throw std::runtime_error(Media.LastError);
        Tasks.StartNext();
    }
    // Transaction logging goes to the rig's own file, which the tests read back to check each
    // step.
    void Prepare(TScript& s)
    {
        s.Name = "probe";
        s.SaveTransaction = true;
        s.SaveTransactionFile = Transactions;
    }
};

}  // namespace

TEST(ScriptRun, SendReceiveAgainstAFarEnd)
{
    ScriptRig rig;
    TScript s;
    rig.Prepare(s);
    AddSend(s, "ID");
    AddReceive(s, 20);
    AddSend(s, "GO%DATEPC", false, false);
    s.Start(rig.Host, rig.Tasks);
    EXPECT_TRUE(rig.Host.Logged("Starting task probe"));
    // STX, "ID", ETB and the checksum 0x02^0x49^0x44^0x17 = 0x18 make six bytes.
    EXPECT_EQ(rig.Far.ReadBytes(6), std::string("\x02" "ID\x17") + "18");
    EXPECT_EQ(rig.Tasks.Current->TimeOut, 20);
    rig.Far.Write("\x02Q5-");
    LetTimePass(50);
    // Only part of a frame has come, so the receive task is still current.
    EXPECT_NE(rig.Tasks.Current, nullptr);
    rig.Far.Write("42\x17");
    rig.Far.Write("5A");  // 02^'Q'^'5'^'-'^'4'^'2'^17
    // The 14 bytes are "GO" plus the twelve characters put in for %DATEPC, sent as soon as the
    // reply is judged OK.
    const std::string tail = rig.Far.ReadBytes(14);
    EXPECT_EQ(tail.substr(0, 2), "GO");
    EXPECT_EQ(tail.size(), 14u);
    EXPECT_TRUE(WaitUntil([&] { return rig.Tasks.Current == nullptr; }));
    EXPECT_TRUE(rig.Host.Logged("Replied OK"));
    EXPECT_TRUE(rig.Host.Logged("Ending task probe"));
    const std::vector<std::string> lines = TransactionLines(rig.Transactions);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "Send command: Send ID");
    EXPECT_EQ(lines[1], "Send command: Reception");
    EXPECT_EQ(lines[2], "Reply: Q5-42");
    EXPECT_EQ(lines[3], "Reply analysed: OK");
    EXPECT_EQ(lines[4], "Send command: Send GO%DATEPC");
    // The date text differs each run, so only "Send real command: GO", 21 characters, is compared.
    EXPECT_EQ(lines[5].substr(0, 21), "Send real command: GO");
}

TEST(ScriptRun, TimeOutsDoNotStopTheScript)
{
    ScriptRig rig;
    TScript s;
    rig.Prepare(s);
    AddReceive(s, 3);
    AddReceive(s, 0);  // no time-out given: one tick
    AddSend(s, "END", false, false);
    s.Start(rig.Host, rig.Tasks);
    // The wrong checksum leaves the first receive waiting. Its three ticks then time it out, and
    // the script goes on.
    rig.Far.Write("\x02" "BAD\x17" "00");  // wrong checksum: keeps waiting
    LetTimePass(50);
    rig.Tasks.Tick();
    rig.Tasks.Tick();
    // After two ticks nothing is sent, because the first receive is still waiting.
    EXPECT_EQ(rig.Host.Sent, "");
    rig.Tasks.Tick();  // 0.3 s
    EXPECT_EQ(rig.Tasks.Current->TimeOut, 1);
    rig.Tasks.Tick();
    // The fourth tick ends the one-tick receive. "END" then goes out at once and the script ends,
    // leaving no current task.
    EXPECT_EQ(rig.Host.Sent, "END");
    EXPECT_EQ(rig.Tasks.Current, nullptr);
    const auto lines = TransactionLines(rig.Transactions);
    ASSERT_GE(lines.size(), 7u);
    EXPECT_EQ(lines[1], "Reply: BAD");
    EXPECT_EQ(lines[2], "Reply analysed: TimeOut");
    EXPECT_EQ(lines[4], "Reply:");  // log lines are trimmed
    EXPECT_EQ(lines[5], "Reply analysed: TimeOut");
}

TEST(ScriptRun, TimeOutWithHalfAChecksumWritesWhatCame)
{
    ScriptRig rig;
    TScript s;
    rig.Prepare(s);
    AddReceive(s, 2);
    s.Start(rig.Host, rig.Tasks);
    rig.Far.Write("\x02" "OK\x17" "5");  // one of the two checksum characters
    LetTimePass(50);
    rig.Tasks.Tick();
    rig.Tasks.Tick();
    EXPECT_EQ(rig.Tasks.Current, nullptr);
    const auto lines = TransactionLines(rig.Transactions);
    ASSERT_EQ(lines.size(), 3u);
    // On time-out, the bytes received are logged raw, STX, ETB and the lone checksum character
    // included.
    EXPECT_EQ(lines[1], "Reply: \x02OK\x17" "5");
    EXPECT_EQ(lines[2], "Reply analysed: TimeOut");
}

TEST(ScriptRun, WaitEndOfTimeoutJudgesOnceAtTheEnd)
{
    ScriptRig rig;
    TScript s;
    rig.Prepare(s);
    AddReceive(s, 10)->WaitEndOfTimeout = true;
    AddSend(s, "NEXT", false, false);
    AddReceive(s, 50);
    s.Start(rig.Host, rig.Tasks);
    rig.Far.Write("\x02OK\x17" "11");
    LetTimePass(50);
    // The valid frame arrived early, but the receive is judged only at the tenth tick. After that
    // "NEXT" goes out once and the 50-tick receive becomes current.
    for (int i = 0; i < 9; ++i) rig.Tasks.Tick();
    EXPECT_EQ(rig.Host.Sent, "");
    rig.Tasks.Tick();
    EXPECT_EQ(rig.Host.Sent, "NEXT");
    EXPECT_TRUE(rig.Host.Logged("Replied OK after timeout"));
    EXPECT_EQ(rig.Host.CountLogged("Send NEXT"), 1);
    const auto lines = TransactionLines(rig.Transactions);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[1], "Force waiting timeout");
    EXPECT_EQ(lines[2], "Reply: OK");
    EXPECT_EQ(lines[3], "Reply analysed: OK");
    EXPECT_EQ(rig.Tasks.Current->TimeOut, 50);
}

TEST(ScriptRun, UnknownCodeSkipsOneSendAndScriptsWithoutReceiveRunAtOnce)
{
    ScriptRig rig;
    TScript s;
    rig.Prepare(s);
    AddSend(s, "A%NOPE12", false, false);
    AddSend(s, "B", false, false);
    s.Start(rig.Host, rig.Tasks);
    // With no receive, the whole script runs inside Start. The send with the unknown code is
    // skipped with an error logged, and "B" still goes out.
    EXPECT_EQ(rig.Tasks.Current, nullptr);
    EXPECT_EQ(rig.Host.Sent, "B");
    const auto lines = TransactionLines(rig.Transactions);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1], "Error unknown SubCommand : NOPE12");
    const std::string raw = ReadAll(rig.Transactions);
    // The error line carries no time prefix, so it sits directly between CRLFs.
    EXPECT_NE(raw.find("\r\nError unknown SubCommand : NOPE12\r\n"), std::string::npos);  // no time prefix
}

TEST(ScriptRun, StartScriptsHonoursActivation)
{
    EnsureApp();
    RecordingHost host;
    TComTaskList tasks(host);
    TScriptsList list;
    const char* names[] = {"active", "once", "off"};
    for (int i = 0; i < 3; ++i) {
        TScript* s = list.Add(std::make_unique<TScript>());
        s->Name = names[i];
        // Activation values 0, 1 and 2 are given to "active", "once" and "off". Only the first two
        // start, and the Once script is set to Inactive when it starts.
        s->ScriptActivation = i;
        AddReceive(*s, 5);
    }
    EXPECT_EQ(list.StartScripts(host, tasks), 2);
    EXPECT_EQ(list.Item(1)->ScriptActivation, TScript::Inactive);
    EXPECT_EQ(tasks.Count(), 2);
    EXPECT_EQ(tasks.Current->Name, "active");
    // A script deleted while its task is current ends that task.
    list.Delete(0);
    EXPECT_EQ(tasks.Current->Name, "once");
    EXPECT_EQ(list.StartScripts(host, tasks), 0);  // both left are inactive now
}

TEST(ScriptRun, RelativeTransactionFileGoesToTheUserDataFolder)
{
    EnsureApp();
    const std::string data = TempDir();
    const std::string previous = getenv("XDG_DATA_HOME");
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    TScript s;
    s.SaveTransaction = true;
    // A relative file name resolves under XDG_DATA_HOME in the "zelt" folder.
    EXPECT_EQ(s.TransactionPath(), data + "/zelt/ScriptResult.txt");
    // With false, the line is written with no time prefix, ending in CRLF.
    s.Transaction("line", false);
    EXPECT_EQ(ReadAll(data + "/zelt/ScriptResult.txt"), "line\r\n");
    setenv("XDG_DATA_HOME", previous.c_str(), 1);
}

TEST(ScriptFiles, SettingsObjectLoadsAndSavesTheProgramList)
{
    EnsureApp();
    const std::string dir = TempDir();
    const std::string par = dir + "/par";
    fs::create_directories(par);
    WriteAll(dir + "/zelt.ini", "[General]\r\nPARDirectory=" + par + "/\r\n");
    const std::string shared = "[General]\r\nCount=1\r\n[Scr0]\r\nName=Boot\r\nScriptActivation=1\r\n";
    WriteAll(par + "/Scripts.lst", shared);
    const std::string own = FreshUserScriptList();
    RegisterScriptsListHooks();
    {
        // The ini's PARDirectory names the folder of the shared list. While no user list exists, a
        // start loads the shared one, and ScriptsList is null again after TZELT is destroyed.
        TZELT zelt(std::vector<std::string>{"zelt", "-CONFIG=" + dir + "/zelt.ini"});
        ASSERT_NE(ScriptsList(), nullptr);
        ASSERT_EQ(ScriptsList()->Count(), 1);
        EXPECT_EQ(ScriptsList()->Item(0)->Name, "Boot");
        // Setting Inactive here mirrors what StartScripts does to a started Once script.
        ScriptsList()->Item(0)->ScriptActivation = TScript::Inactive;  // as a started Once script
    }
    EXPECT_EQ(ScriptsList(), nullptr);
    // The parameter folder's list is every user's default: the change is the user's own.
    EXPECT_EQ(ReadAll(par + "/Scripts.lst"), shared);
    EXPECT_NE(ReadAll(own).find("ScriptActivation=2"), std::string::npos);
    {
        // The second start reads the user's saved list, so the Inactive value comes back.
        TZELT zelt(std::vector<std::string>{"zelt", "-CONFIG=" + dir + "/zelt.ini"});
        ASSERT_EQ(ScriptsList()->Count(), 1);
        EXPECT_EQ(ScriptsList()->Item(0)->ScriptActivation, TScript::Inactive);
        // Emptied, the user's list stays an empty one: the default does not come back.
        ScriptsList()->Delete(0);
    }
    {
        TZELT zelt(std::vector<std::string>{"zelt", "-CONFIG=" + dir + "/zelt.ini"});
        EXPECT_EQ(ScriptsList()->Count(), 0);
    }
    EXPECT_EQ(ReadAll(par + "/Scripts.lst"), shared);
    // Clearing the hooks keeps later TZELT starts from loading or saving a list.
    TZELT::SetScriptsListHooks(nullptr, nullptr);
}

TEST(ScriptFiles, CountsAreBoundedByTheFileAndLargeListsLoadAndSaveQuickly)
{
    EnsureApp();
    const std::string dir = TempDir();
    const std::string par = dir + "/par";
    fs::create_directories(par);
    WriteAll(dir + "/zelt.ini", "[General]\r\nPARDirectory=" + par + "/\r\n");
    RegisterScriptsListHooks();

    // Counts far beyond what the file holds: the list reads no more sections than there are.
    WriteAll(par + "/Scripts.lst", "[General]\r\nCount=2000000000\r\n[Scr0]\r\nCount=2000000000\r\nName=Big\r\n"
                                   "[Scr0Cmd0]\r\nTypeCmd=1\r\nCmd=AB\r\n");
    // A fresh user folder holds no list, so the start loads the shared one with the huge counts.
    FreshUserScriptList();
    {
        TZELT zelt(std::vector<std::string>{"zelt", "-CONFIG=" + dir + "/zelt.ini"});
        ASSERT_NE(ScriptsList(), nullptr);
        EXPECT_LE(ScriptsList()->Count(), 3);
        EXPECT_EQ(ScriptsList()->Item(0)->Name, "Big");
        EXPECT_EQ(ScriptsList()->Item(0)->Count(), 1);
    }

    // A large list: read at start-up and written back at exit whole.
    auto loadAndSave = [&](int scripts) {
        std::string text = "[General]\r\nCount=" + std::to_string(scripts) + "\r\n";
        for (int i = 0; i < scripts; ++i) {
            const std::string s = "Scr" + std::to_string(i);
            text += "[" + s + "]\r\nCount=2\r\nName=S" + std::to_string(i) + "\r\nScriptActivation=1\r\n" +
                    "SaveTransactionFile=ScriptResult.txt\r\nSaveTransaction=0\r\n[" + s +
                    "Cmd0]\r\nTypeCmd=1\r\nIsCheckSum=1\r\nIsSTXETB=1\r\nCmd=AB\r\n[" + s +
                    "Cmd1]\r\nTypeCmd=2\r\nTimeOut=10\r\nETXETBTrame=1\r\nAnalyseChecksum=1\r\nWaitEndOfTimeout=0\r\n";
        }
        WriteAll(par + "/Scripts.lst", text);
        // Each size gets a fresh user folder, so the shared list is the one loaded and the saved
        // file holds only this run.
        const std::string own = FreshUserScriptList();
        {
            TZELT zelt(std::vector<std::string>{"zelt", "-CONFIG=" + dir + "/zelt.ini"});
            EXPECT_EQ(ScriptsList()->Count(), scripts);
            EXPECT_EQ(ScriptsList()->Item(scripts - 1)->Name, "S" + std::to_string(scripts - 1));
            EXPECT_EQ(ScriptsList()->Item(scripts - 1)->Count(), 2);
            for (int i = 0; i < scripts; ++i) ScriptsList()->Item(i)->ScriptActivation = TScript::Inactive;
        }
        const std::string saved = ReadAll(own);
        int inactive = 0;
        // Every match moves the search one past its start, so each script's "ScriptActivation=2"
        // line counts once.
        for (size_t at = 0; (at = saved.find("ScriptActivation=2\r\n", at)) != std::string::npos; ++at) ++inactive;
        EXPECT_EQ(inactive, scripts);
    };
    loadAndSave(1000);
    loadAndSave(4000);
    TZELT::SetScriptsListHooks(nullptr, nullptr);
}
