/*
 * Main window of the station program: it builds the menus, tool bars and panels, reads the
 * settings and the command line into the station core, hosts the plug-ins, and shows the loaded Q5
 * data file with its list of events. The core (FCore) owns the settings, the data file, the port
 * and the task queue. The window keeps a view of them: commands change the core, then
 * RefreshScnList and ShowQ5FileInfo redraw. Methods such as ConnectedChanged, PortStateChanged and
 * SupervisionTick copy the core's state into the widgets. Commands that must not run during a
 * transmission return early through RefuseWhileConnected.
 */
#include "station/ZELTFrm.h"

#include "station/CommandLine.h"
#include "station/DataFileCheck.h"

#include <QApplication>
#include <QChart>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QStyle>
#include <QTextBlock>
#include <QToolBar>
#include <QToolButton>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

#include "common/DataPaths.h"
#include "common/DateTime.h"
#include "common/DecimalSep.h"
#include "common/Evenement.h"
#include "common/FileUtils.h"
#include "common/Instrument.h"
#include "common/Prompt.h"
#include "common/Q5File.h"
#include "common/ScnType.h"
#include "common/StaParametre.h"
#include "common/StatusStore.h"
#include "common/Utils.h"
#include "common/Zelt.h"
#include "station/AboutBox.h"
#include "common/chart/ChartServices.h"
#include "station/ConfFrm.h"
#include "common/chart/HtmlHelp.h"
#include "station/ParamDump.h"
#include "station/ScnListModel.h"
#include "station/windows/ConversionASCIIFrm.h"
#include "station/windows/DialogParts.h"
#include "station/windows/EditScriptFrm.h"
#include "station/windows/EditStaParamsFrm.h"
#include "station/windows/FusionQ5Frm.h"
#include "station/windows/PalmImportFrm.h"
#include "station/windows/ScnInfoFrm.h"
#include "station/windows/ToolsFrm.h"
#include "station/windows/TransHistoFrm.h"
#include "station/link/ComTask.h"
#include "station/link/Media.h"
#include "station/link/Modem.h"
#include "station/link/Scripts.h"
#include "station/link/Transmission.h"

namespace {

// Short form used for every label text: converts bytes in the program's ANSI encoding into a
// QString.
QString Q(const std::string& bytes) { return AnsiToQString(bytes); }

// Warnings shared by the commands that need a loaded file or a selection.
const char* const kNoData = "No data in memory";
const char* const kSelectFirst = "Select first one or several measurements in the list";

// Wraps one section of an ini file as a getter and setter pair bound to that section name. The
// lambdas hold the raw ini pointer, so the ini object must outlive every use of the returned
// section; each caller here keeps it alive for the whole call.
TSettingsSection SectionOf(TCustomIniFile* ini, const std::string& section)
{
    TSettingsSection s;
    s.Get = [ini, section](const std::string& key, std::string& value) { return ini->TryReadString(section, key, value); };
    s.Set = [ini, section](const std::string& key, const std::string& value) { return ini->WriteString(section, key, value); };
    return s;
}

}  // namespace

// ---- construction -------------------------------------------------------------------------------------

TZELTFrm::TZELTFrm(TZELT& zelt, const std::vector<std::string>& args, QWidget* parent)
    : QMainWindow(parent), FZelt(zelt)
{
    setObjectName("ZELTFrm");
    setWindowTitle("ZELT Win");
    // The core comes first: menus, settings, command-line options and plug-ins all read or write
    // FCore->Settings and its other members.
    FCore = std::make_unique<TStationCore>(this, this);
    FStatus = std::make_unique<TStatusConfig>(zelt.RegistryKey());
    FVersion = GetBuildText();
    // Seeds std::rand with the current time, so later rand draws differ from one run to the next.
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    std::string last;
    // The text of the last transmitted event survives between runs: it is read back here, and each
    // later change is stored again through StoreLastEventText under the same key.
    if (FStatus->ReadString("LastTransScnStr", last)) FCore->Transmissions().SetLastEventText(last);
    FCore->OnLastEventText = [this](const std::string& text) { StoreLastEventText(text); };

    BuildMenus();
    BuildPanels();
    // Settings are loaded before the command line is read, so -COM=, -IP= and the other options
    // override the values from the ini file.
    LoadSettings();
    ReadCommandLineOptions(args);
    RegisterFileAssociation(".q5", (ProgramDir() / "zelt").string(), 0, "");
    // The plug-ins list is built after the settings, because it reads the plug-ins folder from
    // FZelt, and before FillPlugInContext, which does nothing without it.
    FPlugIns = std::make_unique<TPlugInsList>(*this, zelt.PlugInsDirectory());
    FHelp = std::make_unique<THTMLHelp>((InstalledDataDir() / "help" / "index.html").string());
    FPlugIns->AddFormMenus(this);
    FillPlugInContext();
    // The window is fitted to its contents first, so a stored placement, when there is one, wins
    // over the fitted size.
    FitWindowToContents(this);
    // Column widths and the tool bar caption state are restored only when a placement was stored;
    // otherwise the defaults from BuildPanels and BuildMenus stay.
    if (FStatus->LoadControlPlacement(this, "ZELTFrm")) {
        FStatus->LoadListViewColumns(ScnListView, "ZELTFrm_ScnCol");
        SetShowToolBarCaption(!FStatus->ReadBool("HideTBCaption", false));
    }
    // Runs after ReadCommandLineOptions, so a -DEBUG option has already set ModeExpert, and after
    // BuildMenus, so the expert actions exist.
    SetModeExpert(FCore->ModeExpert);
    FCore->ConfigureMedia();
    FCore->StartTimers();
    // No file is loaded yet at this point, so every information label shows "-".
    ShowQ5FileInfo();
}

// The media callbacks are cleared before the port is closed, so closing cannot call back into a
// window that is being destroyed. The owned objects are then released in a fixed order: the detail
// window, the plug-ins, the help, the core, and the status store last.
TZELTFrm::~TZELTFrm()
{
    FCore->StopTimers();
    if (TMedia* m = FCore->Media()) {
        m->OnData = nullptr;
        m->OnClosed = nullptr;
        m->Close();
    }
    FScnInfo.reset();
    FPlugIns.reset();
    FHelp.reset();
    FCore.reset();
    FStatus.reset();
}

// Build text from the compile-time ZELT_VERSION_TEXT macro, or empty when it is not defined;
// -DEBUG appends it to the window title.
std::string TZELTFrm::GetBuildText() const
{
#ifdef ZELT_VERSION_TEXT
    return ZELT_VERSION_TEXT;
#else
    return {};
#endif
}

std::unique_ptr<TCustomIniFile> TZELTFrm::OpenSettings() const { return FZelt.OpenSettings(); }

void TZELTFrm::BuildMenus()
{
    // Adds one menu item with UTF-8 text and connects its trigger to a lambda. The window is the
    // connection context, so the connection ends with the window. The action is returned so that
    // tool bar buttons and expert-mode switching can reach it.
    auto act = [this](QMenu* menu, const char* text, auto slot) {
        QAction* a = menu->addAction(QString::fromUtf8(text));
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    QMenu* file = menuBar()->addMenu("&File");
    QAction* openAct = act(file, "&Open...", [this] { OpenMnuClick(); });
    openAct->setShortcut(QKeySequence("Ctrl+O"));
    QAction* saveAct = act(file, "Save", [this] { SaveMnuClick(); });
    saveAct->setShortcut(QKeySequence("Ctrl+S"));
    act(file, "Save as...", [this] { SaveAsMnuClick(); });
    file->addSeparator();
    act(file, "Convert in ASCII...", [this] {
        const TStationSettings& s = FCore->Settings;
        TConversionASCIIFrm dialog(s.AutoRecordPath, s.ASCIIPeriod, s.BaseASCIIName, s.AddASCIIHeader, this);
        dialog.OnHelp = [this](int context) { FHelp->ShowTopic(context); };
        dialog.exec();
    });
    act(file, "Merge the Q5 files...", [this] {
        TFusionQ5Frm dialog(FCore->Settings.AutoRecordPath, this);
        dialog.OnHelp = [this](int context) { FHelp->ShowTopic(context); };
        dialog.exec();
    });
    // Importing from the Palm is refused during a transmission; import errors go to the core's
    // error dialog log.
    QAction* palmAct = act(file, "Import from Palm...", [this] {
        if (RefuseWhileConnected()) return;
        TPalmImportFrm dialog(&FZelt, FCore->ModeExpert, [this](const std::string& line) { FCore->LogErrorToDialog(line); }, this);
        dialog.exec();
    });
    file->addSeparator();
    act(file, "&Quit", [this] { close(); });

    QMenu* tools = menuBar()->addMenu("Tools");
    act(tools, "Connect / Disconnect", [this] { ConnecterMnuClick(); });
    act(tools, "Transmissions historic...", [this] {
        TTransHistoFrm dialog(FCore->Transmissions(), FStatus.get(), this);
        dialog.OnHelp = [this](int context) { FHelp->ShowTopic(context); };
        dialog.exec();
    });
    QAction* paramAct = act(tools, "Parameters edition...", [this] { ParamEditMnuClick(); });
    act(tools, "Conversion tools...", [this] {
        TToolsFrm dialog(this);
        dialog.exec();
    });
    ScriptsAct = act(tools, "Scripts edition...", [this] {
        if (!Scripts) return ShowWarning("No scripts list is loaded.");
        TEditScriptFrm dialog(*Scripts, this);
        dialog.exec();
    });
    // These actions, together with Scripts edition and the scenario information entry and its
    // separator, are shown only in expert mode; SetModeExpert toggles them.
    Q5InfoAct = act(tools, "Q5 information...", [this] { Q5InfoMnuClick(); });
    InstrInfoAct = act(tools, "Instrument information...", [this] { InstrumentInfoMnuClick(); });
    tools->addSeparator();
    QAction* confAct = act(tools, "General setup", [this] { ConfigBtnClick(); });

    QMenu* measure = menuBar()->addMenu("Measurement");
    act(measure, "Delete the measurements", [this] { DeleteMnuClick(); });
    act(measure, "Measurement detail...", [this] { DetailMnuClick(); });
    QAction* asciiAct = act(measure, "Save the ASCII files", [this] { SaveAsciiMnuClick(); });
    ScnInfoSep = measure->addSeparator();
    ScnInfoAct = act(measure, "Information about the scenarios...", [this] {
        TListDecodedScnFrm dialog(gListScn, this);
        dialog.exec();
    });

    // The Processing menu starts hidden, and so does its button in the mirror bar. Both are kept
    // in members so they can be shown again.
    FProcessingMenu = menuBar()->addMenu("&Processing");
    FProcessingMenu->menuAction()->setVisible(false);

    QMenu* help = menuBar()->addMenu("&Help");
    act(help, "Help &Summary", [this] { HelpMnuClick(); });
    act(help, "&About...", [this] { AboutMnuClick(); });

    // The menu tool bar mirrors the main menu.
    MenuToolBar = addToolBar("Menu");
    MenuToolBar->setObjectName("MenuToolBar");
    // Each button opens the very same QMenu object, so any item added to a menu later also appears
    // under its button.
    for (QMenu* m : {file, tools, measure, FProcessingMenu, help}) {
        auto* b = new QToolButton(MenuToolBar);
        b->setText(m->title());
        b->setMenu(m);
        b->setPopupMode(QToolButton::InstantPopup);
        QAction* holder = MenuToolBar->addWidget(b);
        // A widget in a tool bar is hidden through the QAction that addWidget returns; hiding the
        // widget itself would not remove it from the bar.
        if (m == FProcessingMenu) {
            FProcessingButton = holder;
            holder->setVisible(false);
        }
    }
    // The break puts the command bar on a row of its own below the menu bar.
    addToolBarBreak();

    UpperToolBar = addToolBar("Commands");
    UpperToolBar->setObjectName("UpperToolBar");
    // Icons of the desktop theme, else Qt's own, so that the buttons still say something without text.
    auto icon = [this](const char* themeName, QStyle::StandardPixmap fallback) {
        return QIcon::fromTheme(themeName, style()->standardIcon(fallback));
    };
    // A command button triggers the matching menu action, so the button and the menu share one
    // handler. It is also listed in UpperButtons, which ConnectedChanged disables during a
    // connection.
    auto button = [this](const char* caption, const char* hint, QAction* same, const QIcon& icon) {
        QAction* a = UpperToolBar->addAction(icon, caption);
        a->setToolTip(hint);
        connect(a, &QAction::triggered, same, &QAction::trigger);
        UpperButtons.push_back(a);
        return a;
    };
    button("Open", "Open a Q5 file", openAct, icon("document-open", QStyle::SP_DialogOpenButton));
    button("Save", "Save the Q5 file", saveAct, icon("document-save", QStyle::SP_DialogSaveButton));
    button("Palm", "Import from Palm", palmAct, icon("pda", QStyle::SP_DriveFDIcon));
    button("Parameters", "Parameters edition", paramAct, icon("document-properties", QStyle::SP_FileDialogDetailedView));
    button("Configuration", "General setup", confAct, icon("preferences-system", QStyle::SP_ComputerIcon));
    button("ASCII", "Save the ASCII files", asciiAct, icon("text-x-generic", QStyle::SP_FileIcon));
    // Writing the parameter file has no menu item: this button is connected straight to its
    // handler.
    QAction* wrt = UpperToolBar->addAction(icon("document-save-as", QStyle::SP_FileDialogContentsView), "Wrt Param.");
    wrt->setToolTip("Save the parameters file");
    connect(wrt, &QAction::triggered, this, [this] { WriteParamBtnClick(); });
    UpperButtons.push_back(wrt);
    UpperToolBar->addSeparator();
    // The checked state of Connect stands for the connect button being down; PortStateChanged sets
    // it again from the core.
    ConnectAct = UpperToolBar->addAction(icon("network-connect", QStyle::SP_MediaPlay), "Connect");
    ConnectAct->setCheckable(true);
    connect(ConnectAct, &QAction::triggered, this, [this](bool down) { ConnectBtnClick(down); });
    // Stop starts disabled, and ConnectedChanged enables it only while a connection runs.
    StopAct = UpperToolBar->addAction(icon("process-stop", QStyle::SP_MediaStop), "Stop");
    StopAct->setToolTip("End the communication");
    StopAct->setEnabled(false);
    connect(StopAct, &QAction::triggered, this, [this] { StopTransBtnClick(); });
    UpperToolBar->setContextMenuPolicy(Qt::CustomContextMenu);
    // The check mark of this action mirrors FShowToolBarCaption; SetShowToolBarCaption keeps the
    // two in step.
    TextLabelsAct = new QAction("Text labels", this);
    TextLabelsAct->setCheckable(true);
    TextLabelsAct->setChecked(true);
    connect(TextLabelsAct, &QAction::triggered, this, [this](bool on) { SetShowToolBarCaption(on); });
    connect(UpperToolBar, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
        QMenu menu;
        menu.addAction(TextLabelsAct);
        menu.exec(UpperToolBar->mapToGlobal(p));
    });
    SetShowToolBarCaption(FShowToolBarCaption);  // text labels until the stored state says otherwise
}

void TZELTFrm::BuildPanels()
{
    // A vertical splitter: the file information and the event list sit on top, the connection
    // panel below, and the connection panel stays hidden until the port opens.
    auto* splitter = new QSplitter(Qt::Vertical, this);
    setCentralWidget(splitter);

    auto* top = new QWidget(splitter);
    auto* topLayout = new QVBoxLayout(top);
    auto* info = new QGroupBox("Q5 file information", top);
    auto* grid = new QGridLayout(info);
    // Puts a caption and its value side by side, at grid columns col*2 and col*2+1, so each row
    // holds two pairs. For example, row 2 with col 1 fills grid columns 2 and 3. The value can be
    // selected with the mouse.
    auto label = [&](const char* caption, int row, int col) {
        grid->addWidget(new QLabel(caption, info), row, col * 2);
        auto* value = new QLabel("-", info);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        grid->addWidget(value, row, col * 2 + 1);
        return value;
    };
    NameLbl = label("Name :", 0, 0);
    SizeLbl = label("Size :", 1, 0);
    DataLbl = label("Data :", 2, 0);
    InstrumentLbl = label("Instrument :", 0, 1);
    PcDateLbl = label("PC Date :", 1, 1);
    InstrDateLbl = label("Instr Date :", 2, 1);
    topLayout->addWidget(info);

    // A table view keeps nothing per row beyond its header's section sizes: a list of a million rows
    // costs a few bytes a row.
    ScnListView = new QTableView(top);
    ScnListView->setObjectName("ScnListView");
    // The model is given a function that returns the current data file, not the file itself. It
    // therefore always reads the file the core holds now, even after ReplaceDataFile has swapped
    // it.
    ScnListModel = new TScnListModel([this] { return Q5File(); }, ScnListView);
    ScnListView->setModel(ScnListModel);
    ScnListView->verticalHeader()->hide();
    // Row height is the font height plus 4 pixels of spacing.
    ScnListView->verticalHeader()->setDefaultSectionSize(ScnListView->fontMetrics().height() + 4);
    ScnListView->setShowGrid(false);
    ScnListView->setWordWrap(false);
    ScnListView->horizontalHeader()->setStretchLastSection(true);
    ScnListView->horizontalHeader()->setHighlightSections(false);
    ScnListView->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    ScnListView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ScnListView->setSelectionBehavior(QAbstractItemView::SelectRows);
    ScnListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // These starting widths apply only when no stored column widths are found in the constructor.
    ScnListView->setColumnWidth(0, 60);
    ScnListView->setColumnWidth(1, 140);
    ScnListView->setColumnWidth(2, 50);
    ScnListView->horizontalHeader()->setSectionsClickable(true);
    // Header clicks go to SortByColumn, which keeps its own direction for each column; the view's
    // built-in sorting is not used.
    connect(ScnListView->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int c) { SortByColumn(c); });
    connect(ScnListView, &QTableView::doubleClicked, this, [this] { DetailMnuClick(); });
    ScnListView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ScnListView, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
        QMenu menu;
        menu.addAction("See details", this, [this] { DetailMnuClick(); });
        menu.addAction("&Suppress", this, [this] { DeleteMnuClick(); });
        menu.exec(ScnListView->viewport()->mapToGlobal(p));
    });
    topLayout->addWidget(ScnListView, 1);

    ConnectionPanel = new QWidget(splitter);
    auto* connLayout = new QHBoxLayout(ConnectionPanel);
    auto* commGroup = new QGroupBox("Communication", ConnectionPanel);
    auto* commLayout = new QVBoxLayout(commGroup);
    // The communication log: MemoLine appends to it and keeps it short.
    Memo = new QPlainTextEdit(commGroup);
    Memo->setReadOnly(true);
    Memo->setObjectName("Memo");
    commLayout->addWidget(Memo);
    connLayout->addWidget(commGroup, 1);

    auto* status = new QGroupBox("Status", ConnectionPanel);
    auto* st = new QGridLayout(status);
    auto statusLabel = [&](const char* caption, int row) {
        st->addWidget(new QLabel(caption, status), row, 0);
        auto* v = new QLabel("-", status);
        st->addWidget(v, row, 1);
        return v;
    };
    StartLbl = statusLabel("Start :", 0);
    DurationLbl = statusLabel("Duration :", 1);
    CharsLbl = statusLabel("Received :", 2);
    SpeedLbl = statusLabel("Speed :", 3);
    // A 14 by 14 label with a 7 pixel radius draws a round lamp; ReceptionLed switches its colour.
    LedLbl = new QLabel(status);
    LedLbl->setFixedSize(14, 14);
    LedLbl->setStyleSheet("background: #303030; border-radius: 7px;");
    st->addWidget(LedLbl, 4, 0);
    Gauge = new QProgressBar(status);
    Gauge->setRange(0, 100);
    st->addWidget(Gauge, 4, 1);
    SpeedChart = new TChart(status);
    SpeedChart->SetLegendVisible(false);
    // The bottom axis runs from 0 to 29, matching the 30 throughput samples that SupervisionTick
    // draws.
    SpeedChart->SetAxisRange(TChart::Bottom, 0, 29);
    SpeedChart->SetAllowZoom(false);
    SpeedChart->setMinimumSize(260, 150);
    SpeedChart->SetValueFormat(TChart::Left, "0");
    SpeedChart->SetValueFormat(TChart::Bottom, "0");
    SpeedChart->chart()->setMargins(QMargins(2, 2, 2, 2));
    st->addWidget(SpeedChart, 5, 0, 1, 2);
    connLayout->addWidget(status);

    RSPanel = new QWidget(ConnectionPanel);
    auto* rs = new QVBoxLayout(RSPanel);
    FRSEdit = new QLineEdit(RSPanel);
    rs->addWidget(FRSEdit);
    auto* sendBtn = new QPushButton("Send", RSPanel);
    FRSCrLf = new QCheckBox("Send CR-LF", RSPanel);
    auto* editLog = new QPushButton("Edit RS Log...", RSPanel);
    auto* delLog = new QPushButton("Delete the RS-232 log file", RSPanel);
    auto* memoView = new QCheckBox("Edit RS-232 dialog", RSPanel);
    auto* inactive = new QCheckBox("Inactive reply", RSPanel);
    for (QWidget* w : std::initializer_list<QWidget*>{sendBtn, FRSCrLf, editLog, delLog, memoView, inactive}) rs->addWidget(w);
    connect(sendBtn, &QPushButton::clicked, this, [this] {
        // '^' + character is that character's code minus 64, "^^" a caret; a final caret stays one.
        const std::string text = QStringToAnsi(FRSEdit->text());
        std::string bytes;
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '^' && i + 1 < text.size()) {
                ++i;
                // For example, "^M" gives 77 - 64 = 13, a carriage return, and "^[" gives 91 - 64
                // = 27, an escape.
                bytes += text[i] == '^' ? '^' : static_cast<char>(text[i] - 64);
            } else {
                bytes += text[i];
            }
        }
        // CR-LF is added after decoding. The text is then cut at its first NUL byte, so "AB^@C"
        // sends only "AB", and capped at 255 bytes; both cuts also apply to the CR-LF. An empty
        // result sends nothing.
        if (FRSCrLf->isChecked()) bytes += "\r\n";
        bytes = bytes.substr(0, bytes.find('\0'));
        if (bytes.size() > 255) bytes.resize(255);
        if (!bytes.empty()) FCore->SendToInstrument(bytes.data(), static_cast<int>(bytes.size()));
    });
    connect(editLog, &QPushButton::clicked, this, [this] {
        // The RS-232 log lives in the core's log folder and is opened with the system's handler
        // only when it exists.
        const std::string log = FCore->LogFolder + "/ZELTWIN.LOG";
        if (FileExists(log)) OpenFileWithShell(log);
    });
    connect(delLog, &QPushButton::clicked, this, [this] { DeleteFileIfExists(FCore->LogFolder + "/ZELTWIN.LOG"); });
    // These two check boxes write straight into flags of the core, with no saving.
    connect(memoView, &QCheckBox::toggled, this, [this](bool on) { FCore->MemoView = on; });
    connect(inactive, &QCheckBox::toggled, this, [this](bool on) { FCore->InactiveReply = on; });
    connLayout->addWidget(RSPanel);
    // Both panels start hidden. PortStateChanged shows the connection panel while the port is
    // open, and the RS panel only in expert mode with the debug panel setting on.
    RSPanel->hide();
    ConnectionPanel->hide();
}

// ---- settings -----------------------------------------------------------------------------------------

void TZELTFrm::LoadSettings()
{
    TStationSettings& s = FCore->Settings;
    // Reads the main section named by RegBaseSecName. When the ini file cannot be opened, the
    // settings keep the values they already had, and the fixes below still run.
    if (auto ini = OpenSettings()) LoadStationSettings(s, SectionOf(ini.get(), FZelt.RegBaseSecName()));
    // A trailing slash, so file names can be appended to the recording folder directly.
    s.AutoRecordPath = IncludeTrailingSlash(s.AutoRecordPath);
    // When the configured end-of-transfer sound file is missing, ROOSTER.WAV from the program
    // folder takes its place.
    if (!FileExists(s.SoundEndTransFile)) s.SoundEndTransFile = (ProgramDir() / "ROOSTER.WAV").string();
    // Each separator goes through SetSeparator, whose field order is the same (list, decimal,
    // time, date for 0 to 3). An empty value there becomes DefaultSeparator(i), and the ASCII
    // format is applied again after each one.
    for (int i = 0; i < 4; ++i) {
        const std::string* v[] = {&s.SepList, &s.SepDec, &s.SepTime, &s.SepDate};
        SetSeparator(i, *v[i]);
    }
    ApplyAsciiOptions();
    FCore->Modem().SetInitStr(s.MODEMInitStr);
    FCore->Modem().Rings = s.MODEMNbRings;
}

// Returns false without a message when the ini file cannot be opened. Otherwise the result of each
// write is ANDed in, so one failed key makes the result false while the remaining keys are still
// written. The Debug section is written only in expert mode. UpdateFile then writes the file, and
// a failure shows the ini's last error.
bool TZELTFrm::SaveSettings()
{
    auto ini = OpenSettings();
    if (!ini) return false;
    TSettingsSection main = SectionOf(ini.get(), FZelt.RegBaseSecName());
    bool ok = SaveStationSettings(FCore->Settings, main);
    ok &= main.Set("PARDirectory", FZelt.PARDirectory());
    ok &= main.Set("PlugInsDirectory", FZelt.PlugInsDirectory());
    if (FCore->ModeExpert) ok &= SaveDebugSettingsTo(ini.get());
    ok &= ini->UpdateFile();
    if (!ok) ShowWarning("Unable to write the settings: " + ini->LastError());
    return ok;
}

// Writes the debug settings into the "Debug" section only; the caller must call UpdateFile for
// them to reach the disk.
bool TZELTFrm::SaveDebugSettingsTo(TCustomIniFile* ini)
{
    return ::SaveDebugSettings(FCore->Settings, SectionOf(ini, "Debug"));
}

// Opens the settings on its own, writes the Debug section and writes the file; the results are not
// checked.
void TZELTFrm::SaveDebugSettings()
{
    if (auto ini = OpenSettings()) {
        SaveDebugSettingsTo(ini.get());
        ini->UpdateFile();
    }
}

// `index` must lie in 0 to 3, in the order list, decimal, time, date. An empty value takes that
// separator's default, and the ASCII format is refreshed at once.
void TZELTFrm::SetSeparator(int index, const std::string& value)
{
    TStationSettings& s = FCore->Settings;
    std::string* fields[] = {&s.SepList, &s.SepDec, &s.SepTime, &s.SepDate};
    *fields[index] = value.empty() ? DefaultSeparator(index) : value;
    ApplyAsciiFormat(s);
}

void TZELTFrm::ApplyAsciiOptions() { ApplyAsciiFormat(FCore->Settings); }

// Turning expert mode off clears four debug flags in memory only; nothing is saved. Turning it on
// reads the Debug section. When LoadDebugSettings returns false, the current values are written
// there and the file is updated. The RS panel is then updated only when a media object exists.
void TZELTFrm::SetModeExpert(bool on)
{
    FCore->ModeExpert = on;
    if (FPlugIns) FPlugIns->SetExpertMode(on);
    for (QAction* a : {Q5InfoAct, InstrInfoAct, ScriptsAct, ScnInfoSep, ScnInfoAct}) a->setVisible(on);
    TStationSettings& s = FCore->Settings;
    if (!on) {
        s.DebugModemEchoOn = s.MakeTransLogFile = s.MakeCnxErrors = s.SeeRS232DebugPanel = false;
        return;
    }
    if (auto ini = OpenSettings()) {
        if (!LoadDebugSettings(s, SectionOf(ini.get(), "Debug"))) {
            SaveDebugSettingsTo(ini.get());
            ini->UpdateFile();
        }
    }
    if (FCore->Media()) ShowRSPanel(FCore->Media()->IsOpen() && s.SeeRS232DebugPanel);
}

void TZELTFrm::ReadCommandLineOptions(const std::vector<std::string>& args)
{
    TStationSettings& s = FCore->Settings;
    std::string dataFile;
    for (const std::string& arg : args) {
        // The value is the text after the first '=': "-COM=3" gives "3", and an argument without
        // '=' gives an empty value.
        const size_t eq = arg.find('=');
        const std::string value = eq == std::string::npos ? std::string() : arg.substr(eq + 1);
        switch (ArgumentKind(arg)) {
        case TArgumentKind::Debug:
            // -DEBUG turns on expert mode and adds the build text to the window title and to the
            // application's display name.
            FCore->ModeExpert = true;
            setWindowTitle(windowTitle() + Q(" [D " + FVersion + "]"));
            QApplication::setApplicationDisplayName(windowTitle());
            break;
        // -COM=, -IP= and -USB each choose the link type and turn on automatic connection; when
        // several are given, the last one sets the type.
        case TArgumentKind::Com:
            s.PortNum = value;
            s.TypeCom = TypeComSerial;
            s.AutoConnect = true;
            break;
        case TArgumentKind::Ip:
            s.RemoteIP = value;
            s.TypeCom = TypeComIp;
            s.AutoConnect = true;
            break;
        case TArgumentKind::Usb:
            s.TypeCom = TypeComUsb;
            s.AutoConnect = true;
            break;
        // -RUN= queues a task with no time-out that does not end with the port. The plug-in itself
        // runs in AutoRunPlugIn when the queue starts this task.
        case TArgumentKind::Run: {
            FPlugInName = value;
            auto task = std::make_unique<TComTask>();
            task->Name = "Automatic plug-in start";
            task->SetTimeOut(0);
            task->EndWithPort = false;
            task->OnStart = [this](TComTask*) { AutoRunPlugIn(); };
            FCore->Tasks().Add(std::move(task));
            break;
        }
        case TArgumentKind::DataFile:
            dataFile = arg;  // an argument beginning with '/' is a path here
            break;
        default:
            break;  // read elsewhere (-NOSPLASH, -CONFIG), or not an option of the window
        }
    }
    // The last data-file argument wins, and it becomes the start file only when none was set
    // before.
    if (FStartFile.empty()) FStartFile = dataFile;
}

// The name is taken and cleared first, so one -RUN= runs the plug-in at most once. A run counts as
// refused during a transmission, when RunByName fails, or when the plug-in's result is negative.
// Without a plug-ins list, FAutoRunRefused is left as it was. The task is ended in every case, so
// the queue moves on.
void TZELTFrm::AutoRunPlugIn()
{
    const std::string name = FPlugInName;
    FPlugInName.clear();
    if (!name.empty()) {
        if (FCore->Connected()) {
            MemoLine("The plug-in " + name + " is not run during a transmission.");
            FAutoRunRefused = true;
        } else if (FPlugIns) {
            // FRunningPlugIn holds the name only for the duration of the call.
            FRunningPlugIn = name;
            FAutoRunRefused = !FPlugIns->RunByName(name) || FPlugIns->LastExecuteResult() < 0;
            FRunningPlugIn.clear();
        }
    }
    FCore->Tasks().EndCurrent();
}

// True only when a plug-ins list exists and finds a plug-in of that name.
bool TZELTFrm::HasPlugIn(const std::string& name) const { return FPlugIns && FPlugIns->FindByName(name); }

std::string TZELTFrm::PlugInsFolder() const { return FZelt.PlugInsDirectory(); }

// An already loaded data file counts as a problem for the start file; otherwise an empty reason
// from UnreadableFileReason means the file can be read. On a problem a warning is shown, and
// automatic connection follows only when connectAfterBadFile is set. A good start file is loaded
// and ends the method without connecting. A loaded file that is not a data file stays loaded but
// is recorded as a problem.
void TZELTFrm::Start(bool connectAfterBadFile)
{
    if (!FStartFile.empty()) {
        FStartFileProblem = Q5File() ? "a data file is already loaded" : UnreadableFileReason(FStartFile);
        if (!FStartFileProblem.empty()) {
            ShowWarning(TextWithFileName("", FStartFile, "\nUnable to load the file."));
            if (!connectAfterBadFile) return;
        } else {
            SetQ5FileName(FStartFile);
            OpenQ5File(FStartFile);
            if (NotADataFile(*Q5File())) FStartFileProblem = "not a data file";
            return;
        }
    }
    // Automatic connection happens only with no file name set, and goes through the same path as
    // the menu command.
    if (Q5FileName().empty() && FCore->Settings.AutoConnect) ConnecterMnuClick();
}

void TZELTFrm::StoreLastEventText(const std::string& text) { FStatus->WriteString("LastTransScnStr", text); }

// ---- plug-in host -------------------------------------------------------------------------------------

void TZELTFrm::FillPlugInContext()
{
    // Gives the plug-ins the current mode, the media, and the address of the core's data-file
    // member rather than the file itself, along with the global lists and the write confirmation.
    // It is called again after each change of port, file, media or configuration.
    if (!FPlugIns) return;
    FPlugIns->FillContext(FCore->ModeExpert, FCore->Media(), &FCore->Q5File, gListScn, gInstrumentList,
                          FCore->Settings.ConfirmWrite);
}

// Decodes the data file's parameter block with the PAR folder. The returned object belongs to the
// caller, who hands it back to FreeStationParams, which deletes it as a TParamsList. Returns null
// when no file is loaded.
void* TZELTFrm::DecodeStationParams()
{
    if (!Q5File()) return nullptr;
    TDecodDorax decoder;
    return decoder.Decode(Q5File()->ParamBloc(), Q5File()->InstrumentId, FZelt.PARDirectory());
}

void TZELTFrm::FreeStationParams(void* params) { delete static_cast<TParamsList*>(params); }

// The core is given a fresh object with the same contents through Assign, and the list is rebuilt
// from it.
void TZELTFrm::ReloadCurrentDataFile()
{
    if (!Q5File()) return;
    auto* copy = new TQ5File();
    copy->Assign(Q5File());
    FCore->ReplaceDataFile(copy);
    RefreshScnList();
}

// Returns 0 when no scripts list is loaded.
int TZELTFrm::StartScripts() { return Scripts ? Scripts->StartScripts(*FCore, FCore->Tasks()) : 0; }

// ---- views --------------------------------------------------------------------------------------------

void TZELTFrm::ShowQ5FileInfo()
{
    TQ5File* f = Q5File();
    NameLbl->setText(FileNameToQString(Q5FileName()));
    if (!f) {
        for (QLabel* l : {SizeLbl, DataLbl, InstrumentLbl, PcDateLbl, InstrDateLbl}) l->setText("-");
        return;
    }
    // The size shows "..." when the image length is not positive but events exist, and "0 bytes"
    // when there are none.
    if (f->ImageLength > 0)
        SizeLbl->setText(QString::number(f->ImageLength) + " bytes");
    else
        SizeLbl->setText(f->Events.Count() > 0 ? "..." : "0 bytes");
    DataLbl->setText(QString::number(f->NbEvt()) + " scenarios");
    InstrumentLbl->setText(Q(f->InstruName()));
    PcDateLbl->setText(f->PcUtc < 2 ? QString("Unknown") : Q(ShortDateText(f->PcUtc) + " " + TimeText(f->PcUtc) + " UT"));
    if (f->InstrumentClock <= 1)
        InstrDateLbl->setText("Unknown");
    else if (f->SecondsKnown)
        InstrDateLbl->setText(Q(ShortDateText(f->InstrumentClock) + " " + TimeText(f->InstrumentClock)));
    else
        InstrDateLbl->setText(Q(ShortDateText(f->InstrumentClock) + " " + FormatDateTime("hh:nn", f->InstrumentClock) + ":??"));
}

// Uses the model's shortening, so this text matches the list column.
std::string TZELTFrm::ShortDataText(const std::string& text) { return TScnListModel::ShortDataText(text); }

void TZELTFrm::RefreshScnList()
{
    // The detail window may show an event that was just deleted or belonged to the file replaced.
    if (FScnInfo) FScnInfo->SetEvt(nullptr);
    // Resetting the counters makes the next click on any column start again at counter 1.
    std::fill(std::begin(FSortCounters), std::end(FSortCounters), 0);
    ShowQ5FileInfo();
    TQ5File* f = Q5File();
    if (!f) {
        ScnListModel->Clear();
        SizeLbl->setText("-");
        DataLbl->setText("-");
        return;
    }
    // The filters decide whether INI events and scenario errors appear as rows.
    ScnListModel->Rebuild(FCore->Settings.ShowINIEvt, FCore->Settings.ShowScnError);
}

// Only columns 0 to 3 sort. Worked example: the first click on column 1 sets its counter to 1, and
// since column 1 is not a text column, ascending = (true == false) = false, so it sorts
// descending; the next click sorts ascending. Column 0 sorts ascending first. The selection is
// cleared because the rows move.
void TZELTFrm::SortByColumn(int column)
{
    if (column < 0 || column > 3) return;
    int& counter = FSortCounters[column];
    counter = counter % 2 + 1;  // 1, 2, 1, ...
    // Counter 1: text columns ascending, date and size descending; counter 2 reverses.
    const bool textColumn = column == 0 || column == 3;
    const bool ascending = (counter == 1) == textColumn;
    ScnListView->clearSelection();
    ScnListModel->SortBy(column, ascending);
}

std::vector<int> TZELTFrm::SelectedEvents() const
{
    std::vector<int> out;
    // View rows are mapped to event indexes through the model, because sorting and filtering make
    // a row number differ from its event index. The result is sorted ascending.
    for (const QModelIndex& row : ScnListView->selectionModel()->selectedRows()) out.push_back(ScnListModel->EventAt(row.row()));
    std::sort(out.begin(), out.end());
    return out;
}

std::string TZELTFrm::HelpFile() const { return FHelp->HelpFile(); }

void TZELTFrm::ShowHelpTopic(int context) { FHelp->ShowTopic(context); }

void TZELTFrm::MemoLine(const std::string& text)
{
    // The echo to standard error is what an unattended run uses as its log.
    if (EchoMemoToStderr) std::fprintf(stderr, "%s\n", text.c_str());
    Memo->appendPlainText(Q(text));
    if (Memo->blockCount() > 300) {
        // Text lines, not the wrapped lines on screen: the last 50 stay.
        QTextCursor c(Memo->document());
        c.movePosition(QTextCursor::Start);
        // At 301 blocks the cursor moves 251 blocks forward from the start, selecting blocks 0 to
        // 250; removing them leaves the last 50.
        c.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, Memo->blockCount() - 50);
        c.removeSelectedText();
        Memo->verticalScrollBar()->setValue(Memo->verticalScrollBar()->maximum());
    }
}

void TZELTFrm::ConnectedChanged(bool connected)
{
    if (connected) {
        // The C locale keeps the month abbreviation in English whatever the system locale is.
        StartLbl->setText(Q(FormatDateTime("hh:nn:ss", FCore->ConnectionStart)) + " (" +
                          QLocale::c().toString(QDate::currentDate(), "dd MMM") + ")");
        Gauge->setValue(0);
        ScnListModel->Clear();
    }
    // While connected, only Stop stays usable among the tool bar buttons. The menu bar's own menus
    // stay open, and their commands guard themselves with RefuseWhileConnected.
    ConnectAct->setEnabled(!connected);
    StopAct->setEnabled(connected);
    for (QAction* a : UpperButtons) a->setEnabled(!connected);
    for (QAction* a : MenuToolBar->actions()) a->setEnabled(!connected);
}

void TZELTFrm::PortStateChanged()
{
    // Connect is enabled only when the core allows it and no connection runs; its checked state
    // always follows the core.
    ConnectAct->setEnabled(FCore->ConnectButtonEnabled() && !FCore->Connected());
    ConnectAct->setChecked(FCore->ConnectButtonDown());
    const bool open = FCore->Media() && FCore->Media()->IsOpen();
    ConnectionPanel->setVisible(open);
    ShowRSPanel(open && FCore->ModeExpert && FCore->Settings.SeeRS232DebugPanel);
    FillPlugInContext();
}

void TZELTFrm::ShowRSPanel(bool on) { RSPanel->setVisible(on); }

void TZELTFrm::Q5FileNameChanged()
{
    setWindowTitle("ZELT Win - " + FileNameToQString(ExtractFileName(Q5FileName())));
    NameLbl->setText(FileNameToQString(Q5FileName()));
}

// Clamped to the gauge range: 130 shows 100 and -5 shows 0.
void TZELTFrm::ProgressChanged(int percent) { Gauge->setValue(std::clamp(percent, 0, 100)); }

void TZELTFrm::ReceptionLed(bool on)
{
    LedLbl->setStyleSheet(on ? "background: #20e020; border-radius: 7px;" : "background: #303030; border-radius: 7px;");
}

void TZELTFrm::SupervisionTick()
{
    const TStationCore& c = *FCore;
    // Average speed over the whole connection: bytes divided by seconds, with 0 shown while no
    // second has passed.
    SpeedLbl->setText(QString::number(c.ConnectedSeconds ? c.ReceivedBytes / c.ConnectedSeconds : 0) + " Car./s");
    // The chart is rebuilt on every tick, and a series is added only when some sample is nonzero.
    SpeedChart->FreeAllSeries();
    int sum = 0;
    for (int v : c.Throughput) sum += v;
    if (sum != 0) {
        TChartSeries* s = SpeedChart->AddSeries(TSeriesKind::Line, "Car./s");
        // Throughput is a ring of 30 samples. Point x = i reads slot (ThroughputIndex + i) mod 30:
        // with an index of 7, x 0 is slot 7, x 22 is slot 29, and x 23 wraps to slot 0.
        for (int i = 0; i < 30; ++i) s->AddXY(i, c.Throughput[(c.ThroughputIndex + i) % 30]);
        SpeedChart->Repaint();
    }
    CharsLbl->setText(QString::number(c.ReceivedBytes));
    DurationLbl->setText(Q(FormatDateTime("hh:nn:ss", NowLocal() - c.ConnectionStart)));
}

void TZELTFrm::PlayEndSound()
{
    // No sound device layer in this build: the end of the transfer stays silent.
}

void TZELTFrm::DataFileReplaced()
{
    // The detail window is pointed at no event, since its event belonged to the file that was
    // replaced.
    if (FScnInfo) FScnInfo->SetEvt(nullptr);
    FillPlugInContext();
}

void TZELTFrm::MediaReconfigured() { FillPlugInContext(); }

// ---- file commands ------------------------------------------------------------------------------------

bool TZELTFrm::RefuseWhileConnected()
{
    // Returns true, after a warning, when a transmission runs; callers then stop.
    if (!FCore->Connected()) return false;
    ShowWarning("This command is not available during a transmission.");
    return true;
}

// Returns false only when the file does not exist. Otherwise the core receives a new TQ5File read
// from that name, and the list is rebuilt. The window's file name and the Modified flag are left
// to the callers.
bool TZELTFrm::OpenQ5File(const std::string& fileName)
{
    if (!FileExists(fileName)) return false;
    FCore->ReplaceDataFile(new TQ5File(fileName));
    FCore->Q5File->FileName = fileName;
    RefreshScnList();
    return true;
}

void TZELTFrm::OpenMnuClick()
{
    if (RefuseWhileConnected()) return;
    std::string dir;
    // Starts in the folder of the last file opened, which OpenFile stores.
    FStatus->ReadString("OpenQ5FileDir", dir);
    const QString path = QFileDialog::getOpenFileName(this, "Open a Q5 file", FileNameToQString(dir), "Q5 files (*.Q5 *.q5)");
    if (!path.isEmpty()) OpenFile(QStringToFileName(path));
}

// Asks before discarding unsaved changes. The name is set before loading. The wait cursor is
// restored even when loading throws, and the exception is then passed on. Modified is cleared only
// after the load returns.
void TZELTFrm::OpenFile(const std::string& path)
{
    if (RefuseWhileConnected()) return;
    if (FCore->Modified &&
        !AskYesNo("The current Q5 file was modified but not saved, do you want to continue and to loose the modifications ?"))
        return;
    SetQ5FileName(path);
    FStatus->WriteString("OpenQ5FileDir", ExtractFileDir(path));
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        OpenQ5File(path);
    } catch (...) {
        QApplication::restoreOverrideCursor();
        throw;
    }
    QApplication::restoreOverrideCursor();
    FCore->Modified = false;
}

// The replace question is asked only when askReplace is set, the file exists and ConfirmWrite is
// on. The file image is rebuilt before writing. Modified is cleared only after a successful write.
// Callers must have checked that a file is loaded.
bool TZELTFrm::SaveTo(const std::string& path, bool askReplace)
{
    if (askReplace && FileExists(path) && FCore->Settings.ConfirmWrite &&
        !AskYesNo("The file already exists.\nDo you want to replace it ?"))
        return false;  // nothing written: the data stay modified
    Q5File()->Rebuild();
    if (!Q5File()->SaveToFile(path)) {
        ShowWarning(TextWithFileName("Unable to save the file ", path));
        return false;
    }
    FCore->Modified = false;
    return true;
}

bool TZELTFrm::SaveMnuClick()
{
    if (!Q5File()) {
        ShowWarning(kNoData);
        return false;
    }
    // A file without a name is saved through Save as. The returned value tells whether it was
    // written, which closeEvent relies on.
    if (Q5FileName().empty()) return SaveAsMnuClick();
    return SaveTo(Q5FileName(), true);
}

bool TZELTFrm::SaveAsMnuClick()
{
    if (!Q5File()) {
        ShowWarning(kNoData);
        return false;
    }
    if (RefuseWhileConnected()) return false;
    std::string dir;
    FStatus->ReadString("SaveQ5FileDir", dir);
    QString path = QFileDialog::getSaveFileName(this, "Save the Q5 file", FileNameToQString(dir), "Q5 files (*.Q5 *.q5)");
    if (path.isEmpty()) return false;
    // A name without an extension gets ".Q5": "run1" becomes "run1.Q5", while "run1.dat" is kept
    // as it is.
    if (QFileInfo(path).suffix().isEmpty()) path += ".Q5";
    return SaveAs(QStringToFileName(path));
}

bool TZELTFrm::SaveAs(const std::string& path)
{
    if (!Q5File()) {
        ShowWarning(kNoData);
        return false;
    }
    if (RefuseWhileConnected()) return false;
    // The folder and the new name are stored before writing, so they remain even when the replace
    // is refused or the write fails.
    FStatus->WriteString("SaveQ5FileDir", ExtractFileDir(path));
    SetQ5FileName(path);
    return SaveTo(path, true);
}

void TZELTFrm::SaveAsciiMnuClick()
{
    TQ5File* f = Q5File();
    if (!f) return ShowWarning(kNoData);
    // ASCII export needs a file with at least one scenario and a file name, which is passed to
    // ExportAsciiFiles.
    if (f->NbEvt() == 0) return ShowWarning("No valid scenario in the Q5 file");
    if (Q5FileName().empty()) return ShowWarning("The Q5 file doesn't have a name");
    if (f->ExportAsciiFiles(Q5FileName(), FCore->Settings.AddASCIIHeader))
        ShowInfo("The ASCII files were created successfully.");
    else
        ShowWarning(TextWithFileName("Unable to write the ASCII files of ", Q5FileName()));
}

void TZELTFrm::DeleteMnuClick()
{
    if (!Q5File()) return ShowWarning(kNoData);
    const std::vector<int> selected = SelectedEvents();
    if (selected.empty()) return ShowWarning(kSelectFirst);
    if (RefuseWhileConnected()) return;
    // Deleting from the highest index down keeps the lower indexes valid: with 2 and 5 selected, 5
    // is deleted first, then 2.
    for (auto it = selected.rbegin(); it != selected.rend(); ++it) Q5File()->Events.Delete(*it);
    Q5File()->Rebuild();
    FCore->Modified = true;
    RefreshScnList();
}

void TZELTFrm::DetailMnuClick()
{
    const std::vector<int> selected = SelectedEvents();
    if (selected.empty() || !Q5File()) return ShowWarning(kSelectFirst);
    // The detail window is created once, and the selection-follow connection is made only then, so
    // it is never connected twice. The bounds check guards against an index the file no longer
    // holds.
    if (!FScnInfo) {
        FScnInfo = std::make_unique<TScnInfoFrm>(FCore->ModeExpert, this);
        // While it is shown, it follows the selection.
        connect(ScnListView->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
            const std::vector<int> now = SelectedEvents();
            if (FScnInfo && FScnInfo->isVisible() && !now.empty() && Q5File() && now[0] < Q5File()->Events.Count())
                FScnInfo->SetEvt(Q5File()->Events[now[0]]);
        });
    }
    FScnInfo->SetExpertMode(FCore->ModeExpert);
    // Shows the first selected event, which is the lowest index since SelectedEvents sorts.
    FScnInfo->SetEvt(Q5File()->Events[selected[0]]);
    FScnInfo->show();
}

void TZELTFrm::ParamEditMnuClick()
{
    if (!Q5File()) return ShowWarning(kNoData);
    if (RefuseWhileConnected()) return;
    // The file is marked modified and the list redrawn only when the editor returns true.
    if (EditStationParameters(Q5File(), FZelt.PARDirectory(), FCore->ModeExpert, this,
                              [this](int context) { FHelp->ShowTopic(context); })) {
        FCore->Modified = true;
        RefreshScnList();
    }
}

void TZELTFrm::WriteParamBtnClick()
{
    QString message;
    // WriteParamFile fills the message for both success and failure.
    if (WriteParamFile(Q5File(), Q5FileName(), FZelt.PARDirectory(), message))
        ShowInfo(message);
    else
        ShowWarning(message);
}

void TZELTFrm::Q5InfoMnuClick()
{
    TQ5File* f = Q5File();
    if (!f) return ShowWarning(kNoData);
    char head[64];
    // The type is shown in decimal and as two hex digits: 18 gives "18 (0x12)".
    std::snprintf(head, sizeof head, "Type: %d (0x%02X)", f->InstrumentType, f->InstrumentType);
    std::string text = std::string(head) + "\nInstruDef: " + f->InstrumentId + "\nParam: ";
    const std::string& p = f->ParamBloc();
    // The parameter block is shown in lines of 80 characters: a 200-character block gives lines of
    // 80, 80 and 40.
    for (size_t i = 0; i < p.size(); i += 80) text += "\n" + p.substr(i, 80);
    ShowInfo(text);
}

void TZELTFrm::InstrumentInfoMnuClick()
{
    TQ5File* f = Q5File();
    if (!f) return ShowWarning(kNoData);
    if (!f->Instrument) return ShowWarning("Instrument not defined!");
    std::string text = "Filters :\n";
    // One line for each filter, with its label, number and physical position.
    for (const auto& filter : f->Instrument->Filters)
        text += filter->GetLabel() + " Number:" + std::to_string(filter->Number) + " Physic:" +
                std::to_string(filter->Position) + "\n";
    ShowInfo(text);
}

void TZELTFrm::NotInThisVersion(const QString& what)
{
    ShowInfo(QStringToAnsi(what) + ": this tool is not part of this version of the station program.");
}

// Only an accepted dialog takes effect. The settings are saved, and the plug-ins list is destroyed
// and rebuilt from the plug-ins folder as it now stands, its menus added again. The plug-in
// context and the port state are then refreshed.
void TZELTFrm::ConfigBtnClick()
{
    TConfFrm dialog(*this, FZelt);
    if (dialog.exec() != QDialog::Accepted) return;
    SaveSettings();
    RefreshScnList();
    FPlugIns.reset();
    FPlugIns = std::make_unique<TPlugInsList>(*this, FZelt.PlugInsDirectory());
    FPlugIns->AddFormMenus(this);
    FillPlugInContext();
    PortStateChanged();
}

void TZELTFrm::ConnecterMnuClick()
{
    // Flips the Connect button, then acts as a click, so the menu, automatic connection and the
    // button all share one path.
    ConnectAct->setChecked(!ConnectAct->isChecked());
    ConnectBtnClick(ConnectAct->isChecked());
}

void TZELTFrm::ConnectBtnClick(bool down) { FCore->ConnectButton(down); }

void TZELTFrm::StopTransBtnClick() { FCore->StopTransmission(); }

void TZELTFrm::AboutMnuClick()
{
    TAboutBox box(*this);
    box.exec();
}

void TZELTFrm::HelpMnuClick() { FHelp->ShowHelp(); }

void TZELTFrm::keyPressEvent(QKeyEvent* event)
{
    // F1 opens the help anywhere, and Delete removes the selected events only while the list has
    // focus.
    if (event->key() == Qt::Key_F1) {
        HelpMnuClick();
        return;
    }
    if (event->key() == Qt::Key_Delete && ScnListView->hasFocus()) {
        DeleteMnuClick();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

void TZELTFrm::closeEvent(QCloseEvent* event)
{
    // No quitting during a transmission. Even when the user agrees to stop it, this close is still
    // refused.
    if (FCore->Connected()) {
        event->ignore();
        if (AskYesNo("You can't quit ZELTWin during a transmission, would you like to stop the transmission ?"))
            StopTransBtnClick();
        return;
    }
    if (Q5File() && FCore->Modified) {
        const int answer = AskYesNoCancel("Do you want to save the Q5 file modifications before exiting the program ?");
        if (answer == PromptCancel) {
            event->ignore();
            return;
        }
        // Yes closes only when the save succeeded and left nothing modified; No falls through to a
        // normal close.
        if (answer == PromptYes) {
            // Closes only once the file is safely saved.
            if (SaveMnuClick() && !FCore->Modified) {
                FCore->StopTimers();
                event->accept();
            } else {
                event->ignore();
            }
            return;
        }
    }
    // The placement, the column widths and the caption state, stored negated as HideTBCaption, are
    // saved. Data callbacks are then cut before the window closes.
    FStatus->SaveFormPlacement(this, "ZELTFrm");
    FStatus->SaveListViewColumns(ScnListView, "ZELTFrm_ScnCol");
    FStatus->WriteBool("HideTBCaption", !FShowToolBarCaption);
    FCore->StopTimers();
    if (TMedia* m = FCore->Media()) m->OnData = nullptr;
    event->accept();
}

// The tool bar style and the Text labels check mark are kept in step with FShowToolBarCaption.
void TZELTFrm::SetShowToolBarCaption(bool on)
{
    FShowToolBarCaption = on;
    UpperToolBar->setToolButtonStyle(on ? Qt::ToolButtonTextUnderIcon : Qt::ToolButtonIconOnly);
    TextLabelsAct->setChecked(on);
}
