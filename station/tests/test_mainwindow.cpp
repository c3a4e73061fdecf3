// The main window offscreen: opening, listing, sorting, deleting and saving a data file, the commands
// refused during a transmission, the close query, the command-line options, the options dialog's
// checks, help pages and the settings round trip.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QListWidget>
#include <QHeaderView>
#include <QMainWindow>
#include <QMenuBar>
#include <QScreen>
#include <QTabBar>
#include <QTreeView>
#include <QTreeWidget>
#include <functional>
#include <QTextBlock>
#include <QToolBar>
#include <QToolButton>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QTabWidget>
#include <QTextBrowser>
#include <QItemSelectionModel>
#include <QTableView>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/tests/support/TestWait.h"
#include "common/IniFile.h"
#include "common/Prompt.h"
#include "common/Q5File.h"
#include "common/Zelt.h"
#include "common/Evenement.h"
#include "common/tests/PlatformTestEnv.h"
#include "common/tests/support/WindowTestDriver.h"
#include "station/ConfFrm.h"
#include "common/chart/HtmlHelp.h"
#include "station/StationSettings.h"
#include "station/ZELTFrm.h"
#include "station/windows/EditScriptFrm.h"
#include "station/windows/ScnInfoFrm.h"
#include "station/link/Scripts.h"
#include "tools/simulator/SimImage.h"
#include "tools/simulator/SimProcess.h"
#include "station/link/Transmission.h"
#include <QImage>
#include <QPlainTextEdit>

namespace fs = std::filesystem;

namespace {

// Returns the one QApplication of the test program. The function-local static is set on the first
// call, so every test and fixture in the process shares the same instance.
QApplication* App()
{
    static QApplication* app = &window_test::TestApplication("station_window_tests");
    return app;
}

// Builds a simulator image with one parameter block and `count` records. Record i is dated 1+i
// March 2026 at 10:00 and its first data byte is i. With Image(3) the records fall on days 1, 2
// and 3, so record 2 is the newest, which the sort test relies on.
zsim::Image Image(int count)
{
    zsim::Image image;
    image.param = zsim::MakeParamBlock(0x14, "SP140042");
    for (int i = 0; i < count; ++i)
        image.records.push_back(zsim::MakeRecord(0x20, {2026, 3, 1 + i, 10, 0, 0}, {uint8_t(i), 1, 2}));
    return image;
}

// Each test gets a fresh temporary home holding its own ini file, plus a core and a main window
// built against that ini.
class Window : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        ini = (home.Root() / "zelt.ini").string();
        // The ini must exist before Make runs, because the core and the window are both pointed at
        // it through -CONFIG.
        ScopedTestHome::Write(ini, "[General]\r\nShowScnError=1\r\nConfirmWrite=1\r\n");
        Make({});
    }
    // Rebuilds the core and the window from the fixture's ini, with `args` as the window's command
    // line. The window is handed a reference to the core, so the window is released before the
    // core is replaced.
    void Make(std::vector<std::string> args)
    {
        frm.reset();
        zelt.reset();
        // The core gets an argv-like list with a program name first. The window's list has no
        // program name, and -CONFIG is put in front of the test's own options.
        std::vector<std::string> all{"zelt", "-CONFIG=" + ini};
        zelt = std::make_unique<TZELT>(all);
        args.insert(args.begin(), "-CONFIG=" + ini);
        frm = std::make_unique<TZELTFrm>(*zelt, args);
    }
    // Writes the built data file into the test home and returns its path. A failed write is
    // reported, but the test goes on.
    std::string WriteData(const std::string& name, const zsim::Image& image)
    {
        const std::string path = (home.Root() / name).string();
        EXPECT_TRUE(zsim::WriteFile(path, zsim::BuildDataFile(image)));
        return path;
    }
    int Rows() { return frm->ScnListView->model()->rowCount(); }
    // Reads one cell of the scenario list. The sort test reads Qt::UserRole of column 0 as the
    // record's position in the data file.
    QVariant Cell(int row, int column, int role = Qt::DisplayRole)
    {
        return frm->ScnListView->model()->index(row, column).data(role);
    }
    // Adds the row to the current selection without clearing it, so two calls in a row leave two
    // rows selected.
    void Select(int row)
    {
        frm->ScnListView->selectionModel()->select(frm->ScnListView->model()->index(row, 0),
                                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // A copy of the sample download: decodable parameters and measurements.
    std::string Sample()
    {
        // Copies the golden file over any earlier copy, so tests that change the data never touch
        // the source tree.
        const fs::path to = home.Root() / "sample.Q5";
        fs::copy_file(fs::path(ZELT_TEST_SOURCE_DIR) / "station" / "tests" / "golden" / "sample.Q5", to,
                      fs::copy_options::overwrite_existing);
        return to.string();
    }

    // Declared first, so it is destroyed last: the window and the core are gone before the
    // temporary home is removed.
    ScopedTestHome home;
    std::string ini;
    std::unique_ptr<TZELT> zelt;
    std::unique_ptr<TZELTFrm> frm;
};

}  // namespace

TEST_F(Window, OpenListDeleteAndSave)
{
    // Four records on days 1 to 4, listed in file order because nothing has sorted the list yet.
    const std::string path = WriteData("day.Q5", Image(4));
    frm->OpenFile(path);
    ASSERT_NE(frm->Q5File(), nullptr);
    EXPECT_EQ(Rows(), 4);
    EXPECT_EQ(frm->DataLbl->text(), "4 scenarios");
    EXPECT_EQ(frm->windowTitle(), "ZELT Win - day.Q5");
    EXPECT_EQ(Cell(0, 2).toString(), "15");

    // Without a selection the deletion is refused.
    {
        // An empty script answers nothing and only records the messages the window shows.
        ScopedPromptScript script;
        frm->DeleteMnuClick();
        ASSERT_EQ(script.Asked().size(), 1u);
        EXPECT_EQ(script.Asked()[0].text, "Select first one or several measurements in the list");
    }
    // Rows 1 and 3 are deleted, which leaves records 0 and 2. Those are the two events checked in
    // the saved file below.
    Select(1);
    Select(3);
    frm->DeleteMnuClick();
    EXPECT_EQ(Rows(), 2);
    EXPECT_TRUE(frm->Core().Modified);

    // "No" to the replace question writes nothing and keeps the data modified.
    {
        // Answering No to the replace question makes SaveMnuClick return false.
        ScopedPromptScript script({PromptNo});
        EXPECT_FALSE(frm->SaveMnuClick());
    }
    // Reading the file again shows all four events still on disk after the refused save.
    EXPECT_EQ(TQ5File(path).Events.Count(), 4);
    EXPECT_TRUE(frm->Core().Modified);
    {
        ScopedPromptScript script({PromptYes});
        EXPECT_TRUE(frm->SaveMnuClick());
    }
    EXPECT_FALSE(frm->Core().Modified);
    TQ5File saved(path);
    ASSERT_EQ(saved.Events.Count(), 2);
    // The saved file keeps the surviving events in their original order, records 0 then 2.
    EXPECT_EQ(saved.Events[0]->Evt(), zsim::ToHex(Image(4).records[0]));
    EXPECT_EQ(saved.Events[1]->Evt(), zsim::ToHex(Image(4).records[2]));
}

TEST_F(Window, FailedSaveIsShownAndKeepsTheData)
{
    frm->OpenFile(WriteData("a.Q5", Image(2)));
    Select(0);
    frm->DeleteMnuClick();
    // This Yes answers the question asked before SaveAs writes.
    ScopedPromptScript script({PromptYes});
    // A folder that cannot exist: its parent is a file.
    ScopedTestHome::Write(home.Root() / "ro", "not a folder");
    EXPECT_FALSE(frm->SaveAs((home.Root() / "ro" / "b.Q5").string()));
    EXPECT_TRUE(frm->Core().Modified);
    bool shown = false;
    // rfind(prefix, 0) == 0 is a starts-with test, since the shown message may carry more text
    // after the prefix.
    for (const auto& r : script.Asked()) shown |= r.text.rfind("Unable to save the file", 0) == 0;
    EXPECT_TRUE(shown);
    // Closing with "Yes" to saving does not close when the save fails.
    QCloseEvent close;
    ScopedPromptScript answers({PromptYes});
    // The close event's save is aimed inside the impossible folder, so the Yes to saving leads to
    // a failed save.
    frm->SetQ5FileName((home.Root() / "ro" / "c.Q5").string());
    QApplication::sendEvent(frm.get(), &close);
    // An ignored close event means the window stays open and the unsaved data is kept.
    EXPECT_FALSE(close.isAccepted());
}

TEST_F(Window, CommandsThatChangeTheFileAreRefusedDuringATransmission)
{
    frm->OpenFile(WriteData("a.Q5", Image(3)));
    // The instrument's first frame opens the connection.
    const std::string frame =
        zsim::ReplyFrame("SSIM1000000" + zsim::ToHex(zsim::MakeParamBlock(0x14, "SP140042"))) + "\r";
    // The default handler has to be installed before data is fed in, or the frame would not open a
    // connection.
    frm->Core().InstallDefaultHandler();
    // Feeds the bytes straight into the core as if they had come from the serial port.
    frm->Core().RS232ReceiveData(&frm->Core(), frame.data(), int(frame.size()));
    ASSERT_TRUE(frm->Core().Connected());
    // Kept so the test can check that opening another file during the transmission leaves the
    // current file in place.
    TQ5File* during = frm->Q5File();
    // Yes answers are queued in case confirmations are asked. The first message expected is the
    // refusal itself.
    ScopedPromptScript script({PromptYes, PromptYes, PromptYes});
    frm->OpenFile(WriteData("b.Q5", Image(1)));
    EXPECT_EQ(frm->Q5File(), during);
    // The refused SaveAs writes nothing at all, as the next line checks on disk.
    EXPECT_FALSE(frm->SaveAs((home.Root() / "c.Q5").string()));
    EXPECT_FALSE(fs::exists(home.Root() / "c.Q5"));
    ASSERT_GE(script.Asked().size(), 2u);
    EXPECT_EQ(script.Asked()[0].text, "This command is not available during a transmission.");
    // Closing asks to stop and never closes.
    QCloseEvent close;
    QApplication::sendEvent(frm.get(), &close);
    EXPECT_FALSE(close.isAccepted());
}

TEST_F(Window, ListTextIsShortenedAndSortedByDate)
{
    // Text of 255 characters comes back unchanged.
    EXPECT_EQ(TZELTFrm::ShortDataText(std::string(255, 'a')).size(), 255u);
    std::string text;
    for (int i = 0; i < 300; ++i) text += char('A' + i % 26);
    // Worked example with 300 characters: the first 95 are kept, then "...", then the last 141
    // (from offset 159), giving 95 + 3 + 141 = 239.
    const std::string s = TZELTFrm::ShortDataText(text);
    EXPECT_EQ(s.size(), 239u);
    EXPECT_EQ(s.substr(0, 95), text.substr(0, 95));
    EXPECT_EQ(s.substr(95, 3), "...");
    EXPECT_EQ(s.substr(98), text.substr(159));

    frm->OpenFile(WriteData("a.Q5", Image(3)));
    // The first click on the date column puts record 2, the newest, on top. The second click
    // reverses the order, and the third restores it.
    frm->SortByColumn(1);
    EXPECT_EQ(Cell(0, 0, Qt::UserRole).toInt(), 2);  // newest first
    frm->SortByColumn(1);
    EXPECT_EQ(Cell(0, 0, Qt::UserRole).toInt(), 0);
    frm->SortByColumn(1);
    EXPECT_EQ(Cell(0, 0, Qt::UserRole).toInt(), 2);
}

TEST_F(Window, CommandLineOptions)
{
    // -debug turns on expert mode. -com=com3 sets a serial port and automatic connection. The bare
    // argument becomes the start-up file, and the title gains " [D ".
    Make({"-debug", "-com=com3", "/data/x.Q5"});
    EXPECT_TRUE(frm->ModeExpert());
    EXPECT_EQ(frm->Settings().PortNum, "com3");
    EXPECT_EQ(frm->Settings().TypeCom, TypeComSerial);
    EXPECT_TRUE(frm->Settings().AutoConnect);
    EXPECT_EQ(frm->StartFileName(), "/data/x.Q5");
    EXPECT_NE(frm->windowTitle().indexOf(" [D "), -1);

    // -DEBUGX leaves expert mode off. -IP selects an IP link to the given host and port, and -RUN
    // names the plug-in.
    Make({"-DEBUGX", "-USB2", "-IP=host:23", "-RUN=aot"});
    EXPECT_FALSE(frm->ModeExpert());
    EXPECT_EQ(frm->Settings().TypeCom, TypeComIp);
    EXPECT_EQ(frm->Settings().RemoteIP, "host:23");
    EXPECT_EQ(frm->PlugInName(), "aot");

    // A start-up file that does not exist is reported and the program goes on.
    Make({(home.Root() / "missing.Q5").string()});
    ScopedPromptScript script;
    // Start is what tries to load the start-up file. Here it reports exactly one message and
    // returns.
    frm->Start();
    ASSERT_EQ(script.Asked().size(), 1u);
    EXPECT_EQ(script.Asked()[0].text, (home.Root() / "missing.Q5").string() + "\nUnable to load the file.");

    // The name is shown as the file system has it, not read as Windows-1252.
    const std::string accented = (home.Root() / "Données" / "missing.Q5").string();
    Make({accented});
    ScopedPromptScript again;
    frm->Start();
    ASSERT_EQ(again.Asked().size(), 1u);
    // `shown` is the text as displayed, compared with the path exactly as the file system spells
    // it.
    EXPECT_EQ(again.Asked()[0].shown, accented + "\nUnable to load the file.");
}

TEST_F(Window, ParameterDumpOfAnUnnamedFileIsRefused)
{
    frm->OpenFile(WriteData("a.Q5", Image(1)));
    // Clearing the name makes the parameter dump refuse with a single message.
    frm->SetQ5FileName("");
    ScopedPromptScript script;
    frm->WriteParamBtnClick();
    ASSERT_EQ(script.Asked().size(), 1u);
    EXPECT_EQ(script.Asked()[0].text, "The Q5 file doesn't have a name");
}

TEST_F(Window, OptionsDialogChecks)
{
    // The dialog edits the window's settings against the same core.
    TConfFrm dialog(*frm, *zelt);
    // Optimize on with AutoRecord off leads to a question. Answering Cancel refuses OK and
    // switches the dialog to the communication page.
    dialog.Optimize->setChecked(true);
    dialog.AutoRecord->setChecked(false);
    dialog.Pages->setCurrentWidget(dialog.DataPage);
    {
        ScopedPromptScript script({PromptCancel});
        EXPECT_FALSE(dialog.OkBtnClick());
        EXPECT_EQ(dialog.Pages->currentWidget(), dialog.CommPage);
    }
    dialog.AutoRecord->setChecked(true);
    // With AutoRecord on, period index 5 and an empty base name, OK is refused with the base-name
    // message and the data page is shown. The ini later stores this index as ASCIIPeriod 5.
    dialog.Period->setCurrentIndex(5);
    dialog.BaseName->clear();
    {
        ScopedPromptScript script;
        EXPECT_FALSE(dialog.OkBtnClick());
        EXPECT_EQ(dialog.Pages->currentWidget(), dialog.DataPage);
        ASSERT_EQ(script.Asked().size(), 1u);
        EXPECT_EQ(script.Asked()[0].text, "You must give a base name if you choose to build files with an infinite period");
    }
    // Separators: the tab character for the list separator, shown in the sample.
    dialog.SeparatorKind->setCurrentIndex(0);
    // With separator kind 0, choice 4 sets the tab character. The sample text then holds five
    // tabs.
    dialog.SeparatorRadioClicked(4);
    EXPECT_EQ(dialog.SampleText().count('\t'), 5);
    dialog.BaseName->setText("st");
    {
        ScopedPromptScript script({PromptYes});
        // The Yes answers the question asked on OK. Accepting copies the choices into the window's
        // settings, and SaveSettings writes them to the ini.
        EXPECT_TRUE(dialog.OkBtnClick());
    }
    EXPECT_EQ(frm->Settings().SepList, "\t");
    EXPECT_TRUE(frm->SaveSettings());
    TIniFile stored(ini);
    EXPECT_EQ(stored.ReadString("General", "SepList", ""), "\t");
    EXPECT_EQ(stored.ReadString("General", "ASCIIPeriod", ""), "5");
    // Help of the current page.
    dialog.Pages->setCurrentWidget(dialog.CommPage);
    // Context 103 is the same number the help test maps to the communication options page.
    EXPECT_EQ(dialog.HelpContext(), 103);
}

TEST_F(Window, HelpPagesByContextNumber)
{
    // The help object reads its index page from the test data folder and maps context numbers to
    // page names.
    THTMLHelp help((fs::path(ZELT_TEST_DATA_DIR) / "help" / "index.html").string());
    EXPECT_EQ(help.TopicPage(103), "options-communication.html");
    // ShowTopic returns 1 here and opens a viewer that shows the page's text.
    EXPECT_EQ(help.ShowTopic(103), 1);
    ASSERT_NE(help.Viewer(), nullptr);
    EXPECT_TRUE(help.Viewer()->source().toString().endsWith("options-communication.html"));
    EXPECT_NE(help.Viewer()->toPlainText().indexOf("Communication type"), -1);
    THTMLHelp missing((home.Root() / "none.html").string());
    ScopedPromptScript script;
    // A missing help file makes ShowHelp return false after showing a message that names the path.
    EXPECT_FALSE(missing.ShowHelp());
    EXPECT_EQ(script.Asked().at(0).text, "Unable to find the help file!\n" + (home.Root() / "none.html").string());
}

TEST(StationSettings, ReadKeyByKeyWithDefaults)
{
    std::map<std::string, std::string> store{{"Speed", "7"}, {"TypeCom", "two"}, {"AutoRecord", "1"},
                                             {"MODEMNbRings", "4"}, {"SepList", ""}, {"StopAfter2FF", "maybe"}};
    TSettingsSection sec;
    // Get returns false for a key that is not in the map, so that setting keeps its default.
    sec.Get = [&](const std::string& k, std::string& v) {
        auto it = store.find(k);
        if (it == store.end()) return false;
        v = it->second;
        return true;
    };
    sec.Set = [&](const std::string& k, const std::string& v) {
        store[k] = v;
        return true;
    };
    TStationSettings s;
    // Loading key by key means one bad value does not stop the rest. For instance, "two" for
    // TypeCom leaves the serial default while AutoRecord still loads as true.
    LoadStationSettings(s, sec);
    // With this store, "7" loads as 9600, an empty SepList gives ",", and "maybe" gives
    // StopAfter2FF true.
    EXPECT_EQ(s.Speed, 9600);
    EXPECT_EQ(s.TypeCom, TypeComSerial);  // a bad value keeps its default ...
    EXPECT_TRUE(s.AutoRecord);            // ... and the others still load
    EXPECT_EQ(s.MODEMNbRings, 4);
    EXPECT_EQ(s.SepList, ",");
    EXPECT_TRUE(s.StopAfter2FF);
    // Saving rewrites every key through Set, so Speed becomes "9600" in the map.
    ASSERT_TRUE(SaveStationSettings(s, sec));
    EXPECT_EQ(store["Speed"], "9600");
    TStationSettings again;
    // AutoRecord starts false so the test can show that the reload sets it from the saved "1".
    again.AutoRecord = false;
    LoadStationSettings(again, sec);
    EXPECT_TRUE(again.AutoRecord);
    EXPECT_EQ(again.TypeCom, TypeComSerial);
}

TEST_F(Window, ShowsADownloadFromTheSimulator)
{
    zsim::SimProcess sim;
    // The simulator serves a pseudo-terminal at home/tty with its clock set off by -40. The
    // expected memo line then mentions a correction of 40.
    ASSERT_TRUE(sim.Start(zsim::SimProcess::DefaultProgram(),
                          {"--pty", "--link", (home.Root() / "tty").string(), "--clock-offset", "-40"},
                          (home.Root() / "report.txt").string()));
    TStationSettings& s = frm->Settings();
    s.PortNum = (home.Root() / "tty").string();
    s.AutoRecord = true;
    // Recordings go into home/rec, with ASCII files as well. ConfigureMedia applies the port
    // settings before connecting.
    s.AutoRecordPath = (home.Root() / "rec").string() + "/";
    s.CreateASCIIFiles = true;
    frm->Core().ConfigureMedia();
    frm->resize(900, 640);
    frm->show();
    frm->ConnecterMnuClick();
    // Waits until the first transmission is complete. On failure, the communication log is printed
    // to help find the cause.
    WaitUntil([&] { return frm->Core().Transmissions().Count() > 0; });
    ASSERT_EQ(frm->Core().Transmissions().Count(), 1) << frm->Memo->toPlainText().toStdString();
    // Lets the window refresh its list before the row count is checked.
    QApplication::processEvents();
    EXPECT_EQ(Rows(), 12);
    EXPECT_EQ(frm->DataLbl->text(), "12 scenarios");
    EXPECT_TRUE(frm->ConnectionPanel->isVisible());
    EXPECT_NE(frm->Memo->toPlainText().indexOf("Smart correction intrument time of 40"), -1);
    EXPECT_TRUE(frm->windowTitle().startsWith("ZELT Win - "));
    // Once the transmission has ended, Connect is available again and Stop is not.
    EXPECT_TRUE(frm->ConnectAct->isEnabled());
    EXPECT_FALSE(frm->StopAct->isEnabled());
    const QImage shot = frm->grab().toImage();
    ASSERT_FALSE(shot.isNull());
    // Kept beside the test programs for the README.
    if (const char* bin = std::getenv("ZELT_BIN_DIR")) shot.save(QString(bin) + "/station-main-window.png");
    frm->ConnecterMnuClick();
}

TEST_F(Window, DetailWindowNeverKeepsADeletedEvent)
{
    frm->OpenFile(WriteData("a.Q5", Image(3)));
    Select(1);
    frm->DetailMnuClick();
    auto* detail = frm->findChild<TScnInfoFrm*>();
    ASSERT_NE(detail, nullptr);
    EXPECT_FALSE(detail->isHidden());
    // Deleting the shown event must not leave the detail window pointing at freed memory.
    frm->DeleteMnuClick();  // the event shown is freed: the window lets go of it first
    EXPECT_EQ(Rows(), 2);
    Select(0);
    frm->DetailMnuClick();
    // Opening the details again reuses the single detail window rather than creating a second one.
    EXPECT_EQ(frm->findChildren<TScnInfoFrm*>().size(), 1);
}

TEST_F(Window, OptionsHelpButtonShowsThePageOfTheTab)
{
    frm->show();
    QTextBrowser* shownDuring = nullptr;
    // The zero-delay timer runs inside the modal loop of ConfigBtnClick. It picks the
    // communication page, presses Help, records any visible help browser, then rejects the dialog
    // so ConfigBtnClick returns. A failed ASSERT inside the lambda only leaves the lambda.
    QTimer::singleShot(0, frm.get(), [&] {
        auto* dialog = frm->findChild<TConfFrm*>();
        ASSERT_NE(dialog, nullptr);
        dialog->Pages->setCurrentWidget(dialog->CommPage);
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Help)->click();
        QApplication::processEvents();
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* b = qobject_cast<QTextBrowser*>(w); b && b->isVisible()) shownDuring = b;
        dialog->reject();
    });
    frm->ConfigBtnClick();
    ASSERT_NE(shownDuring, nullptr);
    // The help window stays after the dialog is gone, on the communication page.
    QApplication::processEvents();
    // After the dialog is gone, a help browser is still shown on the communication options page.
    bool stillShown = false;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* b = qobject_cast<QTextBrowser*>(w); b && b->isVisible()) {
            stillShown = true;
            EXPECT_TRUE(b->source().toString().endsWith("options-communication.html"));
        }
    EXPECT_TRUE(stillShown);
}

TEST_F(Window, DetailIsAWindowOfItsOwnWithTheDecodedValues)
{
    frm->resize(900, 640);
    frm->show();
    frm->OpenFile(Sample());
    Select(1);
    frm->DetailMnuClick();
    auto* detail = frm->findChild<TScnInfoFrm*>();
    ASSERT_NE(detail, nullptr);
    QApplication::processEvents();
    EXPECT_TRUE(detail->isWindow());
    EXPECT_TRUE(detail->isVisible());
    EXPECT_GE(detail->width(), 300);
    EXPECT_GE(detail->height(), 200);
    // Row 1 of the unsorted list shows event 1 of the file, and the detail window holds that same
    // event.
    TEvenement* shown = frm->Q5File()->Events[1];
    EXPECT_EQ(detail->Evt(), shown);
    EXPECT_EQ(detail->windowTitle(), AnsiToQString(shown->DescString()));
    ASSERT_GT(detail->MesListView->count(), 0);
    // Every value line is wide enough to be read whole.
    for (int i = 0; i < detail->MesListView->count(); ++i) {
        const QString text = detail->MesListView->item(i)->text();
        // The 40 pixels leave room for the list's margins, so each value line must fit inside the
        // viewport with that room to spare.
        EXPECT_LE(detail->MesListView->fontMetrics().horizontalAdvance(text) + 40, detail->MesListView->viewport()->width())
            << text.toStdString();
    }
}

namespace {

// The main window with the parameter decoding of each plug-in run watched.
class WatchedFrm : public TZELTFrm {
public:
    using TZELTFrm::TZELTFrm;
    // The base decodes first, so the pointer it returns is the one recorded.
    void* DecodeStationParams() override
    {
        void* p = TZELTFrm::DecodeStationParams();
        decoded.push_back(p);
        return p;
    }
    // The pointer value is recorded before the base frees it. Only the value is compared
    // afterwards.
    void FreeStationParams(void* p) override
    {
        freed.push_back(p);
        TZELTFrm::FreeStationParams(p);
    }
    std::vector<void*> decoded, freed;
};

}  // namespace

TEST_F(Window, PlugInRunsFreeTheDecodedParametersWhateverTheResult)
{
    // Rewrites the ini with the plug-in folder. The core and the watched window are then built by
    // hand, because Make would create a plain TZELTFrm.
    ScopedTestHome::Write(ini, "[General]\r\nShowScnError=1\r\nPlugInsDirectory=" + std::string(ZELT_TEST_PLUGIN_DIR) + "\r\n");
    // The fixture's window goes before its core is replaced. The local watched window is destroyed
    // at the end of the test, before the fixture's core.
    frm.reset();
    zelt = std::make_unique<TZELT>(std::vector<std::string>{"zelt", "-CONFIG=" + ini});
    auto watched = std::make_unique<WatchedFrm>(*zelt, std::vector<std::string>{"-CONFIG=" + ini});
    watched->show();
    watched->OpenFile(Sample());
    const int events = watched->Q5File()->Events.Count();
    ScopedPromptScript script;  // the throwing plug-in's warning
    QMenu* processing = watched->ProcessingMenu();
    int runs = 0;
    // Every caption is matched against every action of the Processing menu. A total of 4 runs
    // expects one action per caption, including the repeated "Test plain".
    for (const char* caption : {"Test plain", "Test plain", "Test throwing", "Test refusing"})
        for (QAction* a : processing->actions())
            if (a->text() == caption) {
                a->trigger();  // the plain plug-in's run reloads the data file
                ++runs;
            }
    ASSERT_EQ(runs, 4);
    // There is one decode per run, whatever the run ends in, and each decoded pointer is freed in
    // the same order.
    ASSERT_EQ(watched->decoded.size(), 4u);
    EXPECT_NE(watched->decoded[0], nullptr);
    EXPECT_EQ(watched->freed, watched->decoded);
    // The plain plug-in's reload leaves the same number of events as before.
    EXPECT_EQ(watched->Q5File()->Events.Count(), events);
}

TEST_F(Window, CommunicationLogKeepsItsLastFiftyTextLines)
{
    frm->resize(700, 500);
    frm->show();
    frm->ConnectionPanel->show();
    QApplication::processEvents();
    std::string words;
    // Forty repeated words make each line long enough to wrap in the 700-pixel window. The count
    // being checked is of text lines, not of wrapped rows.
    for (int i = 0; i < 40; ++i) words += " received";
    for (int i = 1; i <= 301; ++i) frm->Core().LogInfoToDialog("line " + std::to_string(i) + words);
    QApplication::processEvents();
    EXPECT_EQ(frm->Memo->blockCount(), 50);
    EXPECT_TRUE(frm->Memo->document()->firstBlock().text().startsWith("line 252 ")) << frm->Memo->document()->firstBlock().text().toStdString();
    EXPECT_TRUE(frm->Memo->document()->lastBlock().text().startsWith("line 301 "));
}

TEST_F(Window, ToolBarButtonsKeepTheirIconsWithoutTextLabels)
{
    frm->show();
    QApplication::processEvents();
    std::vector<QAction*> actions = frm->UpperButtons;
    actions.push_back(frm->ConnectAct);
    actions.push_back(frm->StopAct);
    std::vector<int> withText;
    for (QAction* a : actions) {
        EXPECT_FALSE(a->icon().isNull()) << a->text().toStdString();
        // The width of each button with its text label is kept for comparison after the labels are
        // turned off.
        withText.push_back(frm->UpperToolBar->widgetForAction(a)->sizeHint().width());
    }
    // "Text labels" off, from the tool bar's pop-up menu.
    frm->TextLabelsAct->trigger();
    QApplication::processEvents();
    EXPECT_FALSE(frm->ShowToolBarCaption());
    for (size_t i = 0; i < actions.size(); ++i) {
        auto* b = qobject_cast<QToolButton*>(frm->UpperToolBar->widgetForAction(actions[i]));
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->toolButtonStyle(), Qt::ToolButtonIconOnly);
        EXPECT_LT(b->sizeHint().width(), withText[i]) << actions[i]->text().toStdString();
    }
    frm->TextLabelsAct->trigger();
    EXPECT_TRUE(frm->ShowToolBarCaption());
}

namespace {

QAction* MenuAction(QMainWindow* window, const QString& text)
{
    // Searches every menu found below the menu bar and returns the first action whose text matches
    // exactly. It returns nullptr when no action matches.
    for (QMenu* menu : window->menuBar()->findChildren<QMenu*>())
        for (QAction* a : menu->actions())
            if (a->text() == text) return a;
    return nullptr;
}

// Runs a command that opens a modal window; `look` sees the window shown, which is then closed.
void WithModal(const std::function<void()>& open, const std::function<void(QWidget*)>& look)
{
    bool seen = false;
    // Queued before `open` runs, so the timer fires inside the modal loop that `open` starts.
    // Closing the window is what lets `open` return.
    QTimer::singleShot(0, [&] {
        QWidget* w = QApplication::activeModalWidget();
        // When no modal window is active, `seen` stays false and the test fails after `open`
        // returns.
        if (!w) return;
        seen = true;
        // Lets the modal window finish its layout before `look` measures it.
        QApplication::processEvents();
        look(w);
        if (auto* d = qobject_cast<QDialog*>(w)) d->reject();
        else w->close();
    });
    open();
    EXPECT_TRUE(seen);
}

// The window is at least as large as its controls ask (within the screen), every tab title is in
// view and every column of its lists is as wide as its title and widest cell.
void ExpectShowsContents(QWidget* w)
{
    const std::string name = w->objectName().toStdString() + " \"" + w->windowTitle().toStdString() + "\"";
    // The window only has to reach its size hint within 90% of the available screen. For example,
    // with a 1920×1080 available area the room is 1728×972, so a hint of 2000×600 is cut to
    // 1728×600.
    const QSize room = w->screen()->availableGeometry().size() * 9 / 10;
    const QSize hint = w->sizeHint().boundedTo(room);
    EXPECT_GE(w->width(), hint.width()) << name;
    EXPECT_GE(w->height(), hint.height()) << name;
    for (QTabWidget* tabs : w->findChildren<QTabWidget*>()) {
        QTabBar* bar = tabs->tabBar();
        // The right edge of the last tab must lie within the tab bar, so that every tab title is
        // in view.
        EXPECT_LE(bar->tabRect(bar->count() - 1).right(), bar->width()) << name;
    }
    for (QTreeView* view : w->findChildren<QTreeView*>()) {
        // Hidden views, views that belong to another window, and views without a header are not
        // measured.
        if (!view->isVisible() || view->window() != w || view->header()->isHidden()) continue;
        QHeaderView* header = view->header();
        for (int c = 0; c < header->count(); ++c) {
            // A stretched last column takes what is left: at the screen's limit it may be cut.
            const bool stretched = header->stretchLastSection() && c == header->count() - 1;
            if (stretched && w->width() >= room.width()) continue;
            // A column needs the larger of two widths: what its title asks for and what its widest
            // cell asks for.
            const int need = std::max(header->sectionSizeHint(c), static_cast<QAbstractItemView*>(view)->sizeHintForColumn(c));
            EXPECT_GE(header->sectionSize(c), need) << name << " column " << c << " "
                                                    << view->model()->headerData(c, Qt::Horizontal).toString().toStdString();
        }
    }
}

}  // namespace

TEST_F(Window, EveryWindowOpensAtASizeThatShowsItsContents)
{
    // Expert mode is turned on, and the sample file is loaded before the parameter editor opens so
    // its list has rows.
    Make({"-debug"});
    frm->show();
    QApplication::processEvents();
    ExpectShowsContents(frm.get());
    frm->OpenFile(Sample());
    WithModal([&] { frm->ConfigBtnClick(); }, ExpectShowsContents);
    WithModal([&] { frm->ParamEditMnuClick(); }, [](QWidget* w) {
        ExpectShowsContents(w);
        // Names and values read whole, not cut to "Nam" and "Valu".
        auto* list = w->findChild<QTreeWidget*>("ParListView");
        ASSERT_NE(list, nullptr);
        ASSERT_GT(list->topLevelItemCount(), 0);
        EXPECT_GE(list->columnWidth(0), list->fontMetrics().horizontalAdvance("Name") + 10);
        EXPECT_GE(list->columnWidth(1), list->fontMetrics().horizontalAdvance("Value") + 10);
    });
    for (const char* command : {"Transmissions historic...", "Convert in ASCII...", "Merge the Q5 files...",
                                "Conversion tools...", "Information about the scenarios...", "Scripts edition..."}) {
        QAction* a = MenuAction(frm.get(), command);
        ASSERT_NE(a, nullptr) << command;
        // Script editing is only checked when a script list was loaded.
        if (std::string(command) == "Scripts edition..." && !frm->Scripts) continue;
        WithModal([&] { a->trigger(); }, ExpectShowsContents);
    }
    WithModal([&] { frm->AboutMnuClick(); }, ExpectShowsContents);
}

// What a user edits is the user's own: the script list of the data folder (shared by every user of an
// installation) is read as the default, the script editor's OK saves the user's list in the user's data
// folder (made for it), and leaves the data folder as it was; the next start reads the user's list.
TEST_F(Window, EditedScriptListIsSavedInTheUserDataFolder)
{
    const fs::path installed = home.Root() / "installed";
    fs::create_directories(installed);
    // Copies the installed data files into a private folder, so the test can change and compare
    // them.
    for (const auto& entry : fs::directory_iterator(std::getenv("ZELT_DATA_DIR")))
        if (entry.is_regular_file()) fs::copy_file(entry.path(), installed / entry.path().filename());
    {
        TScriptsList defaults;
        defaults.LoadFromFile((installed / "Scripts.lst").string());
        // Adds one script named "Morning" to the shared list, so the user's copy can be shown to
        // start from it.
        defaults.Add(std::make_unique<TScript>())->Name = "Morning";
        ASSERT_TRUE(defaults.SaveToFile());
    }
    const std::string installedList = ScopedTestHome::Read(installed / "Scripts.lst");
    // Points ZELT_DATA_DIR at the private copy for the rest of the test.
    home.Set("ZELT_DATA_DIR", installed.string());
    RegisterScriptsListHooks();
    struct HooksReset {
        // Clears the hooks when the test ends, including when an ASSERT leaves early, so later
        // tests get none.
        ~HooksReset() { TZELT::SetScriptsListHooks({}, {}); }
    } reset;
    Make({});
    frm->Scripts = ScriptsList();
    ASSERT_NE(frm->Scripts, nullptr);
    ASSERT_EQ(frm->Scripts->Count(), 1);

    QAction* edit = MenuAction(frm.get(), "Scripts edition...");
    ASSERT_NE(edit, nullptr);
    bool edited = false;
    // Inside the editor's modal loop, adds a new script and presses OK. If no OK button is found,
    // the editor is rejected and `edited` stays false.
    QTimer::singleShot(0, [&] {
        auto* editor = qobject_cast<TEditScriptFrm*>(QApplication::activeModalWidget());
        if (!editor) return;
        editor->NewScriptMnuClick();
        auto* ok = editor->findChild<QPushButton*>("OKBtn");
        if (!ok) return editor->reject();
        edited = true;
        ok->click();
    });
    edit->trigger();
    ASSERT_TRUE(edited) << "the script editor was not shown with its OK button";

    EXPECT_EQ(ScopedTestHome::Read(installed / "Scripts.lst"), installedList) << "the data folder's list was changed";
    // The user's list is written below the test home's data folder. It holds two scripts, the
    // shared "Morning" first.
    const fs::path own = home.Root() / "data" / "zelt" / "Scripts.lst";
    TScriptsList saved;
    saved.LoadFromFile(own.string());
    ASSERT_EQ(saved.Count(), 2) << own;
    EXPECT_EQ(saved.Item(0)->Name, "Morning");

    // A fresh start is expected to read the user's list of two, not the shared list of one.
    Make({});
    ASSERT_NE(ScriptsList(), nullptr);
    EXPECT_EQ(ScriptsList()->Count(), 2);
}

TEST_F(Window, SavedPlacementWinsOverTheFittedSize)
{
    frm->show();
    QApplication::processEvents();
    // Records the size the window picked for itself, then enlarges it by 120×80.
    const QSize fitted = frm->size();
    frm->resize(fitted + QSize(120, 80));
    QApplication::processEvents();
    const QSize chosen = frm->size();
    frm->close();
    Make({});
    // The window built after closing is expected to come up at the size the user chose, not at its
    // fitted size.
    EXPECT_EQ(frm->size(), chosen);
}
