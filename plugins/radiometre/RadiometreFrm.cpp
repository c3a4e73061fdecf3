/*
 * Shows radiometer acquisitions as a table or a chart of digital counts, radiances or
 * temperatures, per filter and mirror position. The data comes either from the host's download in
 * memory or from a chosen ".q5x" file, and calibrations are read from a store found through the
 * plug-in's directory. LoadData fills FData, and PrepareWindow then rebuilds the position and
 * filter lists from it. Every control change ends in Refresh, which rebuilds only the visible
 * page. The checked items of the two lists decide what the table, the chart and the zone removal
 * take into account.
 */
#include "plugins/radiometre/RadiometreFrm.h"
#include "common/chart/TableCells.h"

#include "common/DataPaths.h"
#include "common/DateTime.h"
#include "common/DecimalSep.h"
#include "common/FileUtils.h"
#include "common/Prompt.h"
#include "common/Q5File.h"
#include "common/analysis/ErreurFrm.h"
#include "common/analysis/ExtraGraph.h"
#include "common/analysis/RadioAboutBox.h"
#include "common/analysis/Q5xReader.h"
#include "plugins/radiometre/CalibrationFrm.h"
#include "plugins/radiometre/RadImport.h"
#include "common/chart/ChartServices.h"
#include "common/chart/HtmlHelp.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>

// The calibration editor while it runs modally from Calibration1Click, and null at every other
// time; C linkage lets code outside this namespace reach it.
extern "C" radio::TfCalibration* _fCalibration;

namespace radio {

namespace {

// Red sits in the low byte, green in the next and blue in the third: 0x0000FF gives pure red and
// 0xFF0000 pure blue.
QColor ColorOf(uint32_t bgr) { return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF); }

// Sets the object name, by which every control can be found with findChild, and returns the same
// pointer so a control is created and named in one expression.
template <class W>
W* Named(W* widget, const char* name)
{
    widget->setObjectName(name);
    return widget;
}

// Day of the year (1 on 1 January) plus the fraction of the day.
double JulianDay(double dateTime)
{
    int year = 0, month = 0, day = 0;
    DecodeDate(dateTime, year, month, day);
    double newYear = 0;
    TryEncodeDate(year, 1, 1, newYear);
    // The difference counts days from midnight on 1 January, so 20 January 20:15 lies 19.84375
    // days on and gives 20.84375.
    return dateTime - newYear + 1;
}

// Indexed by ChartKind in DrawChart, so the order must follow the values of ENumChartKind.
const char* const kTitles[] = {"Digital Count", "Radiance", "Temperature"};

// Lines of the store's warning box at most, the "... and N more" line included.
constexpr size_t kWarningLines = 20;

// Radiance and temperature cells: three decimals, every integer digit kept.
std::string ThreeDecimals(double value) { return FormatFixedSignificant(value, 3, 0, DecimalSeparator()); }

}  // namespace

// Without a host download the open dialog runs at once and repeats until a file loads or it is
// cancelled. With a download, that download is imported, and a nonzero status leaves the window
// empty.
TRadiometreFrm::TRadiometreFrm(TRadiometreData& data, TErreurFrm& errors, const TRadiometreHost& host,
                               QWidget* parent)
    : QDialog(parent), FData(data), FErrors(errors), FHost(host)
{
    BuildControls();
    // Cautions raised by the data while a view is built are collected in the error window, which
    // FillTable and DrawChart show once at their end.
    FData.OnCaution = [this](const std::string& line) { FErrors.AddMessage(line); };
    if (!FHost.DataFile()) {
        ShowWarning("No data in memory");
        OpenLoop();
        // Loaded stays false when the dialog was cancelled, so the user gets this second, fuller
        // warning.
        if (!Loaded) ShowWarning("No data in memory. Please load a data file to use plugin");
    } else if (LoadData("") == 0) {
        PrepareWindow();
        Loaded = true;
        FFileName = FHost.DataFile()->FileName;
    }
    // Nothing has replaced the host's data yet, so there is nothing to go back to.
    ReOuvrirlefichierQ51->setEnabled(false);
}

// FData is held by reference and is not owned here, so the callback that captures this must not
// outlive the window.
TRadiometreFrm::~TRadiometreFrm() { FData.OnCaution = nullptr; }

void TRadiometreFrm::BuildControls()
{
    setObjectName("RadiometreFrm");
    setWindowTitle("Radiometer data viewer");
    auto* menuBar = new QMenuBar(this);
    QMenu* file = menuBar->addMenu("File");
    Ouvrir1 = Named(file->addAction("Open q5x file"), "Ouvrir1");
    ReOuvrirlefichierQ51 = Named(file->addAction("Re-open Q5 file"), "ReOuvrirlefichierQ51");
    Fermer1 = Named(file->addAction("Close"), "Fermer1");
    Calibration1 = Named(menuBar->addAction("Calibration"), "Calibration1");
    QMenu* help = menuBar->addMenu("Help");
    Index1 = Named(help->addAction("Index"), "Index1");
    Index1->setShortcut(QKeySequence(Qt::Key_F1));
    Apropos1 = Named(help->addAction("About ..."), "Apropos1");
    connect(Ouvrir1, &QAction::triggered, this, [this] { Ouvrir1Click(); });
    connect(ReOuvrirlefichierQ51, &QAction::triggered, this, [this] { ReOuvrirlefichierQ51Click(); });
    // Close ends the dialog directly, with no check of its own.
    connect(Fermer1, &QAction::triggered, this, &QDialog::close);
    connect(Calibration1, &QAction::triggered, this, [this] { Calibration1Click(); });
    connect(Index1, &QAction::triggered, this, [this] { Index1Click(); });
    connect(Apropos1, &QAction::triggered, this, [this] { Apropos1Click(); });

    // Right panel.
    auto* panel = Named(new QWidget(this), "Panel1");
    auto* side = new QVBoxLayout(panel);
    side->addWidget(new QLabel("Positions :", panel));
    CLBPosition = Named(new QListWidget(panel), "CLBPosition");
    CLBPosition->setSortingEnabled(true);
    side->addWidget(CLBPosition);
    side->addWidget(new QLabel("Filters :", panel));
    CLBFiltre = Named(new QListWidget(panel), "CLBFiltre");
    side->addWidget(CLBFiltre);
    RadioButton1 = Named(new QRadioButton("Show source values", panel), "RadioButton1");
    RadioButton1->setToolTip("Display digital count (raw value)");
    RadioButton2 = Named(new QRadioButton("Show radiance", panel), "RadioButton2");
    RadioButton2->setToolTip("Compute radiance from measure and calibration");
    RadioButton3 = Named(new QRadioButton("Show temperature", panel), "RadioButton3");
    RadioButton3->setToolTip("Compute temperature from measure and calibration");
    CBBlack = Named(new QCheckBox("Show black temperature", panel), "CBBlack");
    CBBlack->setToolTip("Display black body temperature for equiped radiometers");
    CBJulien = Named(new QCheckBox("Use julian date", panel), "CBJulien");
    CBJulien->setToolTip("Show date and hour in days from start of year");
    Button1 = Named(new QPushButton("Export ASCII", panel), "Button1");
    for (QWidget* w : std::initializer_list<QWidget*>{RadioButton1, RadioButton2, RadioButton3, CBBlack, CBJulien, Button1})
        side->addWidget(w);
    // Counts are the starting view; CBBlack stays hidden until SetChartKind selects temperatures.
    RadioButton1->setChecked(true);
    CBBlack->setVisible(false);

    // Pages.
    PageControl1 = Named(new QTabWidget(this), "PageControl1");
    TabSheet1 = Named(new QWidget, "TabSheet1");
    StringGrid1 = Named(new QTableWidget(TabSheet1), "StringGrid1");
    StringGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    KeepCellsOnOneLine(*StringGrid1);
    (new QVBoxLayout(TabSheet1))->addWidget(StringGrid1);
    TabSheet2 = Named(new QWidget, "TabSheet2");
    auto* graph = new QVBoxLayout(TabSheet2);
    GfxChart = Named(new TChart(TabSheet2), "GfxChart");
    GfxChart->SetPanning(TChart::PanHorizontal);
    graph->addWidget(GfxChart, 1);
    auto* bottom = Named(new QWidget(TabSheet2), "Panel2");
    auto* tools = new QHBoxLayout(bottom);
    auto* hints = new QVBoxLayout;
    hints->addWidget(new QLabel("To zoom, us left button on graph", bottom));
    hints->addWidget(new QLabel("To slide on time axis, use right button", bottom));
    tools->addLayout(hints);
    SpeedButton1 = Named(new QToolButton(bottom), "SpeedButton1");
    SpeedButton1->setText("Zone");
    SpeedButton1->setToolTip("Provide tool to remove measure. Select zone of data to remove.");
    SpeedButton2 = Named(new QToolButton(bottom), "SpeedButton2");
    SpeedButton2->setText("Zoom");
    SpeedButton2->setToolTip(
        "Enable zoom tool. To zoom select a zone from upper left corner to bottom right one");
    // A group of their own, so that they never take the check of the "Points" and "Curves" buttons.
    auto* toolGroup = new QButtonGroup(bottom);
    for (QToolButton* b : {SpeedButton1, SpeedButton2}) {
        b->setCheckable(true);
        toolGroup->addButton(b);
        tools->addWidget(b);
    }
    // The zoom tool is active first, which matches FZoneTool being false.
    SpeedButton2->setChecked(true);
    RadioButton4 = Named(new QRadioButton("Points", bottom), "RadioButton4");
    RadioButton5 = Named(new QRadioButton("Curves", bottom), "RadioButton5");
    RadioButton4->setChecked(true);
    tools->addWidget(RadioButton4);
    tools->addWidget(RadioButton5);
    Button2 = Named(new QPushButton("Unzoom", bottom), "Button2");
    Button2->setToolTip("Unzoom. Unzoom could also be done by making a zone from bottom right corner to upper left one");
    tools->addWidget(Button2);
    graph->addWidget(bottom);
    PageControl1->addTab(TabSheet1, "Table");
    PageControl1->addTab(TabSheet2, "Graph");

    auto* layout = new QHBoxLayout(this);
    layout->setMenuBar(menuBar);
    layout->addWidget(PageControl1, 1);
    layout->addWidget(panel);

    OpenDialog1 = Named(new QFileDialog(this, "Open q5x file"), "OpenDialog1");
    OpenDialog1->setOption(QFileDialog::DontUseNativeDialog);
    OpenDialog1->setNameFilter("File Q5 xml (*.q5x)");
    OpenDialog1->setFileMode(QFileDialog::ExistingFile);
    SaveDialog1 = Named(new QFileDialog(this, "Export ASCII"), "SaveDialog1");
    SaveDialog1->setOption(QFileDialog::DontUseNativeDialog);
    SaveDialog1->setAcceptMode(QFileDialog::AcceptSave);

    // Every view-kind button stores the kind, which also sets CBBlack's visibility, and then
    // redraws.
    auto kind = [this](ENumChartKind k) {
        SetChartKind(k);
        Refresh();
    };
    connect(RadioButton1, &QRadioButton::clicked, this, [kind] { kind(ViewCN); });
    connect(RadioButton2, &QRadioButton::clicked, this, [kind] { kind(ViewLumi); });
    connect(RadioButton3, &QRadioButton::clicked, this, [kind] { kind(ViewTemp); });
    // SerieKind 0 draws one point series per filter; 1 draws one line series per filter and
    // position.
    connect(RadioButton4, &QRadioButton::clicked, this, [this] { SerieKind = 0; Refresh(); });
    connect(RadioButton5, &QRadioButton::clicked, this, [this] { SerieKind = 1; Refresh(); });
    // itemChanged fires on every check toggle; PrepareWindow blocks these signals while it fills
    // the lists.
    connect(CLBPosition, &QListWidget::itemChanged, this, [this] { Refresh(); });
    connect(CLBFiltre, &QListWidget::itemChanged, this, [this] { Refresh(); });
    connect(CBBlack, &QCheckBox::clicked, this, [this] { Refresh(); });
    connect(CBJulien, &QCheckBox::clicked, this, [this] { Refresh(); });
    // Only the visible page is built, so changing tabs must rebuild the page now shown.
    connect(PageControl1, &QTabWidget::currentChanged, this, [this] { Refresh(); });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { GfxChart->UndoZoom(); });
    // With chart zoom off, a left drag draws the removal box instead of zooming.
    connect(SpeedButton1, &QToolButton::clicked, this, [this] {
        FZoneTool = true;
        GfxChart->SetAllowZoom(false);
    });
    connect(SpeedButton2, &QToolButton::clicked, this, [this] {
        FZoneTool = false;
        GfxChart->SetAllowZoom(true);
    });
    // Keyboard modifiers are dropped; the handlers need only the button and the position.
    GfxChart->OnMouseDown = [this](Qt::MouseButton b, Qt::KeyboardModifiers, int x, int y) { GfxChartMouseDown(b, x, y); };
    GfxChart->OnMouseMove = [this](Qt::KeyboardModifiers, int x, int y) { GfxChartMouseMove(x, y); };
    GfxChart->OnMouseUp = [this](Qt::MouseButton b, Qt::KeyboardModifiers, int x, int y) { GfxChartMouseUp(b, x, y); };
    resize(980, 640);
}

// The store's location comes from TCalibrationStore built on the plug-in file's directory, and is
// returned as bytes for messages and for LoadCalibrations.
std::string TRadiometreFrm::StorePath() const
{
    return PathToBytes(TCalibrationStore(BytesToPath(ExtractFileDir(FHost.PlugInFileName))).ReadPath());
}

// Clears FData first, so a failing file leaves an empty data set. A non-empty name imports that
// ".q5x" file; an empty one imports the host's download with its station parameters. Calibrations
// are loaded in both cases, whatever the import status. The status is returned, and 0 means
// loaded.
int TRadiometreFrm::LoadData(const std::string& fileName)
{
    FData.Clear();
    int status = 0;
    if (!fileName.empty()) {
        TImportDataXml import(fileName, FData, TQ5xVariant::Radiometre);
        status = import.Status;
        if (status == TImportDataXml::StatusUnreadable) ShowWarning(import.Error.MessageText());
    } else {
        status = TImportHostData(FData, FHost.DataFile(), FHost.StationParams).Status;
    }
    std::vector<std::string> warnings;
    std::string error;
    // A store that cannot be read gives a warning only; it does not change the returned status.
    if (!FData.LoadCalibrations(BytesToPath(StorePath()), warnings, error))
        ShowWarning(TextWithFileName("The calibrations cannot be read from ", StorePath(), ": " + error));
    if (!warnings.empty()) {
        // A box that fits on the screen: the first lines, then how many more.
        QString text = TextWithFileName("Some calibrations of ", StorePath(), " could not be read:");
        // With 50 warnings, 19 lines are listed, followed by "... and 31 more", which makes 20
        // lines. With exactly 20 warnings, all 20 are listed and no count line is added.
        const size_t shown = warnings.size() > kWarningLines ? kWarningLines - 1 : warnings.size();
        for (size_t i = 0; i < shown; ++i) text += AnsiToQString("\n" + warnings[i]);
        if (shown < warnings.size()) text += QString("\n... and %1 more").arg(warnings.size() - shown);
        ShowWarning(text);
    }
    if (status == 1) ShowWarning("Unknown instrument");
    if (status == 2) ShowWarning("Q5 file don't have IR data");
    return status;
}

// Repeats the dialog after each failed file and stops at the first success or at a cancel. *tried
// is only ever set, so the caller must initialise it. It returns true only after PrepareWindow has
// run.
bool TRadiometreFrm::OpenLoop(bool* tried)
{
    for (;;) {
        // A dialog cancelled before any file was chosen leaves the data on show as it was.
        if (OpenDialog1->exec() != QDialog::Accepted || OpenDialog1->selectedFiles().isEmpty()) return false;
        if (tried) *tried = true;
        // LoadData empties FData even on failure, so the lists are cleared too, keeping them in
        // step with the data.
        CLBPosition->clear();
        CLBFiltre->clear();
        const std::string path = QStringToFileName(OpenDialog1->selectedFiles().first());
        if (LoadData(path) == 0) {
            PrepareWindow();
            Loaded = true;
            FFileName = path;
            return true;
        }
    }
}

void TRadiometreFrm::SetCalibrationButtons(bool warnWhenMissing)
{
    // Only the buttons change here; the caller must leave a radiance or temperature view itself
    // when calibrations are gone.
    const bool calibrated = FData.Calibrations.Count() > 0;
    RadioButton2->setEnabled(calibrated);
    RadioButton3->setEnabled(calibrated);
    if (!calibrated && warnWhenMissing) ShowWarning("Calibration missing, only source data could be display");
}

void TRadiometreFrm::PrepareWindow()
{
    // The help page beside the plug-in comes first, then the one in the installed data directory.
    // The error_code form of exists makes an unreadable path count as absent instead of throwing.
    const std::filesystem::path beside = BytesToPath(ExtractFileDir(FHost.PlugInFileName)) / "radiometre.html";
    std::error_code ec;
    FHelpFile = PathToBytes(std::filesystem::exists(beside, ec) ? beside : InstalledDataDir() / "help" / "radiometre.html");
    FHtmlHelp = std::make_unique<THTMLHelp>(FHelpFile);

    // Without the blockers, each added item would fire itemChanged and redraw from half-filled
    // lists; one Refresh at the end draws once.
    const QSignalBlocker blockPositions(CLBPosition), blockFilters(CLBFiltre);
    CLBPosition->clear();
    CLBFiltre->clear();
    // The set gives each position once, in ascending order.
    std::set<int> positions;
    for (const TCNSerie* s : FData.SerieList) positions.insert(s->Position);
    for (int p : positions) {
        auto* item = new QListWidgetItem(QString::number(p));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // Only position 0 starts checked. If no series sits at position 0, nothing is checked and
        // both views stay empty until a position is checked.
        item->setCheckState(p == 0 ? Qt::Checked : Qt::Unchecked);
        CLBPosition->addItem(item);
    }
    for (const TFilter* f : FData.FilterList) {
        auto* item = new QListWidgetItem(AnsiToQString(f->GetName()));
        // The filter's number is kept in UserRole, and CheckedFilters matches on it rather than on
        // the shown name.
        item->setData(Qt::UserRole, f->Number());
        item->setForeground(ColorOf(f->Color));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Checked);
        CLBFiltre->addItem(item);
    }
    SetCalibrationButtons(true);
    // Each load resets the tool, the view kind and the series kind to their defaults, whatever the
    // previous data used.
    FZoneTool = false;
    SpeedButton2->setChecked(true);
    GfxChart->SetAllowZoom(true);
    RadioButton1->setChecked(true);
    SetChartKind(ViewCN);
    RadioButton4->setChecked(true);
    SerieKind = 0;
    // Blocked so that showing the Graph tab does not draw before the explicit Refresh below.
    const QSignalBlocker blockPages(PageControl1);
    PageControl1->setCurrentWidget(TabSheet2);
    Refresh();
}

void TRadiometreFrm::SetChartKind(ENumChartKind kind)
{
    ChartKind = kind;
    // The black body's temperature goes with the temperatures only.
    CBBlack->setVisible(kind == ViewTemp);
}

void TRadiometreFrm::Refresh()
{
    // The page that is not visible is rebuilt when its tab is selected.
    if (PageControl1->currentWidget() == TabSheet1) FillTable();
    else DrawChart();
}

// The result follows FData.FilterList's order, not the list's, and holds each filter at most once
// because of the break.
std::vector<TFilter*> TRadiometreFrm::CheckedFilters() const
{
    std::vector<TFilter*> out;
    for (TFilter* f : FData.FilterList)
        for (int i = 0; i < CLBFiltre->count(); ++i)
            if (CLBFiltre->item(i)->data(Qt::UserRole).toInt() == f->Number() &&
                CLBFiltre->item(i)->checkState() == Qt::Checked) {
                out.push_back(f);
                break;
            }
    return out;
}

bool TRadiometreFrm::PositionChecked(int position) const
{
    // A position missing from the list counts as unchecked.
    for (int i = 0; i < CLBPosition->count(); ++i)
        if (CLBPosition->item(i)->text().toInt() == position) return CLBPosition->item(i)->checkState() == Qt::Checked;
    return false;
}

// Counts always yield a value. Radiance and temperature can fail, and then the caller adds no
// point and no cell.
bool TRadiometreFrm::ValueOf(const TCN& cn, double& y)
{
    switch (ChartKind) {
    case ViewLumi: return FData.GetRadiance(cn, y);
    case ViewTemp: return FData.GetTemperature(cn, y);
    default: y = cn.Count; return true;
    }
}

double TRadiometreFrm::XOf(const TCNSerie& serie) const
{
    return CBJulien->isChecked() ? JulianDay(serie.DateTime) : serie.DateTime;
}

// Builds one row per distinct date-time among the series at checked positions, in ascending order.
// Series sharing a date-time share one row, and the last one written sets its "Pos." cell. For
// example, 36 records spread over 3 positions, with 0 and 1 checked, give 24 rows.
void TRadiometreFrm::FillTable()
{
    FErrors.Clear();
    const std::vector<TFilter*> filters = CheckedFilters();
    const bool black = CBBlack->isChecked() && ChartKind == ViewTemp;
    // The first pass only collects the keys; the loop below numbers the rows in the map's
    // ascending order.
    std::map<double, size_t> rows;  // date-time -> row, ascending
    for (const TCNSerie* s : FData.SerieList)
        if (PositionChecked(s->Position)) rows.emplace(s->DateTime, 0);
    std::vector<std::string> header = {"Date/Hour", "Pos."};
    if (black) header.push_back("Black");
    for (const TFilter* f : filters) header.push_back(f->GetName());
    // Columns run Date/Hour, Pos., an optional Black, and then one per checked filter.
    const size_t firstFilter = black ? 3 : 2;
    // Row 0 holds the header. Data starts at row 1, and cells without a value stay empty strings.
    std::vector<std::vector<std::string>> grid(rows.size() + 1, std::vector<std::string>(header.size()));
    grid[0] = header;
    size_t r = 1;
    for (auto& [date, row] : rows) {
        row = r++;
        grid[row][0] = CBJulien->isChecked() ? ShortestRealText(JulianDay(date)) : Q5xDateTimeText(date);
    }
    for (TCNSerie* s : FData.SerieList) {
        if (!PositionChecked(s->Position)) continue;
        // Every series reaching here passed the same PositionChecked test as above, so its
        // date-time is already a key.
        std::vector<std::string>& line = grid[rows[s->DateTime]];
        line[1] = std::to_string(s->Position);
        // A missing black-body temperature leaves its cell blank.
        if (black && s->BlackTemp != kMissing) line[2] = ThreeDecimals(s->BlackTemp);
        for (size_t c = 0; c < filters.size(); ++c)
            for (const TCN* cn : *s) {
                if (cn->FilterNumber != filters[c]->Number()) continue;
                double y = 0;
                // Counts keep their shortest text. Radiance and temperature get three decimals,
                // and a value that cannot be computed leaves the cell empty.
                if (ChartKind == ViewCN) line[firstFilter + c] = ShortestRealText(cn->Count);
                else if (ValueOf(*cn, y)) line[firstFilter + c] = ThreeDecimals(y);
            }
        // The series' Caution flag is cleared once it has been shown, as it also is in DrawChart
        // and RemoveZone.
        s->Caution = false;
    }
    // clear also removes the header items, so the headers are set again below.
    StringGrid1->clear();
    StringGrid1->setColumnCount(static_cast<int>(header.size()));
    // The grid's row 0 becomes the horizontal header, so the table has one row fewer than the
    // grid.
    StringGrid1->setRowCount(static_cast<int>(grid.size()) - 1);
    for (size_t c = 0; c < header.size(); ++c) {
        StringGrid1->setHorizontalHeaderItem(static_cast<int>(c), new QTableWidgetItem(AnsiToQString(header[c])));
        StringGrid1->setColumnWidth(static_cast<int>(c), c == 0 ? 130 : c == 1 ? 40 : 70);
    }
    for (size_t row = 1; row < grid.size(); ++row)
        for (size_t c = 0; c < header.size(); ++c)
            StringGrid1->setItem(static_cast<int>(row - 1), static_cast<int>(c), new QTableWidgetItem(AnsiToQString(grid[row][c])));
    if (FErrors.HasMessages()) FErrors.show();
}

// Frees and rebuilds every series on each call. In curves mode, each checked filter gets one line
// per listed position, checked or not, and only the first appears in the legend. So 3 filters and
// 3 positions give 9 series, and the series of unchecked positions stay empty.
void TRadiometreFrm::DrawChart()
{
    GfxChart->SetTitle(kTitles[ChartKind]);
    GfxChart->SetView3D(false);
    GfxChart->SetLegendVisible(true);
    GfxChart->SetExactDateTime(false);
    GfxChart->FreeAllSeries();
    FErrors.Clear();
    // The lowest possible value as the starting highest, so that an all-negative chart has its axis.
    double lowest = 1.7E308, highest = -1.7E308;
    const std::vector<TFilter*> filters = CheckedFilters();
    std::vector<int> positions;
    // A curve's index is its position's place in this list, which is the list's own order.
    for (int i = 0; i < CLBPosition->count(); ++i) positions.push_back(CLBPosition->item(i)->text().toInt());
    // Links on every filter, checked or not, are reset, so no filter keeps a pointer to a series
    // freed above.
    for (TFilter* f : FData.FilterList) {
        f->PointSeries = nullptr;
        f->IrCurves.clear();
    }
    for (TFilter* f : filters) {
        const QString name = AnsiToQString(f->GetName());
        if (SerieKind == 0) {
            TPointSeries* s = GfxChart->AddPointSeries(name);
            s->SetColor(ColorOf(f->Color));
            s->SetPointerStyle(psCross);
            f->PointSeries = s;
        } else {
            for (size_t i = 0; i < positions.size(); ++i) {
                TLineSeries* s = GfxChart->AddLineSeries(name);
                s->SetColor(ColorOf(f->Color));
                s->SetPointerStyle(psTriangle);
                s->SetPointerVisible(true);
                s->SetShowInLegend(i == 0);
                f->IrCurves.push_back(s);
            }
        }
    }
    TChartSeries* black = nullptr;
    if (CBBlack->isChecked() && ChartKind == ViewTemp) {
        // Added after the filters' series, so it is always the last one. It takes the same point
        // or line kind as the filters.
        black = SerieKind == 0 ? static_cast<TChartSeries*>(GfxChart->AddPointSeries("Black"))
                               : GfxChart->AddLineSeries("Black");
        black->SetColor(QColor(102, 102, 102));
    }
    GfxChart->SetBottomDateTime(!CBJulien->isChecked(), "dd/mm hh:nn");
    for (TCNSerie* s : FData.SerieList) {
        if (!PositionChecked(s->Position)) continue;
        const double x = XOf(*s);
        const size_t curve = static_cast<size_t>(std::find(positions.begin(), positions.end(), s->Position) - positions.begin());
        for (const TCN* cn : *s) {
            TFilter* f = FData.FindFilter(cn->FilterNumber);
            if (!f || std::find(filters.begin(), filters.end(), f) == filters.end()) continue;
            // A curve index past the filter's curves yields no target, and the value is skipped.
            TChartSeries* target = SerieKind == 0 ? f->PointSeries : (curve < f->IrCurves.size() ? f->IrCurves[curve] : nullptr);
            double y = 0;
            if (!target || !ValueOf(*cn, y)) continue;
            target->AddXY(x, y);
            lowest = std::min(lowest, y);
            highest = std::max(highest, y);
        }
        if (black) {
            double t = s->BlackTemp;
            // A black-body temperature below -999 counts as missing and is replaced by the nearest
            // acquisition's. If that is missing too, no point is drawn.
            if (t < -999) t = FData.FindNearestBlackTemp(*s).Value;
            if (t >= -999) {
                black->AddXY(x, t);
                lowest = std::min(lowest, t);
                highest = std::max(highest, t);
            }
        }
        s->Caution = false;
    }
    GfxChart->SetAxisTitle(TChart::Bottom, "Time of mesurement");
    GfxChart->SetAxisTitle(TChart::Left, kTitles[ChartKind]);
    // With no point drawn, the axis falls back to 0 to 10.
    if (lowest == 1.7E308) lowest = 0;
    if (highest == -1.7E308) highest = 10;
    // The span is at least 2 and is padded by 10%. Values from -51.5 to -46.5 give a range of 5
    // around -49, so the axis runs from -51.75 to -46.25. A flat 100 gives 98.9 to 101.1.
    const double range = std::max(highest - lowest, 2.0);
    const double middle = (highest + lowest) / 2;
    GfxChart->SetAxisRange(TChart::Left, middle - range * 1.1 / 2, middle + range * 1.1 / 2);
    GfxChart->SetAxisAutomatic(TChart::Bottom);
    GfxChart->Repaint();
    if (FErrors.HasMessages()) FErrors.show();
}

// Takes chart coordinates in either order. A series is removed whole as soon as one value of a
// checked filter falls in the box, so removing one point removes that acquisition for every
// filter. It uses the same ValueOf as the chart, so the box matches what is drawn.
void TRadiometreFrm::RemoveZone(double x1, double y1, double x2, double y2)
{
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    const std::vector<TFilter*> filters = CheckedFilters();
    std::vector<TCNSerie*> doomed;
    for (TCNSerie* s : FData.SerieList) {
        if (!PositionChecked(s->Position)) continue;
        // The zone is drawn over the chart's x values: date-times, or days of the year.
        const double x = XOf(*s);
        if (x < x1 || x > x2) continue;
        for (const TCN* cn : *s) {
            if (std::none_of(filters.begin(), filters.end(), [cn](const TFilter* f) { return f->Number() == cn->FilterNumber; }))
                continue;
            // Outside the counts view, counts of zero or below never select a series.
            if (ChartKind != ViewCN && cn->Count <= 0) continue;
            double y = 0;
            if (ValueOf(*cn, y) && y >= y1 && y <= y2) {
                doomed.push_back(s);
                break;
            }
        }
        s->Caution = false;
    }
    FData.DeleteSeries(doomed);  // in one pass: a zone over a year of data holds thousands
    DrawChart();
}

// Dragging starts only with the zone tool and the left button; otherwise the chart keeps its own
// zoom and pan.
void TRadiometreFrm::GfxChartMouseDown(Qt::MouseButton button, int x, int y)
{
    if (!FZoneTool || button != Qt::LeftButton) return;
    FPress = QPoint(x, y);
    FDragging = true;
}

void TRadiometreFrm::GfxChartMouseMove(int x, int y)
{
    if (!FDragging) return;
    // The previous box's saved background is put back before the next one is drawn, so only the
    // latest rectangle remains on the canvas.
    if (FBox) FBox->Restore();
    FBox = std::make_unique<TExtraGraph_Box>(&GfxChart->Canvas(), FPress.x(), FPress.y(), x, y);
    FBox->SaveBackground();
    FBox->Draw();
    GfxChart->CanvasChanged();
}

void TRadiometreFrm::GfxChartMouseUp(Qt::MouseButton button, int x, int y)
{
    if (!FDragging || button != Qt::LeftButton) return;
    FDragging = false;
    // The box is erased before any removal, so DrawChart does not find it on the canvas.
    if (FBox) FBox->Restore();
    FBox.reset();
    GfxChart->CanvasChanged();
    // Without a series there are no axes of a series to read the zone through.
    if (GfxChart->SeriesCount() == 0) return;
    // Every series shares the left axis, so the first series serves to convert both y coordinates.
    const TChartSeries* first = GfxChart->Series(0);
    RemoveZone(GfxChart->XScreenToValue(FPress.x()), GfxChart->YScreenToValue(FPress.y(), first),
               GfxChart->XScreenToValue(x), GfxChart->YScreenToValue(y, first));
}

// Reads the table widget rather than the data, so the export matches the table as shown. Each
// cell, the headers included, is followed by the host's list separator, so every line ends with
// one.
std::vector<std::string> TRadiometreFrm::ExportLines()
{
    std::vector<std::string> lines;
    const int columns = StringGrid1->columnCount();
    std::string line;
    for (int c = 0; c < columns; ++c) {
        const QTableWidgetItem* h = StringGrid1->horizontalHeaderItem(c);
        line += (h ? QStringToAnsi(h->text()) : std::string()) + FHost.ListSeparator;
    }
    lines.push_back(line);
    for (int r = 0; r < StringGrid1->rowCount(); ++r) {
        line.clear();
        for (int c = 0; c < columns; ++c) {
            const QTableWidgetItem* item = StringGrid1->item(r, c);
            line += (item ? QStringToAnsi(item->text()) : std::string()) + FHost.ListSeparator;
        }
        lines.push_back(line);
    }
    return lines;
}

bool TRadiometreFrm::ExportTo(const std::string& path)
{
    // When the graph is on show, the table is rebuilt first from the current options, even though
    // it is not visible.
    if (PageControl1->currentWidget() != TabSheet1) FillTable();
    std::string bytes;
    for (const std::string& line : ExportLines()) bytes += line + "\r\n";
    std::string error;
    // On failure, the host's file-writing routine reports its reason in error, and the export
    // returns false after the warning.
    if (!WriteFileAtomically(BytesToPath(path), bytes, &error)) {
        ShowWarning(TextWithFileName("Cannot write ", path, ": ") + FileNameToQString(error));
        return false;
    }
    ShowInfo("Export succeeded");
    return true;
}

void TRadiometreFrm::Button1Click()
{
    // The overwrite question follows the host's ConfirmWrite setting. The suggested name is the
    // loaded file's name with its extension changed to ".txt".
    SaveDialog1->setOption(QFileDialog::DontConfirmOverwrite, !FHost.ConfirmWrite);
    SaveDialog1->selectFile(FileNameToQString(ChangeFileExt(FFileName, ".txt")));
    if (SaveDialog1->exec() != QDialog::Accepted || SaveDialog1->selectedFiles().isEmpty()) return;
    ExportTo(QStringToFileName(SaveDialog1->selectedFiles().first()));
}

void TRadiometreFrm::Ouvrir1Click()
{
    bool tried = false;
    const bool loaded = OpenLoop(&tried);
    // A file that failed has emptied the data set: show that, and keep the way back to the host's data.
    if (!loaded && tried) Refresh();
    // Going back is offered only when the host holds a download to reload.
    if ((loaded || tried) && FHost.DataFile()) ReOuvrirlefichierQ51->setEnabled(true);
}

void TRadiometreFrm::ReOuvrirlefichierQ51Click()
{
    // On failure the action stays enabled and the lists and loaded file name stay as they were.
    if (LoadData("") != 0) return;
    PrepareWindow();
    FFileName = FHost.DataFile() ? FHost.DataFile()->FileName : std::string();
    ReOuvrirlefichierQ51->setEnabled(false);
}

void TRadiometreFrm::Calibration1Click()
{
    {
        // The inner block destroys the editor before the buttons are updated, so _fCalibration is
        // null again by then.
        TfCalibration editor(FData, TCalibrationStore(BytesToPath(ExtractFileDir(FHost.PlugInFileName))), this);
        _fCalibration = &editor;
        editor.exec();
        _fCalibration = nullptr;
    }
    SetCalibrationButtons(true);
    // With every calibration gone, the radiance and temperature buttons are disabled, so the view
    // falls back to counts.
    if (FData.Calibrations.Count() == 0) {
        RadioButton1->setChecked(true);
        SetChartKind(ViewCN);
    }
    Refresh();
}

void TRadiometreFrm::Index1Click()
{
    std::error_code ec;
    // An empty FHelpFile means PrepareWindow never ran, which happens when no data has loaded.
    if (FHelpFile.empty() || !std::filesystem::exists(BytesToPath(FHelpFile), ec)) {
        ShowWarning(TextWithFileName("The on-line help file ", FHelpFile, " doesn't exist!"));
        return;
    }
    if (FHtmlHelp) FHtmlHelp->ShowHelp();
}

void TRadiometreFrm::Apropos1Click()
{
    TAboutBox about("Radiometer", "Version 1.4", ZELT_VERSION_TEXT ".0", this);
    about.exec();
}

}  // namespace radio
