/*
 * A dialog that computes aerosol optical thickness (AOT) with the external program Morvane, then
 * shows the results in a table and on charts. On opening it compares a stored source text with the
 * current data file, calibration, daily ozone and parameters. Results that match are only loaded;
 * otherwise the dialog deletes results from another data file and computes again. Compute exports
 * the sun data, writes inputpar.dat, runs Morvane in a run folder and moves its .tao and .ta2 into
 * the result folder. LoadResults reads resultFile_ into the table and the charts. EraseInBox then
 * edits them through filterSeries_, filterColumn_ and rowX_.
 */
#include "plugins/aot/AotFrm.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSplitter>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>
#include <array>
#include <cmath>
#include <filesystem>
#include <map>

#include "common/AsciiExport.h"
#include "common/DateTime.h"
#include "common/DecimalSep.h"
#include "common/FileUtils.h"
#include "common/IniFile.h"
#include "common/Instrument.h"
#include "common/Prompt.h"
#include "common/Q5File.h"
#include "common/ScnType.h"
#include "common/analysis/BgrData.h"
#include "common/analysis/ExtraGraph.h"
#include "common/analysis/SmallDialogs.h"
#include "common/analysis/ZeltUtils.h"
#include "plugins/aot/AotRun.h"

namespace {

// ForEachRecord shows this when no results can be read and missingResultsText_ holds no reason of
// its own.
const char kNotComputed[] = "AOT no computed. Please check instrument calibration";

// The host's ASCII options as Morvane needs them for the time of one export, restored whatever happens.
class TMorvaneAsciiOptions {
 public:
  // Saves four flags and four separators, then forces them for the export. With a null list only
  // the process-wide decimal separator is switched to '.'.
  explicit TMorvaneAsciiOptions(TListScn* list) : list_(list), decimal_(DecimalSeparator()) {
    if (list_) {
      saved_ = {list_->Year4Digits, list_->QuotedDateTime, list_->ShowZeroDate, list_->ForceDisplayDecimalValue};
      separators_ = {list_->SepDec, list_->SepTime, list_->SepDate, list_->SepList};
      list_->Year4Digits = 1;
      list_->QuotedDateTime = 0;
      list_->ShowZeroDate = 0;
      list_->ForceDisplayDecimalValue = 1;
      list_->SepDec = ".";
      list_->SepTime = list_->SepDate = list_->SepList = " ";
    }
    SetDecimalSeparator('.');
  }
  // The global separator is restored first, so it is restored even when no list was given.
  ~TMorvaneAsciiOptions() {
    SetDecimalSeparator(decimal_);
    if (!list_) return;
    list_->Year4Digits = saved_[0];
    list_->QuotedDateTime = saved_[1];
    list_->ShowZeroDate = saved_[2];
    list_->ForceDisplayDecimalValue = saved_[3];
    list_->SepDec = separators_[0];
    list_->SepTime = separators_[1];
    list_->SepDate = separators_[2];
    list_->SepList = separators_[3];
  }
  // A copy would restore the saved options a second time when it is destroyed.
  TMorvaneAsciiOptions(const TMorvaneAsciiOptions&) = delete;
  TMorvaneAsciiOptions& operator=(const TMorvaneAsciiOptions&) = delete;

 private:
  TListScn* list_;
  char decimal_;
  // Year4Digits, QuotedDateTime, ShowZeroDate and ForceDisplayDecimalValue, in that order, as the
  // destructor reads them back.
  std::array<uint8_t, 4> saved_{};
  // SepDec, SepTime, SepDate, SepList, in that order.
  std::array<std::string, 4> separators_;
};

// An integer of a pressure or ozone edit; nothing for an empty (not given) or unreadable text.
std::optional<int> EditValue(const QLineEdit* edit) {
  // toInt fails on "" and on text such as "12a", which gives nullopt. "-1", which is set from code
  // and so passes no validator, reads as -1.
  bool ok = false;
  const int v = edit->text().trimmed().toInt(&ok);
  return ok ? std::optional<int>(v) : std::nullopt;
}

// What a user may give by hand: a pressure in hPa, a total ozone in Dobson units (the lowest and
// highest columns ever measured lie well within these), or the value that stands for none given.
struct TManualValue {
  // NotGiven is accepted even outside the range: pressure -1 holds, but 0 does not. Ozone 900 is
  // refused.
  int NotGiven;
  int Lowest, Highest;
  const char* Refusal;
  bool Holds(int v) const { return v == NotGiven || (v >= Lowest && v <= Highest); }
};
const TManualValue kPressure{-1, 1, 1100, "The pressure must be a positive number of hPa, up to 1100."};
const TManualValue kOzone{300, 50, 800, "The ozone must be a number of Dobson units from 50 to 800."};

// RealTextDot always writes '.', which becomes the current separator: 0.125 shows as "0,125" where
// the separator is ','.
QString FloatText(double v) {
  std::string s = RealTextDot(v);
  for (char& c : s)
    if (c == '.') c = DecimalSeparator();
  return QString::fromStdString(s);
}

// Solid line through pointers of style 2, as every series of the window.
void StyleSeries(TChartSeries* s, const QColor& colour) {
  s->SetColor(colour);
  s->SetLineVisible(true);
  s->SetPointerVisible(true);
  s->SetPointerStyle(psTriangle);
}

// The first line of what results were computed from: the data file's identity.
std::string DataSourceLine(const std::string& dataIdentity) { return "data " + dataIdentity + "\n"; }

// The colour is packed with blue in the high byte: 0x0000FF gives pure red and 0xFF0000 pure blue.
QColor FilterColour(uint32_t bgr) { return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF); }

}  // namespace

// BuildMenus needs the layout made by BuildControls. ReadSiteValues must run before
// ResultsBelongToInputs, which reads the manual pressure and ozone controls.
TAotFrm::TAotFrm(TBgrData& data, const TAotHost& host, const std::string& baseName, QWidget* parent)
    : QDialog(parent), data_(data), host_(host), baseName_(baseName) {
  setObjectName("AotFrm");
  setWindowTitle("AOT");
  resize(900, 620);
  workFolder_ = AotWorkFolder();
  // With no data file, results live in the work folder itself.
  resultFolder_ = host_.DataFile ? AotResultFolder(host_.DataFile->FileName) : workFolder_;
  resultFile_ = resultFolder_ + baseName_ + ".tao";
  BuildControls();
  BuildMenus();
  ReadSiteValues();

  // Sized to every filter, because each list item carries a filter's index into FilterList and not
  // its list row.
  filterSeries_.assign(data_.FilterList.size(), nullptr);
  for (const auto& f : data_.FilterList) {
    if (IsWaterVapourFilter(*f)) continue;
    auto* item = new QListWidgetItem(QString::fromStdString(f->GetName()), CLBFiltre);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Checked);
    item->setForeground(FilterColour(f->Color));
    // The filter's index in FilterList, found from its address; water vapour filters have no list
    // item, so rows and indices can differ.
    item->setData(Qt::UserRole, static_cast<int>(&f - &data_.FilterList[0]));
  }
  connect(CLBFiltre, &QListWidget::itemChanged, this, [this] { ApplyFilterChecks(); });

  // Matching results are only shown, marked as coming from an earlier computation; nothing is run.
  if (ResultsBelongToInputs()) {
    Label2->setVisible(true);
  } else {
    // Results of another file of this name (replaced since, or copied over) must not pass for its own;
    // those of this file from another calibration or other parameters stay, as earlier results, only
    // when it cannot be computed now.
    if (!ResultsOfThisDataFile())
      for (const char* extension : {".tao", ".ta2", kResultSourceExtension})
        DeleteFileIfExists(BytesToPath(resultFolder_ + baseName_ + extension));
    // A failure here leaves missingResultsText_ for LoadResults to show once.
    Compute();
  }
  // resultFile_ names the .tao at this point, because Level 1 starts checked.
  LoadResults();
}

// Builds the parameters without any warning (say false). A refused manual value, a missing .tao,
// or an absent or empty source file each count as not belonging.
bool TAotFrm::ResultsBelongToInputs() {
  TAotParameters p;
  std::string source;
  return ComputationParameters(p, false) && FileExists(BytesToPath(resultFolder_ + baseName_ + ".tao")) &&
         ReadFileBytes(BytesToPath(resultFolder_ + baseName_ + kResultSourceExtension), source) &&
         !source.empty() && source == ResultSource(p);
}

// Only the first line of the stored source is compared, so results from another calibration or
// other parameters still count as this file's own. rfind at 0 is a starts-with test.
bool TAotFrm::ResultsOfThisDataFile() const {
  std::string source;
  const std::string data = host_.DataFile ? AotDataIdentity(*host_.DataFile) : std::string();
  return !data.empty() && ReadFileBytes(BytesToPath(resultFolder_ + baseName_ + kResultSourceExtension), source) &&
         source.rfind(DataSourceLine(data), 0) == 0;
}

// Gives "data …", "calibration …" and "daily ozone …" lines, then one line per parameter. With no
// daily ozone file the text reads "none", so a missing file is told apart from an unreadable one.
std::string TAotFrm::ResultSource(const TAotParameters& p) const {
  // Empty where some input has no bytes: such results are never taken for these inputs' own.
  const std::string data = host_.DataFile ? AotDataIdentity(*host_.DataFile) : std::string();
  const std::string calibration = AotFileIdentity(p.CalibrationFile);
  const std::string ozone = p.DailyOzoneFile.empty() ? "none" : AotFileIdentity(workFolder_ + p.DailyOzoneFile);
  if (data.empty() || calibration.empty() || ozone.empty()) return {};
  std::string source = DataSourceLine(data) + "calibration " + calibration + "\ndaily ozone " + ozone + "\n";
  for (const std::string& line : AotParameterLines(p)) source += line + "\n";
  return source;
}

TAotFrm::~TAotFrm() = default;

// A fixed 170-pixel filter panel sits on the left; the tabs hold the table and two charts split
// vertically.
void TAotFrm::BuildControls() {
  auto* top = new QHBoxLayout(this);
  Panel1 = new QWidget;
  Panel1->setObjectName("Panel1");
  auto* left = new QVBoxLayout(Panel1);
  left->addWidget(new QLabel("Filters"));
  CLBFiltre = new QListWidget;
  CLBFiltre->setObjectName("CLBFiltre");
  CLBFiltre->setContextMenuPolicy(Qt::CustomContextMenu);
  left->addWidget(CLBFiltre, 1);
  CBJulian = new QCheckBox("Use julian date");
  CBJulian->setObjectName("CBJulian");
  left->addWidget(CBJulian);
  Button1 = new QPushButton("Unzoom");
  Button1->setObjectName("Button1");
  left->addWidget(Button1);
  Button2 = new QPushButton("ASCII Export");
  Button2->setObjectName("Button2");
  left->addWidget(Button2);
  // Only digits can be typed, so a minus sign never enters by hand; "-1" is only ever set from
  // code.
  auto digits = [](QLineEdit* e) {
    e->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), e));
  };
  CBPression = new QCheckBox("Manual pressure");
  CBPression->setObjectName("CBPression");
  EPression = new QLineEdit;
  EPression->setObjectName("EPression");
  CBOzone = new QCheckBox("Manual Ozone");
  CBOzone->setObjectName("CBOzone");
  EOzone = new QLineEdit;
  EOzone->setObjectName("EOzone");
  for (QWidget* w : {static_cast<QWidget*>(CBPression), static_cast<QWidget*>(EPression),
                     static_cast<QWidget*>(CBOzone), static_cast<QWidget*>(EOzone)})
    left->addWidget(w);
  digits(EPression);
  digits(EOzone);
  // FocusOut of either edit reaches eventFilter, which stores the value in the site file.
  EPression->installEventFilter(this);
  EOzone->installEventFilter(this);
  Panel1->setFixedWidth(170);
  top->addWidget(Panel1);

  PageControl1 = new QTabWidget;
  PageControl1->setObjectName("PageControl1");
  StringGrid1 = new QTableWidget;
  StringGrid1->setObjectName("StringGrid1");
  // Cells are read-only; only LoadResults, LoadWaterVapour and EraseInBox change them.
  StringGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  StringGrid1->verticalHeader()->hide();
  PageControl1->addTab(StringGrid1, "Table");
  Panel2 = new QWidget;
  Panel2->setObjectName("Panel2");
  auto* graphic = new QVBoxLayout(Panel2);
  auto* buttons = new QHBoxLayout;
  Label2 = new QLabel("Data from a previous computation");
  Label2->setObjectName("Label2");
  Label2->setVisible(false);
  ZommBtn = new QPushButton("Zoom");
  ZommBtn->setObjectName("ZommBtn");
  EraseBtn = new QPushButton("Erase");
  EraseBtn->setObjectName("EraseBtn");
  RBLvl1 = new QRadioButton("Level 1");
  RBLvl1->setObjectName("RBLvl1");
  RBLvl1->setChecked(true);
  RBLvl15 = new QRadioButton("Level 1.5");
  RBLvl15->setObjectName("RBLvl15");
  RbLvlWv = new QRadioButton("WV");
  RbLvlWv->setObjectName("RbLvlWv");
  for (QWidget* w : {static_cast<QWidget*>(Label2), static_cast<QWidget*>(ZommBtn), static_cast<QWidget*>(EraseBtn),
                     static_cast<QWidget*>(RBLvl1), static_cast<QWidget*>(RBLvl15), static_cast<QWidget*>(RbLvlWv)})
    buttons->addWidget(w);
  buttons->addStretch();
  graphic->addLayout(buttons);
  Splitter1 = new QSplitter(Qt::Vertical);
  Splitter1->setObjectName("Splitter1");
  GfxChart = new TChart;
  GfxChart->setObjectName("GfxChart");
  ChartRatio = new TChart;
  ChartRatio->setObjectName("ChartRatio");
  Splitter1->addWidget(GfxChart);
  Splitter1->addWidget(ChartRatio);
  graphic->addWidget(Splitter1, 1);
  PageControl1->addTab(Panel2, "Graphic");
  // The graphic tab is the one shown first.
  PageControl1->setCurrentWidget(Panel2);
  top->addWidget(PageControl1, 1);

  // The x values and their texts depend on this box, so the results are read again.
  connect(CBJulian, &QCheckBox::toggled, this, [this] { LoadResults(); });
  connect(Button1, &QPushButton::clicked, this, [this] { GfxChart->UndoZoom(); });
  connect(Button2, &QPushButton::clicked, this, [this] { SaveAscii(); });
  connect(CBPression, &QCheckBox::toggled, this, [this](bool on) {
    EPression->setEnabled(on);
    // Unchecking puts the not-given value back, so a stored pressure returns to "from the
    // altitude".
    if (!on) EPression->setText("-1");
    // "-1" stands for no pressure given: typing after it would make a negative pressure.
    if (on && EditValue(EPression) == kPressure.NotGiven) EPression->clear();
  });
  connect(CBOzone, &QCheckBox::toggled, this, [this](bool on) {
    EOzone->setEnabled(on);
    // 300 is both the usual ozone and the value that means none given.
    if (!on) EOzone->setText("300");
  });
  // toggled fires for the button turned off as well as on; only the one turned on acts.
  connect(RBLvl1, &QRadioButton::toggled, this, [this](bool on) { if (on) LevelChosen(".tao"); });
  connect(RBLvl15, &QRadioButton::toggled, this, [this](bool on) { if (on) LevelChosen(".ta2"); });
  connect(RbLvlWv, &QRadioButton::toggled, this, [this](bool on) { if (on) LoadWaterVapour(); });
  connect(ZommBtn, &QPushButton::clicked, this, [this] { SetEraseMode(false); });
  connect(EraseBtn, &QPushButton::clicked, this, [this] { SetEraseMode(true); });

  // A zoom on either chart copies its time range to the other; syncing_ in FollowZoom stops the
  // copy from bouncing back.
  GfxChart->OnZoom = [this] { FollowZoom(*GfxChart, *ChartRatio); };
  ChartRatio->OnZoom = [this] { FollowZoom(*ChartRatio, *GfxChart); };
  GfxChart->OnUndoZoom = [this] { FollowUndoZoom(*ChartRatio); };
  ChartRatio->OnUndoZoom = [this] { FollowUndoZoom(*GfxChart); };
  // A drag starts only in erase mode and only with the left button.
  GfxChart->OnMouseDown = [this](Qt::MouseButton b, Qt::KeyboardModifiers, int x, int y) {
    if (!eraseMode_ || b != Qt::LeftButton) return;
    dragging_ = true;
    downPoint_ = QPoint(x, y);
  };
  GfxChart->OnMouseMove = [this](Qt::KeyboardModifiers, int x, int y) {
    if (!dragging_) return;
    // The previous box is wiped from its saved background before the next is drawn, so only one
    // rectangle stays on the canvas.
    if (box_) box_->Restore();
    box_ = std::make_unique<TExtraGraph_Box>(&GfxChart->Canvas(), downPoint_.x(), downPoint_.y(), x, y);
    box_->SaveBackground();
    box_->Draw();
    GfxChart->CanvasChanged();
  };
  GfxChart->OnMouseUp = [this](Qt::MouseButton b, Qt::KeyboardModifiers, int x, int y) {
    if (!dragging_ || b != Qt::LeftButton) return;
    dragging_ = false;
    if (box_) box_->Restore();
    box_.reset();
    GfxChart->CanvasChanged();
    // The y values come from the first series' axis; with no series there is nothing to erase.
    if (GfxChart->SeriesCount() == 0) return;
    const TChartSeries* first = GfxChart->Series(0);
    EraseInBox(GfxChart->XScreenToValue(downPoint_.x()), GfxChart->YScreenToValue(downPoint_.y(), first),
               GfxChart->XScreenToValue(x), GfxChart->YScreenToValue(y, first));
  };
}

// The menu bar goes into the layout made by BuildControls, so that must already have run.
void TAotFrm::BuildMenus() {
  auto* bar = new QMenuBar(this);
  bar->setObjectName("MainMenu1");
  layout()->setMenuBar(bar);
  auto action = [this](QMenu* menu, const char* name, const char* text, auto slot) {
    QAction* a = menu->addAction(text);
    a->setObjectName(name);
    connect(a, &QAction::triggered, this, slot);
  };
  QMenu* file = bar->addMenu("File");
  file->setObjectName("File1");
  action(file, "Open1", "Open", [this] { OpenResults(); });
  action(file, "Restartcalculation1", "Restart calculation", [this] {
    Compute();
    LoadResults();
  });
  action(file, "Siteposition1", "Site position", [this] { SitePosition(); });
  QMenu* help = bar->addMenu("Help");
  help->setObjectName("Help1");
  action(help, "About1", "About...", [this] { About(); });

  auto* popup = new QMenu(this);
  popup->setObjectName("PopupMenu1");
  // Mode 0 inverts, mode 1 checks all and mode 2 unchecks all the filters.
  action(popup, "Invertselection1", "Invert selection", [this] { SetFilterChecks(0); });
  action(popup, "Selectall1", "Select all", [this] { SetFilterChecks(1); });
  action(popup, "Unselectall1", "Unselect all", [this] { SetFilterChecks(2); });
  connect(CLBFiltre, &QWidget::customContextMenuRequested, this,
          [this, popup](const QPoint& at) { popup->popup(CLBFiltre->mapToGlobal(at)); });
}

// ---- site pressure and ozone

void TAotFrm::ReadSiteValues() {
  // Missing keys give -1 and 300, which leaves the boxes unchecked. Text that cannot be read is
  // remembered as the not-given value.
  TIniFile ini{BytesToPath(InfosFileName())};
  const std::string section = data_.Site->InfosSection();
  EPression->setText(QString::fromStdString(ini.ReadString(section, "SitePression", "-1")));
  EOzone->setText(QString::fromStdString(ini.ReadString(section, "SiteOzone", "300")));
  CBPression->setChecked(EPression->text() != "-1");
  CBOzone->setChecked(EOzone->text() != "300");
  EPression->setEnabled(CBPression->isChecked());
  EOzone->setEnabled(CBOzone->isChecked());
  pressureValue_ = EditValue(EPression).value_or(-1);
  ozoneValue_ = EditValue(EOzone).value_or(300);
}

// Blank text is valid and leaves value empty. An in-range number fills it. Anything else returns
// false; with say, the edit goes back to the last stored value and a warning is shown. Example:
// ozone "20" with 310 stored shows "310" again.
bool TAotFrm::TakeManualValue(QLineEdit* edit, std::optional<int>& value, bool say) {
  const bool pressure = edit == EPression;
  const TManualValue& rule = pressure ? kPressure : kOzone;
  value.reset();
  if (edit->text().trimmed().isEmpty()) return true;
  value = EditValue(edit);
  if (value && rule.Holds(*value)) return true;
  if (!say) return false;
  const int kept = pressure ? pressureValue_ : ozoneValue_;
  // A stored pressure of -1 shows as blank, because -1 cannot be typed back in.
  edit->setText(pressure && kept == kPressure.NotGiven ? QString() : QString::number(kept));
  ShowWarningBox(rule.Refusal);
  return false;
}

// Writes the edit's value to the site file when it changed; true when it did.
bool TAotFrm::StoreSiteValue(QLineEdit* edit) {
  const bool pressure = edit == EPression;
  // A reference, so the assignment below updates the member that later comparisons use.
  int& remembered = pressure ? pressureValue_ : ozoneValue_;
  // Unchanged, even where refused when computing: nothing to store, nothing more to say.
  if (EditValue(edit) == remembered) return false;
  std::optional<int> given;
  if (!TakeManualValue(edit, given)) return false;
  // An empty edit is a value not given: the pressure from the altitude, the usual ozone.
  const int value = given.value_or(pressure ? kPressure.NotGiven : kOzone.NotGiven);
  // Example: a blank pressure while -1 is remembered stores nothing.
  if (value == remembered) return false;
  ForceDirectories(BytesToPath(CalibrationFolder()));
  TIniFile ini{BytesToPath(InfosFileName())};
  // The value is written under the site's own section of the infos file.
  ini.WriteString(data_.Site->InfosSection(), pressure ? "SitePression" : "SiteOzone", std::to_string(value));
  if (!ini.UpdateFile()) ShowWarning(TextWithFileName("Unable to write ", InfosFileName()));
  remembered = value;
  return true;
}

void TAotFrm::SiteValueLeft(QLineEdit* edit) {
  // The values are stored whatever the answer; declining only skips the new computation.
  if (StoreSiteValue(edit) && AskConfirmation("Do you want to compute with new values ?")) Compute();
}

bool TAotFrm::eventFilter(QObject* watched, QEvent* event) {
  // The event is always passed on, so the edit still loses focus as usual.
  if (event->type() == QEvent::FocusOut && (watched == EPression || watched == EOzone))
    SiteValueLeft(static_cast<QLineEdit*>(watched));
  return QDialog::eventFilter(watched, event);
}

void TAotFrm::done(int result) {
  // Kept in two variables so that both edits are stored; a single || would skip the ozone once the
  // pressure changed.
  const bool pressure = StoreSiteValue(EPression);
  const bool ozone = StoreSiteValue(EOzone);
  if ((pressure || ozone) && AskConfirmation("Do you want to compute with new values ?")) Compute();
  QDialog::done(result);
}

// ---- Morvane's inputs and run

std::string TAotFrm::ParameterFile() const { return workFolder_ + "inputpar.dat"; }

// The host exports the data as .q5, from which the .NSU and .SSK files are read. The old ones are
// deleted first, so leftovers cannot pass for this export.
bool TAotFrm::ExportSunData(bool& darkCountsOnly) {
  const std::string folder = workFolder_ + "Ascii/";
  ForceDirectories(BytesToPath(folder));
  const std::string name = folder + baseName_ + ".q5";
  const std::string nsuFile = SunDataFile(), sskFile = ChangeFileExt(name, ".SSK");
  for (const std::string& file : {nsuFile, sskFile}) DeleteFileIfExists(BytesToPath(file));
  // Lives until the function returns, so the host's options come back on every path, early returns
  // included.
  TMorvaneAsciiOptions options(host_.ScnList);
  if (!host_.DataFile || !host_.DataFile->ExportAsciiFiles(name, false)) return false;
  // Only .SSK, the triplets with dark counts, and no .NSU means dark counts only.
  darkCountsOnly = !FileExists(BytesToPath(nsuFile)) && FileExists(BytesToPath(sskFile));
  std::string error;
  // With no .NSU this returns true; RunComputation then explains why. Otherwise instrument codes
  // are taken out of the file and counted in sunData_.
  return !FileExists(BytesToPath(nsuFile)) || WithoutInstrumentCodes(*host_.DataFile, nsuFile, sunData_, error);
}

std::string TAotFrm::InstrumentCodesText() {
  // Said once per window, and never when no codes were found.
  if (codesSaid_ || sunData_.Codes() == 0) return {};
  codesSaid_ = true;
  auto count = [](long n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); };
  const std::string readings = count(sunData_.CodedReadings, "reading", "readings");
  const std::string temperatures = count(sunData_.CodedTemperatures, "instrument temperature", "instrument temperatures");
  std::string what, consequence;
  // Example: 3 coded readings and 1 coded temperature name both kinds. A single kind alone, such
  // as "1 reading", is named only.
  if (sunData_.CodedReadings > 0 && sunData_.CodedTemperatures > 0)
    what = count(sunData_.Codes(), "value", "values") + " (" + readings + ", " + temperatures + ")";
  else
    what = sunData_.CodedReadings > 0 ? readings : temperatures;
  if (sunData_.CodedReadings > 0) consequence = "Morvane computes nothing from the filter of such a reading in its record";
  if (sunData_.CodedTemperatures > 0)
    consequence += std::string(consequence.empty() ? "Morvane computes nothing" : ", nor,") +
                   " without its temperature from the one filter it corrects for temperature";
  return what + " of the sun triplets held an instrument code (over range, no value, hardware error, absent...) "
                "in place of a measurement, in " + count(sunData_.Records, "record", "records") + ": " + consequence + ".";
}

// Joins the instrument code text and Morvane's notes with a blank line, and warns only when there
// is something to say.
void TAotFrm::SayWhatWasNotComputed(const std::string& morvaneNotes) {
  std::string said = InstrumentCodesText();
  const std::string unfitted = UnfittedNotes(morvaneNotes);
  if (!unfitted.empty()) said += (said.empty() ? "" : "\n\n") + std::string("Morvane's note on this computation:\n") + unfitted;
  if (!said.empty()) ShowWarning(QString::fromStdString(said));  // Morvane speaks UTF-8
}

bool TAotFrm::Compute() {
  // The reason of an earlier failure must not outlive this run.
  missingResultsText_.reset();
  const bool computed = RunComputation();
  if (computed) return true;
  // Every failure has said why (a cancel leaves its own words for the results): one refusal is one
  // message, not one more at each showing of the results it left missing.
  if (!missingResultsText_) missingResultsText_ = "";
  MarkEarlierResults();
  return false;
}

// Morvane writes its results here, away from the results on show.
std::string TAotFrm::RunFolder() const { return workFolder_ + "run/"; }

std::string TAotFrm::SunDataFile() const { return workFolder_ + "Ascii/" + baseName_ + ".NSU"; }

// A manual value is checked only when its box is checked; unchecked or blank leaves it empty. The
// daily ozone file is used only without a manual ozone.
bool TAotFrm::ComputationParameters(TAotParameters& p, bool say) {
  std::optional<int> pressure, ozone;
  if ((CBPression->isChecked() && !TakeManualValue(EPression, pressure, say)) ||
      (CBOzone->isChecked() && !TakeManualValue(EOzone, ozone, say)))
    return false;
  if (!data_.Site) return false;
  p.InstrumentCode = AotInstrumentCode(data_);
  p.CalibrationFile = AotCalibrationFile(data_.Site->SiteNumber);
  // The output goes to the run folder; RunComputation moves it on success.
  p.OutputFile = RunFolder() + baseName_ + ".tao";
  p.Lat = data_.Site->Lat;
  p.Lon = data_.Site->Lon;
  p.Alt = data_.Site->Alt;
  p.Ozone = ozone;
  if (!p.Ozone && FileExists(BytesToPath(workFolder_ + kDailyOzoneFileName))) p.DailyOzoneFile = kDailyOzoneFileName;
  p.Pressure = pressure;
  p.DataFile = SunDataFile();
  return true;
}

// Each refusal warns and returns false. Only a cancel instead leaves its text in
// missingResultsText_, to be shown with the missing results.
bool TAotFrm::RunComputation() {
  TAotParameters p;
  if (!ComputationParameters(p, true)) return false;
  // Removed since the window opened: said as at opening, not in Morvane's words.
  if (!AotCalibrationFound(data_.Site->SiteNumber)) return false;
  bool darkCountsOnly = false;
  if (!ExportSunData(darkCountsOnly)) {
    ShowWarning(TextWithFileName("Unable to write the sun measurements for Morvane in ", workFolder_ + "Ascii/"));
    return false;
  }
  if (!FileExists(BytesToPath(p.DataFile))) {
    ShowWarningBox(darkCountsOnly ? "This data file holds its direct-sun triplets with dark counts only: the AOT is "
                                    "computed from the direct-sun triplets without dark counts, and there are none."
                                  : "This data file holds no direct-sun measurements: there is no AOT to compute.");
    return false;
  }
  // Morvane writes into a folder of its own; the results replace the earlier ones only when it succeeds.
  ForceDirectories(BytesToPath(RunFolder()));
  const std::string newTao = p.OutputFile, newTa2 = RunFolder() + baseName_ + ".ta2";
  // Outputs from an earlier run must not be taken as this run's.
  DeleteFileIfExists(BytesToPath(newTao));
  DeleteFileIfExists(BytesToPath(newTa2));
  // The edit then shows 300, the not-given ozone, since neither a manual ozone nor a daily file is
  // used.
  if (!p.Ozone && p.DailyOzoneFile.empty()) EOzone->setText("300");
  // What the results come from, taken before Morvane reads it.
  const std::string source = ResultSource(p);
  std::string error;
  // Morvane reads its parameters by the relative name inputpar.dat from the work folder.
  if (!WriteAsciiLines(ParameterFile(), AotParameterLines(p), &error)) {
    ShowWarning(TextWithFileName("Unable to write ", ParameterFile(), ": ") + FileNameToQString(error));
    return false;
  }

  const TMorvaneRun run = RunMorvane(host_.Morvane, {"inputpar.dat", "/G0"}, workFolder_, this);
  // A run that was cancelled or crashed had no way to remove its half-written files.
  for (const std::string& written : {newTao, newTa2, workFolder_ + kGraphHandOffName}) RemoveUnfinishedFile(written);
  bool ok = run.Ok;
  QString message = QString::fromStdString(run.Message);  // Morvane speaks UTF-8
  // A run reported as good still fails unless both levels were written.
  if (ok && (!FileExists(BytesToPath(newTao)) || !FileExists(BytesToPath(newTa2)))) {
    ok = false;
    message = "Morvane wrote no result file.";
  }
  if (ok) {
    const std::string tao = resultFolder_ + baseName_ + ".tao", ta2 = resultFolder_ + baseName_ + ".ta2";
    ForceDirectories(BytesToPath(resultFolder_));
    std::error_code ec1, ec2;
    // rename replaces the earlier results in the result folder.
    std::filesystem::rename(BytesToPath(newTao), BytesToPath(tao), ec1);
    std::filesystem::rename(BytesToPath(newTa2), BytesToPath(ta2), ec2);
    if (ec1 || ec2) {
      ok = false;
      message = TextWithFileName("Unable to keep the results in ", resultFolder_, ": ") +
                FileNameToQString((ec1 ? ec1 : ec2).message());
    } else {
      // Without it the results are computed again at the next opening: nothing worse.
      WriteFileAtomically(BytesToPath(resultFolder_ + baseName_ + kResultSourceExtension), source);
      // Level 1 or 1.5 now points at the new file; in WV mode resultFile_ is left as it is.
      if (RBLvl1->isChecked())
        resultFile_ = tao;
      else if (RBLvl15->isChecked())
        resultFile_ = ta2;
    }
  }
  if (ok) {
    // The results on show are now this computation's own.
    Label2->setVisible(false);
    SayWhatWasNotComputed(run.Notes);
    return true;
  }
  // On any failure neither half of the run's output is kept.
  DeleteFileIfExists(BytesToPath(newTao));
  DeleteFileIfExists(BytesToPath(newTa2));
  if (run.Cancelled)
    missingResultsText_ = "The AOT computation was cancelled.";
  else
    ShowWarning(AnsiToQString("Morvane failed: ") + message);
  return false;
}

void TAotFrm::MarkEarlierResults() {
  // Whatever is on show now comes from an earlier run.
  Label2->setVisible(FileExists(BytesToPath(resultFolder_ + baseName_ + ".tao")));
}

// ---- results

bool TAotFrm::ReadRecords(std::vector<std::string>& records) const {
  // Records are appended to those given. Empty lines and "Year" header lines are skipped. A .ta2
  // file, or WV mode, drops each line's first character. Returns false when the file is missing or
  // unreadable.
  std::vector<std::string> lines;
  if (!FileExists(BytesToPath(resultFile_)) || !ReadAsciiLines(resultFile_, lines)) return false;
  const bool screened = resultFile_.size() >= 4 && resultFile_.substr(resultFile_.size() - 4) == ".ta2";
  for (std::string& line : lines) {
    if (line.empty() || line.compare(0, 4, "Year") == 0) continue;
    if (screened || RbLvlWv->isChecked()) line.erase(0, 1);
    records.push_back(line);
  }
  return true;
}

// A julian day uses the local decimal separator; a date uses day/month/year and time.
QString TAotFrm::XText(double dateTime, double julian) const {
  if (CBJulian->isChecked()) return FloatText(julian);
  return QString::fromStdString(FormatDateTime("dd/mm/yyyy hh:nn:ss", dateTime));
}

// The series are freed, so their pointers are reset. Row 0 is the header row and keeps its
// "Day/Hour" cell, so data row r holds rowX_[r-1].
void TAotFrm::ClearResults(bool ratioVisible) {
  GfxChart->FreeAllSeries();
  ChartRatio->FreeAllSeries();
  filterSeries_.assign(data_.FilterList.size(), nullptr);
  filterColumn_.assign(data_.FilterList.size(), 0);
  waterVapourSeries_ = angstromSeries_ = nullptr;
  ChartRatio->setVisible(ratioVisible);
  StringGrid1->clear();
  StringGrid1->setRowCount(1);
  StringGrid1->setColumnCount(1);
  StringGrid1->setItem(0, 0, new QTableWidgetItem("Day/Hour"));
  StringGrid1->setColumnWidth(0, 110);
  rowX_.clear();
}

// Each new row's x goes into rowX_ at its row minus one, which EraseInBox relies on.
void TAotFrm::AddRow(double x, const std::string& xText) {
  const int row = StringGrid1->rowCount();
  StringGrid1->setRowCount(row + 1);
  StringGrid1->setItem(row, 0, new QTableWidgetItem(QString::fromStdString(xText)));
  rowX_.push_back(x);
}

// Records whose time cannot be read get no row and are not visited.
bool TAotFrm::ForEachRecord(const TMorvaneChannels& channels, const RecordVisitor& visit) {
  std::vector<std::string> records;
  if (!ReadRecords(records)) {
    // Without results the last computation's own reason, when it gave one; said once.
    const std::string why = missingResultsText_.value_or(kNotComputed);
    // Once shown, the reason is cleared: after a cancel the first load says so, and later loads
    // say nothing until Compute runs again.
    missingResultsText_ = "";
    if (!why.empty()) ShowWarningBox(why);
    return false;
  }
  for (const std::string& record : records) {
    double dateTime = 0, julian = 0;
    if (!RecordTime(record, dateTime, julian)) continue;
    const double x = CBJulian->isChecked() ? julian : dateTime;
    AddRow(x, XText(dateTime, julian).toStdString());
    // The visitor gets the row just added, so its cells fill that row.
    visit(record, x, StringGrid1->rowCount() - 1, LayoutOf(record, channels));
  }
  return true;
}

// Level 1 shows the filters only. Level 1.5 also shows an Angstrom alpha chart and column. WV mode
// goes to LoadWaterVapour.
void TAotFrm::LoadResults() {
  if (RbLvlWv->isChecked()) {
    LoadWaterVapour();
    return;
  }
  const bool level15 = RBLvl15->isChecked();
  GfxChart->SetTitle("Optical Thickness");
  ChartRatio->SetTitle(QString::fromUtf8("440-870\u00B7Angstrom"));
  ClearResults(level15);
  if (level15) {
    // The ratio chart only becomes visible here, so both get half; max avoids a zero size.
    const int half = std::max(1, Splitter1->height() / 2);
    Splitter1->setSizes({half, half});
  }
  GfxChart->SetBottomDateTime(!CBJulian->isChecked(), "dd/mm hh:nn");
  ChartRatio->SetBottomDateTime(!CBJulian->isChecked(), "dd/mm hh:nn");
  // One column per filter but the vapour channel, in the data set's order; k counts them. A filter not
  // calibrated at any date has no optical thickness to draw: its column stays empty.
  const TMorvaneChannels channels = MorvaneChannels(data_, AotInstrumentCode(data_), workFolder_);
  const TUncalibratedFilters uncalibrated = Uncalibrated();
  std::vector<int> filterOfColumn;
  for (size_t i = 0; i < data_.FilterList.size(); ++i) {
    const TFilter& f = *data_.FilterList[i];
    if (IsWaterVapourFilter(f)) continue;
    // A filter gets a series only when it is calibrated at some date; its column is made either
    // way, so columns keep the list order.
    if (!uncalibrated.AtEveryDate(i)) {
      TChartSeries* s = GfxChart->AddLineSeries(QString::fromStdString(f.GetName()));
      StyleSeries(s, FilterColour(f.Color));
      filterSeries_[i] = s;
    }
    // filterOfColumn[k] is the FilterList index of the k-th filter column.
    filterOfColumn.push_back(static_cast<int>(i));
    const int column = StringGrid1->columnCount();
    StringGrid1->setColumnCount(column + 1);
    StringGrid1->setItem(0, column, new QTableWidgetItem(QString::fromStdString(f.GetName())));
    filterColumn_[i] = column;
  }
  // Alpha is always the last column, which the cell writes below count on.
  if (level15) {
    angstromSeries_ = ChartRatio->AddLineSeries("Angstrom");
    StyleSeries(angstromSeries_, Qt::red);
    const int column = StringGrid1->columnCount();
    StringGrid1->setColumnCount(column + 1);
    StringGrid1->setItem(0, column, new QTableWidgetItem("Alpha"));
    StringGrid1->setColumnWidth(column, 50);
  }
  // List row r maps to column r+1, because the list and the columns both skip vapour filters in
  // the same order.
  ApplyFilterChecks();

  std::vector<bool> leftOut(data_.FilterList.size(), false);
  ForEachRecord(channels, [&](const std::string& record, double x, int row, const TResultLayout& layout) {
    for (size_t k = 0; k < filterOfColumn.size(); ++k) {
      const size_t i = static_cast<size_t>(filterOfColumn[k]);
      // A negative place means Morvane has no channel for this filter.
      const int place = channels.PlaceOf(i);
      const std::optional<double> v = place < 0 ? std::nullopt : ValueColumn(record, layout.AotColumn(place));
      if (!v) continue;
      // Morvane's placeholder (a filter not calibrated, a count of 0) is no optical thickness; only a
      // calibration is the user's to be told of.
      if (!filterSeries_[i] || IsPlaceholder(*v)) {
        // Only a filter left out by its calibration is named to the user; a zero count is dropped
        // without a word.
        leftOut[i] = leftOut[i] || uncalibrated.AtSomeDate(i);
        continue;
      }
      filterSeries_[i]->AddXY(x, *v);
      StringGrid1->setItem(row, filterColumn_[i], new QTableWidgetItem(FloatText(RoundToDecimals(*v, 3))));
    }
    if (!level15) return;
    // Where Morvane fitted no alpha the cell stays empty.
    const std::optional<double> alpha = AngstromAlpha(record, layout, channels);
    if (!alpha) return;
    angstromSeries_->AddXY(x, *alpha);
    StringGrid1->setItem(row, StringGrid1->columnCount() - 1, new QTableWidgetItem(FloatText(RoundToDecimals(*alpha, 3))));
  });
  GfxChart->Repaint();
  ChartRatio->Repaint();
  // Said at most once per window.
  SayUncalibrated(leftOut, "No optical thickness is shown for them.");
}

TUncalibratedFilters TAotFrm::Uncalibrated() const {
  // The result is built from the calibration file of this site, for every filter of the data set.
  return UncalibratedFilters(AotCalibrationFile(data_.Site->SiteNumber), data_.FilterList.size());
}

// Names the filters marked in leftOut, e.g. "F1, F3", and sets uncalibratedSaid_ only when there
// is a name to say.
void TAotFrm::SayUncalibrated(const std::vector<bool>& leftOut, const char* consequence) {
  if (uncalibratedSaid_) return;
  std::string names;
  for (size_t i = 0; i < leftOut.size(); ++i)
    if (leftOut[i]) names += (names.empty() ? "" : ", ") + data_.FilterList[i]->GetName();
  if (names.empty()) return;
  uncalibratedSaid_ = true;
  ShowWarning(TextWithFileName("Filters not calibrated (a calibration constant of 0 in ",
                               AotCalibrationFile(data_.Site->SiteNumber), "): " + names + ". " + consequence));
}

void TAotFrm::LoadWaterVapour() {
  // Water vapour is always read from level 1.5: the last four characters become ".ta2", e.g.
  // "site.tao" becomes "site.ta2".
  if (resultFile_.size() >= 4) resultFile_ = resultFile_.substr(0, resultFile_.size() - 4) + ".ta2";
  GfxChart->SetTitle("Water vapor");
  GfxChart->SetView3D(false);
  GfxChart->SetLegendVisible(true);
  GfxChart->SetExactDateTime(false);
  ClearResults(false);
  GfxChart->SetBottomDateTime(!CBJulian->isChecked(), "dd/mm hh:nn");
  StringGrid1->setColumnCount(2);
  StringGrid1->setItem(0, 1, new QTableWidgetItem("WV"));
  StringGrid1->setColumnWidth(1, 50);
  waterVapourSeries_ = GfxChart->AddLineSeries("Water vapor");
  StyleSeries(waterVapourSeries_, QColor(0, 0, 0xFF));
  const TMorvaneChannels channels = MorvaneChannels(data_, AotInstrumentCode(data_), workFolder_);
  // Morvane's placeholder is no water vapour (a count of 0, a channel not calibrated); the user is told
  // when the vapour channel or one of its references is not calibrated.
  const TUncalibratedFilters uncalibrated = Uncalibrated();
  std::vector<bool> uncalibratedSources(data_.FilterList.size(), false);
  bool anyUncalibrated = false, leftOut = false;
  for (int position : channels.VapourFrom) {
    // VapourFrom holds 1-based positions; a 0 wraps to a huge index, which the bound check skips.
    const size_t i = static_cast<size_t>(position - 1);
    if (i >= uncalibratedSources.size() || !uncalibrated.AtSomeDate(i)) continue;
    uncalibratedSources[i] = true;
    anyUncalibrated = true;
  }
  ForEachRecord(channels, [&](const std::string& record, double x, int row, const TResultLayout& layout) {
    // Rows without the vapour layout carry no water vapour at all.
    const std::optional<double> w = layout.Vapour ? ValueColumn(record, layout.WaterVapourColumn()) : std::nullopt;
    if (!w) return;
    if (IsPlaceholder(*w)) {
      // A placeholder is blamed on calibration only when a source channel is uncalibrated
      // somewhere.
      leftOut = leftOut || anyUncalibrated;
      return;
    }
    waterVapourSeries_->AddXY(x, *w);
    StringGrid1->setItem(row, 1, new QTableWidgetItem(FloatText(*w)));
  });
  GfxChart->Repaint();
  if (leftOut) SayUncalibrated(uncalibratedSources, "No water vapour is shown where it is computed from them.");
}

void TAotFrm::LevelChosen(const char* extension) {
  // Assumes a four-character extension, as .tao and .ta2 both have.
  if (resultFile_.size() >= 4) resultFile_ = resultFile_.substr(0, resultFile_.size() - 4) + extension;
  LoadResults();
}

// ---- filters

void TAotFrm::ApplyFilterChecks() {
  // The WV table has a different layout, with one value column, so the filter checks do not apply.
  if (RbLvlWv->isChecked()) return;
  for (int r = 0; r < CLBFiltre->count(); ++r) {
    const QListWidgetItem* item = CLBFiltre->item(r);
    const bool on = item->checkState() == Qt::Checked;
    const size_t i = static_cast<size_t>(item->data(Qt::UserRole).toInt());
    if (i < filterSeries_.size() && filterSeries_[i]) filterSeries_[i]->SetVisible(on);
    if (r + 1 < StringGrid1->columnCount()) {
      // Column r+1 because column 0 holds the time; a width of 0 and hiding both apply.
      StringGrid1->setColumnWidth(r + 1, on ? 50 : 0);
      StringGrid1->setColumnHidden(r + 1, !on);
    }
  }
}

void TAotFrm::SetFilterChecks(int mode) {
  // Signals are blocked so itemChanged fires no reload per item; one apply is done at the end.
  CLBFiltre->blockSignals(true);
  for (int r = 0; r < CLBFiltre->count(); ++r) {
    QListWidgetItem* item = CLBFiltre->item(r);
    const bool on = mode == 1 || (mode == 0 && item->checkState() != Qt::Checked);
    item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
  }
  CLBFiltre->blockSignals(false);
  ApplyFilterChecks();
}

// ---- zoom and erasing

void TAotFrm::SetEraseMode(bool on) {
  // Zoom is off while erasing, so a left drag draws the erase box instead.
  eraseMode_ = on;
  GfxChart->SetAllowZoom(!on);
}

void TAotFrm::FollowZoom(TChart& from, TChart& to) {
  // A nested call returns at once, so the two charts cannot chase each other's ranges.
  if (syncing_) return;
  syncing_ = true;
  to.SetAxisRange(TChart::Bottom, from.AxisMinimum(TChart::Bottom), from.AxisMaximum(TChart::Bottom));
  // The height is refitted to the points left in the new time range.
  to.SetAxisAutomatic(TChart::Left);
  syncing_ = false;
}

void TAotFrm::FollowUndoZoom(TChart& to) {
  if (syncing_) return;
  syncing_ = true;
  // A follower that was never zoomed still gets its time axis reset to automatic.
  if (to.Zoomed())
    to.UndoZoom();
  else
    to.SetAxisAutomatic(TChart::Bottom);
  syncing_ = false;
}

void TAotFrm::EraseInBox(double x1, double y1, double x2, double y2) {
  // The corners may come in any order, as dragged.
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  // The first grid row of each x, found once for all the points.
  std::map<double, int> rowOfX;
  // emplace keeps the first row for a repeated x, so rows sharing a time map to the first.
  for (size_t r = 0; r < rowX_.size(); ++r) rowOfX.emplace(rowX_[r], static_cast<int>(r) + 1);
  auto erase = [&](TChartSeries* s, int column) {
    std::vector<int> gone;
    // Walking backwards gives the indices in falling order for Delete. A cell goes only where the
    // point's x equals a row's x exactly.
    for (int i = s->Count() - 1; i >= 0; --i) {
      const double x = s->XValue(i), y = s->YValue(i);
      if (x < x1 || x > x2 || y < y1 || y > y2) continue;
      gone.push_back(i);
      const auto row = rowOfX.find(x);
      if (row != rowOfX.end()) delete StringGrid1->takeItem(row->second, column);
    }
    s->Delete(std::move(gone));
  };
  if (RbLvlWv->isChecked()) {
    // In WV mode the vapour values sit in column 1.
    if (waterVapourSeries_) erase(waterVapourSeries_, 1);
  } else {
    for (size_t i = 0; i < filterSeries_.size(); ++i)
      if (filterSeries_[i]) erase(filterSeries_[i], filterColumn_[i]);
  }
  // The height is refitted to the points that remain.
  GfxChart->SetAxisAutomatic(TChart::Left);
  GfxChart->Repaint();
}

// ---- commands

void TAotFrm::OpenResults() {
  QFileDialog dialog(this, "Open", QString::fromStdString(resultFolder_), "*.tao (*.tao);;*.ta2 (*.ta2)");
  dialog.setObjectName("OpenDialog1");
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(QFileDialog::ExistingFile);
  // The radio buttons still choose the level shown; ReadRecords strips the first character by the
  // chosen file's extension.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  resultFile_ = QStringToFileName(dialog.selectedFiles().first());
  LoadResults();
}

void TAotFrm::SaveAscii() {
  // The proposal is the data file's name with .txt, or the base name when there is no data file.
  const std::string proposal = ChangeFileExt(host_.DataFile ? host_.DataFile->FileName : baseName_, ".txt");
  QFileDialog dialog(this, "ASCII Export", FileNameToQString(proposal), "*.txt (*.txt)");
  dialog.setObjectName("SaveDialog1");
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  // Asks before overwriting only when the host wants writes confirmed.
  dialog.setOption(QFileDialog::DontConfirmOverwrite, !host_.ConfirmWrite);
  dialog.selectFile(FileNameToQString(proposal));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  ExportAscii(QStringToFileName(dialog.selectedFiles().first()));
}

void TAotFrm::ExportAscii(const std::string& fileName) {
  // The host's own list separator is used here, since no Morvane options are set during this
  // export.
  const std::string separator = host_.ScnList ? host_.ScnList->SepList : std::string(",");
  std::vector<std::string> lines;
  // Every row, the header row included, and every column, hidden filters too. Each cell is
  // followed by the separator, the last one included.
  for (int r = 0; r < StringGrid1->rowCount(); ++r) {
    std::string line;
    for (int c = 0; c < StringGrid1->columnCount(); ++c) {
      const QTableWidgetItem* item = StringGrid1->item(r, c);
      line += (item ? QStringToAnsi(item->text()) : std::string()) + separator;
    }
    lines.push_back(line);
  }
  std::string error;
  if (!WriteAsciiLines(fileName, lines, &error)) {
    ShowWarning(TextWithFileName("Unable to write ", fileName, ": ") + FileNameToQString(error));
    return;
  }
  ShowInformationBox("Exportation finished");
}

void TAotFrm::SitePosition() {
  TSitePropsFrm dialog(data_, this);
  if (dialog.exec() != QDialog::Accepted) return;
  // A new site position changes the inputs, so the results are computed and read again.
  Compute();
  LoadResults();
}

void TAotFrm::About() {
  // The version comes from the ZELT_VERSION_* macros.
  TAboutBox about("Aerosol optical thickness", ZELT_VERSION_MAJOR, ZELT_VERSION_MINOR, ZELT_VERSION_PATCH, this);
  about.exec();
}
