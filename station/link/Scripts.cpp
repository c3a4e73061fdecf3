/*
 * Sends and receives instrument scripts through the communication task list, and keeps the script
 * list in an ini file. Start queues one task per script, and that task's callbacks drive the
 * script. On start, Run executes commands up to and including the next RECEIVE. Incoming data goes
 * to that RECEIVE's AddData; a reply judged OK, or a time-out, lets Continue run the next stretch,
 * and the task ends once nothing is left. TScriptsList compares an ini image of the list with the
 * one last read or written, so an unchanged list is never rewritten; the single global list is
 * created and freed through hooks handed to TZELT.
 */
#include "station/link/Scripts.h"

#include <algorithm>

#include "common/DataPaths.h"
#include "common/FileUtils.h"
#include "common/IniFile.h"
#include "common/Zelt.h"
#include "common/Utils.h"
#include "station/link/LinkText.h"

#include <algorithm>
#include <QDateTime>

#include <filesystem>

namespace {

// The ASCII start-of-text and end-of-block characters: they frame a sent command and delimit a
// reply frame.
const char STX = 0x02;
const char ETB = 0x17;

// Section of command j of a script: "Scr0" and 2 give "Scr0Cmd2".
std::string CommandSection(const std::string& section, int j) { return section + "Cmd" + std::to_string(j); }

}  // namespace

// ---- commands -------------------------------------------------------------------------------------------

void TScriptCommand::SaveToIniFile(TCustomIniFile& ini, const std::string& section) const
{
    // Only the kind is written here. TScript::LoadFromIniFile reads it back to choose the class,
    // and each subclass calls this first.
    ini.WriteInteger(section, "TypeCmd", TypeCmd);
}

std::string TScriptSendCommand::GetDescription() const { return "Send " + (Cmd.empty() ? "<empty>" : Cmd); }

void TScriptSendCommand::SaveToIniFile(TCustomIniFile& ini, const std::string& section) const
{
    TScriptCommand::SaveToIniFile(ini, section);
    ini.WriteBool(section, "IsCheckSum", IsCheckSum);
    ini.WriteBool(section, "IsSTXETB", IsSTXETB);
    ini.WriteString(section, "Cmd", Cmd);
}

void TScriptSendCommand::LoadFromIniFile(TCustomIniFile& ini, const std::string& section)
{
    IsCheckSum = ini.ReadBool(section, "IsCheckSum", true);
    IsSTXETB = ini.ReadBool(section, "IsSTXETB", true);
    Cmd = ini.ReadString(section, "Cmd", "");
}

bool TScriptSendCommand::BuildFrame(std::string& frame, std::string& text, bool& expanded,
                                    std::string& unknownCode, const std::string& datePc) const
{
    // An unknown code fails the command only when the transaction file is on; otherwise it is
    // consumed and adds nothing to the text.
    const bool transaction = Owner && Owner->SaveTransaction;
    text.clear();
    expanded = false;
    for (size_t i = 0; i < Cmd.size(); ++i) {
        if (Cmd[i] != '%') {
            text += Cmd[i];
            continue;
        }
        expanded = true;
        // A code cut short by the end of the command is an unknown code.
        const std::string code = Cmd.substr(i + 1, 6);
        i += code.size();
        if (code == "DATEPC") {
            text += datePc;
        } else if (transaction) {
            unknownCode = code;
            return false;
        }
    }
    // The checksum covers the whole frame, STX and ETB included, the same span Analyse checks on a
    // reply.
    frame = IsSTXETB ? STX + text + ETB : text;
    if (IsCheckSum) frame += linktext::XorHex(frame);
    return true;
}

void TScriptSendCommand::Execute()
{
    if (!Owner || !Owner->Host()) return;
    // The time is taken once per command, so every %DATEPC in one command gets the same value.
    const std::string datePc = QDateTime::currentDateTime().toString("yyMMddhhmmss").toStdString();
    std::string frame, text, unknown;
    bool expanded = false;
    if (!BuildFrame(frame, text, expanded, unknown, datePc)) {
        Owner->Transaction("Error unknown SubCommand : " + unknown, false);
        return;
    }
    // Run has already logged the command as written; the expanded text is logged only when it
    // differs from it.
    if (expanded) Owner->Transaction("Send real command: " + text, true);
    Owner->Host()->SendText(frame);
}

void TScriptGetCommand::SaveToIniFile(TCustomIniFile& ini, const std::string& section) const
{
    TScriptCommand::SaveToIniFile(ini, section);
    ini.WriteInteger(section, "TimeOut", TimeOut);
    ini.WriteBool(section, "ETXETBTrame", ETXETBTrame);
    ini.WriteBool(section, "AnalyseChecksum", AnalyseChecksum);
    ini.WriteBool(section, "WaitEndOfTimeout", WaitEndOfTimeout);
}

void TScriptGetCommand::LoadFromIniFile(TCustomIniFile& ini, const std::string& section)
{
    TimeOut = ini.ReadInteger(section, "TimeOut", 10);
    ETXETBTrame = ini.ReadBool(section, "ETXETBTrame", true);
    AnalyseChecksum = ini.ReadBool(section, "AnalyseChecksum", true);
    WaitEndOfTimeout = ini.ReadBool(section, "WaitEndOfTimeout", false);
}

void TScriptGetCommand::Execute()
{
    // A time-out of 0 or less still ends the wait, after one tick.
    if (Owner)
        if (TComTask* task = Owner->Task()) task->SetTimeOut(TimeOut > 0 ? TimeOut : 1);
    // Bytes from an earlier RECEIVE are dropped, and the state goes back to waiting before any
    // reply comes.
    ReplyBuffer.clear();
    ReplyState = ReplyWaiting;
}

int TScriptGetCommand::AddData(const char* data, int count)
{
    // Empty or null input leaves the state as it was, without analysing again.
    if (count <= 0 || !data) return ReplyState;
    ReplyBuffer.append(data, size_t(count));
    return Analyse();
}

int TScriptGetCommand::Analyse()
{
    // Nothing is judged until ReplyTimedOut sets TimedOut; bytes keep collecting in the buffer
    // meanwhile.
    if (WaitEndOfTimeout && !TimedOut) return ReplyState = ReplyWaiting;
    size_t stx = std::string::npos, etb = std::string::npos;
    if (ETXETBTrame) {
        // The first STX, then the first ETB after it, bound the frame; bytes around it are
        // ignored.
        stx = ReplyBuffer.find(STX);
        if (stx != std::string::npos) etb = ReplyBuffer.find(ETB, stx + 1);
    }
    const bool frame = etb != std::string::npos;
    bool badChecksum = false;
    Reply.clear();
    if (AnalyseChecksum && frame) {
        // The frame is judged once both checksum characters are there.
        if (ReplyBuffer.size() < etb + 3) {
            Reply = ReplyBuffer;  // what came so far, for a time-out to report
            return ReplyState = ReplyWaiting;
        }
        const std::string framed = ReplyBuffer.substr(stx, etb - stx + 1);
        badChecksum = linktext::XorHex(framed) != ReplyBuffer.substr(etb + 1, 2);
        // Reply keeps only what lies between STX and ETB.
        Reply = ReplyBuffer.substr(stx + 1, etb - stx - 1);
    }
    // Without checksum analysis, or with an empty frame, the whole buffer is the reply.
    if (Reply.empty()) Reply = ReplyBuffer;
    // Without framing, any data at all is OK: AddData only gets here with at least one byte.
    if (ETXETBTrame && !frame) return ReplyState = ReplyWaiting;
    if (AnalyseChecksum && badChecksum) return ReplyState = ReplyBad;
    return ReplyState = ReplyOk;
}

// ---- script ---------------------------------------------------------------------------------------------

TScript::~TScript()
{
    // A task still queued for this script must not call into it.
    if (!Tasks || TaskId == 0 || TasksAlive.expired()) return;
    // The weak token tells whether the task list still exists. The task is found by its id, its
    // callbacks are cleared, and it is ended when current.
    for (int i = 0; i < Tasks->Count(); ++i) {
        TComTask* task = Tasks->Item(i);
        if (task->Id != TaskId) continue;
        task->OnData = nullptr;
        task->OnTimeOut = nullptr;
        task->OnStart = nullptr;
        if (task == Tasks->Current) Tasks->EndCurrent();
        break;
    }
}

void TScript::AddCommand(std::unique_ptr<TScriptCommand> command)
{
    // The owner gives the command its host, task and transaction file.
    command->Owner = this;
    Commands.push_back(std::move(command));
}

std::unique_ptr<TScriptCommand> TScript::Extract(int i)
{
    std::unique_ptr<TScriptCommand> command = std::move(Commands[size_t(i)]);
    Commands.erase(Commands.begin() + i);
    // The pending RECEIVE no longer belongs to this script, so it must not get further replies.
    if (CurrentReceive == command.get()) CurrentReceive = nullptr;
    return command;
}

void TScript::SaveToIniFile(TCustomIniFile& ini, const std::string& section) const
{
    ini.WriteInteger(section, "Count", Count());
    ini.WriteString(section, "Name", Name);
    ini.WriteInteger(section, "ScriptActivation", ScriptActivation);
    ini.WriteString(section, "SaveTransactionFile", SaveTransactionFile);
    ini.WriteBool(section, "SaveTransaction", SaveTransaction);
    // Commands are saved under their position, so a reload keeps their order.
    for (int j = 0; j < Count(); ++j) Commands[size_t(j)]->SaveToIniFile(ini, CommandSection(section, j));
}

// A count read from a file is never larger than the number of sections the file holds: a wrong or
// hostile "Count" must not make the program read millions of missing sections.
static int BoundedCount(TCustomIniFile& ini, const std::string& section, int sections)
{
    // A negative count becomes 0.
    return std::clamp(ini.ReadInteger(section, "Count", 0), 0, sections);
}

void TScript::LoadFromIniFile(TCustomIniFile& ini, const std::string& section)
{
    LoadFromIniFile(ini, section, int(ini.ReadSections().size()));
}

void TScript::LoadFromIniFile(TCustomIniFile& ini, const std::string& section, int sections)
{
    const int count = BoundedCount(ini, section, sections);
    Name = ini.ReadString(section, "Name", "");
    ScriptActivation = ini.ReadInteger(section, "ScriptActivation", Active);
    SaveTransactionFile = ini.ReadString(section, "SaveTransactionFile", "ScriptResult.txt");
    SaveTransaction = ini.ReadBool(section, "SaveTransaction", false);
    for (int j = 0; j < count; ++j) {
        const std::string cmdSection = CommandSection(section, j);
        std::unique_ptr<TScriptCommand> command;
        // A missing or unknown kind skips the command, so fewer commands may load than Count says;
        // the next save numbers them again from 0.
        switch (ini.ReadInteger(cmdSection, "TypeCmd", 0)) {
        case TScriptCommand::CmdSend: command = std::make_unique<TScriptSendCommand>(); break;
        case TScriptCommand::CmdReceive: command = std::make_unique<TScriptGetCommand>(); break;
        default: continue;  // unknown kinds are skipped
        }
        command->LoadFromIniFile(ini, cmdSection);
        AddCommand(std::move(command));
    }
}

TComTask* TScript::Task() const
{
    // Current is returned only when its id is this script's, never another script's task.
    return Tasks && Tasks->IsCurrent(TaskId) ? Tasks->Current : nullptr;
}

std::string TScript::TransactionPath() const
{
    const std::filesystem::path name(SaveTransactionFile);
    if (name.is_absolute()) return name.string();
    return (UserDataDir() / name).string();
}

void TScript::Transaction(const std::string& line, bool stamped) const
{
    if (SaveTransaction) AppendToLogFile(TransactionPath(), line, stamped);
}

void TScript::Start(TLinkHost& host, TComTaskList& tasks)
{
    LinkHost = &host;
    Tasks = &tasks;
    // The token lets the destructor tell whether the task list is still alive before touching it.
    TasksAlive = tasks.Token();
    CurrentReceive = nullptr;
    auto task = std::make_unique<TComTask>();
    task->OnData = [this](void*, const char* data, int count) { ReplyReceived(data, count); };
    task->OnTimeOut = [this](TComTask*) { ReplyTimedOut(); };
    task->OnStart = [this](TComTask*) { TaskStarted(); };
    task->EndWithPort = true;
    task->Name = Name;
    task->SetTimeOut(0);  // until a RECEIVE sets one
    TaskId = task->Id;
    tasks.Add(std::move(task));
    tasks.StartNext();
}

bool TScript::Run()
{
    // Nothing left: no command runs.
    if (NextIndex >= Count()) return false;
    TScriptGetCommand* receive = nullptr;
    // SEND commands run one after another; the loop stops right after a RECEIVE, whose Execute has
    // set the time-out. For SEND, SEND, RECEIVE, SEND, the first Run executes commands 0 to 2 and
    // returns true. After the reply, Run executes command 3 and returns false.
    while (NextIndex < Count() && !receive) {
        TScriptCommand* command = Commands[size_t(NextIndex)].get();
        const std::string description = command->GetDescription();
        if (LinkHost && LinkHost->IsExpert()) LinkHost->LogInfoToDialog(description);
        Transaction("Send command: " + description, true);
        command->Execute();
        ++NextIndex;
        if (command->TypeCmd == TScriptCommand::CmdReceive) receive = static_cast<TScriptGetCommand*>(command);
    }
    CurrentReceive = receive;
    // Cleared so that a WaitEndOfTimeout receive waits again for its own time-out.
    if (receive) receive->TimedOut = false;
    // True after a final RECEIVE, so the task stays for its reply.
    return receive || NextIndex < Count();
}

void TScript::Continue()
{
    // Only this script's own task is ended, never whatever task is current.
    if (!Run() && Tasks && Tasks->IsCurrent(TaskId)) Tasks->EndCurrent();
}

void TScript::TaskStarted()
{
    // Each start of the task plays the script from its first command.
    NextIndex = 0;
    Continue();
}

void TScript::ReplyReceived(const char* data, int count)
{
    TScriptGetCommand* receive = CurrentReceive;
    // A waiting or bad reply leaves the script waiting; only an OK reply or the time-out moves it
    // on.
    if (!receive || receive->AddData(data, count) != TScriptGetCommand::ReplyOk) return;
    if (LinkHost && LinkHost->IsExpert()) LinkHost->LogInfoToDialog("Replied OK");
    Transaction("Reply: " + receive->Reply, true);
    Transaction("Reply analysed: OK", true);
    Continue();
}

void TScript::ReplyTimedOut()
{
    if (TScriptGetCommand* receive = CurrentReceive) {
        receive->TimedOut = true;
        // The last analysis runs with TimedOut set, the only way a WaitEndOfTimeout receive can be
        // judged OK.
        if (receive->Analyse() == TScriptGetCommand::ReplyOk) {
            if (LinkHost && LinkHost->IsExpert()) LinkHost->LogInfoToDialog("Replied OK after timeout");
            Transaction("Force waiting timeout", true);
            Transaction("Reply: " + receive->Reply, true);
            Transaction("Reply analysed: OK", true);
        } else {
            Transaction("Reply: " + receive->Reply, true);
            Transaction("Reply analysed: TimeOut", true);
        }
    }
    // The script goes on whether or not the reply was OK; a failed reply is only logged.
    Continue();
}

// ---- list -----------------------------------------------------------------------------------------------

TScriptsList::~TScriptsList() { SaveToFile(); }

TScript* TScriptsList::Add(std::unique_ptr<TScript> script)
{
    Scripts.push_back(std::move(script));
    return Scripts.back().get();
}

void TScriptsList::Delete(int i) { Scripts.erase(Scripts.begin() + i); }

std::string TScriptsList::Image() const
{
    // An empty list gives "", which SaveToFile treats as a list to delete.
    if (Scripts.empty()) return std::string();
    TIniFile ini = TIniFile::FromBytes(std::string());
    ini.WriteInteger("General", "Count", Count());
    for (int i = 0; i < Count(); ++i) Scripts[size_t(i)]->SaveToIniFile(ini, "Scr" + std::to_string(i));
    return ini.Bytes();
}

void TScriptsList::LoadFromFile(const std::string& fileName)
{
    FileName = fileName;
    Scripts.clear();
    Loaded = false;
    // A missing file counts as a loaded empty list, so a later save may create it.
    if (!std::filesystem::exists(fileName)) {
        Loaded = true;
        SavedImage.clear();
        return;
    }
    // Read once and parsed in memory: thousands of lookups must not each ask the disk whether the
    // file changed.
    std::string bytes;
    // On a read failure Loaded stays false, so SaveToFile refuses to write.
    if (!ReadFileBytes(fileName, bytes)) return;
    TIniFile ini = TIniFile::FromBytes(bytes);
    const int sections = int(ini.ReadSections().size());
    const int count = BoundedCount(ini, "General", sections);
    for (int i = 0; i < count; ++i) {
        auto script = std::make_unique<TScript>();
        script->LoadFromIniFile(ini, "Scr" + std::to_string(i), sections);
        Scripts.push_back(std::move(script));
    }
    Loaded = true;
    // The image is rebuilt from the parsed list, not taken from the file's bytes, so a file laid
    // out differently still compares equal while unchanged.
    SavedImage = Image();
}

void TScriptsList::LoadUserList(const std::string& defaultFileName)
{
    // The user's file bears the default's file name, in the per-user data folder.
    const std::filesystem::path own = UserDataDir(false) / std::filesystem::path(defaultFileName).filename();
    std::error_code ec;
    const bool hasOwn = std::filesystem::exists(own, ec);
    LoadFromFile(hasOwn ? own.string() : defaultFileName);
    // Saves go to the user's own file even when the default was read.
    FileName = own.string();
    DefaultFileName = defaultFileName;
}

bool TScriptsList::SaveToFile()
{
    if (FileName.empty() || !Loaded) return false;
    const std::string image = Image();
    // Unchanged since the last read or write: nothing is written.
    if (image == SavedImage) return true;
    std::error_code ec;
    // When a default exists, an emptied list is written as a file with Count 0.
    const bool defaultBehind = !DefaultFileName.empty() && std::filesystem::exists(DefaultFileName, ec);
    if (image.empty() && !defaultBehind) {
        if (!DeleteFileIfExists(FileName)) return false;
    } else {
        // An emptied list is kept as one: deleting it would bring the default back.
        TIniFile none = TIniFile::FromBytes(std::string());
        none.WriteInteger("General", "Count", 0);
        if (!ForceDirectories(std::filesystem::path(FileName).parent_path()) ||
            !WriteFileAtomically(FileName, image.empty() ? none.Bytes() : image))
            return false;
    }
    // What the file now holds, for the next comparison.
    SavedImage = image;
    return true;
}

int TScriptsList::StartScripts(TLinkHost& host, TComTaskList& tasks)
{
    int started = 0;
    for (const std::unique_ptr<TScript>& script : Scripts) {
        // Inactive scripts, and any other value, are not started.
        if (script->ScriptActivation != TScript::Active && script->ScriptActivation != TScript::Once) continue;
        // Set before starting; the next save keeps the script Inactive.
        if (script->ScriptActivation == TScript::Once) script->ScriptActivation = TScript::Inactive;
        script->Start(host, tasks);
        ++started;
    }
    return started;
}

static std::unique_ptr<TScriptsList>& GlobalScripts()
{
    static std::unique_ptr<TScriptsList> list;
    return list;
}

TScriptsList* ScriptsList() { return GlobalScripts().get(); }

void RegisterScriptsListHooks()
{
    // The first hook replaces any earlier list, whose destructor saves it, and loads the user's
    // list; the second frees the list, saving it first.
    TZELT::SetScriptsListHooks(
        [](const std::string& fileName) {
            GlobalScripts() = std::make_unique<TScriptsList>();
            GlobalScripts()->LoadUserList(fileName);
        },
        [] { GlobalScripts().reset(); });
}
