/*
 * Shows one site's digital counts per filter in three chart views (counts over time, triplet
 * dispersion over time, and Bouguer-Langley log counts against air mass). It also lets the user
 * delete points by dragging a box, fit Langley lines, and edit and save extraterrestrial count
 * coefficients for each calibration date. The constructor builds the widgets, draws the chart,
 * restores the saved placement, loads the site's calibration dates and then shifts the triplet
 * times. DrawChart rebuilds every series for chartKind_ and refills shown_, waveList_ and
 * visibleSeriesCount_, which mouse deletion, coordinates and export then read. Every change to the
 * points goes through DataChanged, which clears plots_ and marks the fitted lines stale.
 */
#include "plugins/tessaly/TessalyFrm.h"
#include "common/chart/TableCells.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTableWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QXYSeries>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "common/DateTime.h"
#include "common/DecimalSep.h"
#include "common/FileUtils.h"
#include "common/Prompt.h"
#include "common/IniFile.h"
#include "common/ScnType.h"
#include "common/SettingsStore.h"
#include "common/StatusStore.h"
#include "common/analysis/BgrData.h"
#include "common/analysis/ExtraGraph.h"
#include "common/analysis/SmallDialogs.h"
#include "plugins/tessaly/TessalyChart.h"

namespace {

// Indexed by chart kind, then by chart title, bottom-axis title and left-axis title. DrawChart
// reads kTitles[kind], so every kind must stay within 0..2.
const char* const kTitles[3][3] = {{"Digital count", "Measurement time", "Digital count"},
                                   {"Triplets Coherence", "Measurement time", "Triplets dispersion (%)"},
                                   {"Bouguer-Langley plots", "Airmass", "Digital Count Log"}};

// Formats a number with the user's decimal separator; decimals and precision pass straight to
// FormatFixedSignificant.
std::string Fixed(double value, int decimals, int precision) {
  return FormatFixedSignificant(value, decimals, precision, DecimalSeparator());
}

QString Q(const std::string& s) { return ToQ(s); }

// The tool bar's pictures, drawn so that each says what its button shows or does.
enum class ToolPicture { Counts, Triplets, Langley, Filters, Position, Zoom, Delete };

// Draws each tool icon at run time on a transparent 24x24 pixmap; all coordinates are in pixels of
// that pixmap.
QIcon ToolIcon(ToolPicture picture) {
  QPixmap pixmap(24, 24);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const QPen axes(QColor(90, 90, 90), 1.5);
  // The left and bottom axis lines shared by the chart pictures.
  auto frame = [&] {
    p.setPen(axes);
    p.drawLine(3, 2, 3, 21);
    p.drawLine(3, 21, 22, 21);
  };
  // A small plus sign, two pixels each way, at every given point.
  auto crosses = [&](const QList<QPointF>& at, const QColor& colour) {
    p.setPen(QPen(colour, 1.5));
    for (const QPointF& c : at) {
      p.drawLine(c + QPointF(-2, 0), c + QPointF(2, 0));
      p.drawLine(c + QPointF(0, -2), c + QPointF(0, 2));
    }
  };
  switch (picture) {
    case ToolPicture::Counts:
      frame();
      crosses({{7, 17}, {11, 12}, {15, 8}, {19, 5}}, QColor(0, 90, 200));
      break;
    case ToolPicture::Triplets:
      frame();
      crosses({{8, 8}, {8, 12}, {8, 16}, {17, 10}, {17, 13}, {17, 15}}, QColor(0, 140, 60));
      break;
    case ToolPicture::Langley:
      frame();
      p.setPen(QPen(QColor(200, 40, 40), 1.5));
      p.drawLine(4, 5, 22, 17);
      crosses({{8, 7}, {13, 11}, {18, 14}}, QColor(0, 90, 200));
      break;
    case ToolPicture::Filters:
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(120, 60, 200));
      p.drawRect(4, 4, 4, 16);
      p.setBrush(QColor(40, 160, 60));
      p.drawRect(10, 4, 4, 16);
      p.setBrush(QColor(220, 50, 50));
      p.drawRect(16, 4, 4, 16);
      break;
    case ToolPicture::Position:
      p.setPen(QPen(QColor(180, 30, 30), 1.5));
      p.setBrush(QColor(230, 70, 70));
      p.drawEllipse(QPointF(12, 9), 5, 5);
      p.drawLine(QPointF(12, 14), QPointF(12, 22));
      break;
    case ToolPicture::Zoom:
      p.setPen(QPen(QColor(40, 40, 40), 2));
      p.drawEllipse(QPointF(10, 10), 6, 6);
      p.drawLine(QPointF(14.5, 14.5), QPointF(21, 21));
      break;
    case ToolPicture::Delete:
      crosses({{7, 16}, {12, 12}, {17, 8}}, QColor(0, 90, 200));
      p.setPen(QPen(QColor(210, 30, 30), 2.5));
      p.drawLine(4, 4, 20, 20);
      p.drawLine(20, 4, 4, 20);
      break;
  }
  return QIcon(pixmap);
}

}  // namespace

// ---- opening and closing

TTessalyFrm::TTessalyFrm(TBgrData& data, const TTessalyHost& host, QWidget* parent)
    : QDialog(parent), data_(data), host_(host), plots_(data) {
  setObjectName("TessalyFrm");
  setWindowTitle("Bouguer-Langley calibration");
  // Placement and the coordinate-window flag are kept under this key; SaveState writes back to the
  // same key.
  status_ = std::make_unique<TStatusConfig>(kTessalyRegistryKey);
  BuildWindow();
  ShowSiteLabels();
  // Must be set before DrawChart, which indexes kTitles and plots_ by it.
  chartKind_ = KindCounts;
  NbCNTotalLbl->setText(QString::number(data_.GetNbTotalCN()));
  DrawChart();
  {
    TRegistryIniFile key(kTessalyRegistryKey);
    // The caption setting defaults to off and is read from the same key and name that SaveState
    // writes.
    ShowToolBarCaptions(key.ReadBool("", "ShowTBCaption", false));
  }
  // A left position of -1, the default returned when nothing is stored, means no earlier
  // placement, so the window opens at 1000x640.
  if (status_->ReadInteger("TessalyFrm_Left", -1) != -1) {
    status_->LoadControlPlacement(this, "TessalyFrm");
    if (status_->ReadInteger("TessalyFrm_WindowState", wsNormal) == wsMaximized) setWindowState(Qt::WindowMaximized);
  } else {
    resize(1000, 640);
  }
  ViewCoordFrm = new TViewCoordFrm(this);
  // Unchecks the menu entry when the coordinate window hides itself, so the check always matches
  // the window.
  ViewCoordFrm->OnHide = [this] { SeeCoordWindowsMnu->setChecked(false); };
  // The grid: one row per filter of the canonical order.
  StringGrid1->setColumnCount(4);
  StringGrid1->setHorizontalHeaderLabels({"", "Filter", "DC0", "Det."});
  // One row per FilterList entry. Column 0 holds the filter number as text, which GridRowOfFilter
  // searches to find a series' row.
  StringGrid1->setRowCount(static_cast<int>(data_.FilterList.size()));
  // The filter numbers name the rows without being shown.
  StringGrid1->setColumnHidden(0, true);
  // widths[0] is never used, because column 0 is hidden.
  const int widths[] = {1, 70, 70, 50};
  for (int c = 1; c < 4; ++c) StringGrid1->setColumnWidth(c, widths[c]);
  for (size_t k = 0; k < data_.FilterList.size(); ++k) {
    StringGrid1->setItem(static_cast<int>(k), 0, new QTableWidgetItem(QString::number(data_.FilterList[k]->Number())));
    StringGrid1->setItem(static_cast<int>(k), 1, new QTableWidgetItem(Q(data_.FilterList[k]->GetName())));
    StringGrid1->setItem(static_cast<int>(k), 2, new QTableWidgetItem());
    StringGrid1->setItem(static_cast<int>(k), 3, new QTableWidgetItem());
  }
  // Loads the calibration dates of this site; the last one is selected and shown in the grid.
  calib_.Load(data_.Site->SiteNumber);
  for (const TCalibDate& d : calib_.Dates) CBAnnee->addItem(Q(d.DateText));
  // A disabled grid stands for "no date selected": SaveBgrResultBtnClick and FitToLineChanged test
  // it before acting.
  StringGrid1->setEnabled(!calib_.Dates.empty());
  if (!calib_.Dates.empty()) {
    CBAnnee->setCurrentIndex(CBAnnee->count() - 1);
    FillGridFromSelection();
  }
  // Moves repeated point times apart and marks the data changed, so the next DrawChart builds its
  // plots from the shifted times.
  ShiftTriplets();
}

TTessalyFrm::~TTessalyFrm() { SaveState(); }

void TTessalyFrm::closeEvent(QCloseEvent* event) {
  SaveState();
  QDialog::closeEvent(event);
}

// Runs from both closeEvent and the destructor. stateSaved_ makes the second call do nothing, so
// the state is written once, by whichever comes first.
void TTessalyFrm::SaveState() {
  if (stateSaved_) return;
  stateSaved_ = true;
  status_->WriteBool("SeeViewCoord", SeeCoordWindowsMnu->isChecked());
  status_->SaveFormPlacement(this, "TessalyFrm");
  TRegistryIniFile key(kTessalyRegistryKey);
  key.WriteBool("", "ShowTBCaption", showToolBarCaption_);
  key.UpdateFile();
}

void TTessalyFrm::BuildWindow() {
  auto* menuBar = new QMenuBar(this);
  // Adds a named menu entry. The dialog is the connection's context, so the slot is disconnected
  // when the dialog goes away.
  auto action = [this](QMenu* menu, const char* name, const char* text, auto slot) {
    QAction* a = menu->addAction(text);
    a->setObjectName(name);
    connect(a, &QAction::triggered, this, slot);
    return a;
  };
  QMenu* file = menuBar->addMenu("&File");
  action(file, "CloseMnu", "&Close", [this] { close(); });
  QMenu* graphic = menuBar->addMenu("&Graphic");
  action(graphic, "CNViewMnu", "&Digital Count", [this] { SetChartKind(KindCounts); });
  action(graphic, "BgrTripletViewMnu", "Triplets", [this] { SetChartKind(KindTriplets); });
  action(graphic, "BgrLinesViewMnu", "&Bouguer-Langley plots", [this] { SetChartKind(KindLangley); });
  // The triggered signal carries the entry's new checked state, which shows or hides the
  // coordinate window.
  SeeCoordWindowsMnu = action(graphic, "SeeCoordWindowsMnu", "See the coordinates", [this](bool on) {
    if (on) ViewCoordFrm->show();
    else ViewCoordFrm->hide();
  });
  SeeCoordWindowsMnu->setCheckable(true);
  action(graphic, "PrintGfxMnu", "&Print...", [this] { tessaly_chart::PrintChart(*GfxChart, this); });
  // Copies with a white background, then puts the old one back so the chart on screen keeps its
  // colour.
  action(graphic, "CopyGfxMnu", "&Copy to Clipboard", [this] {
    const QColor old = tessaly_chart::Background(*GfxChart);
    tessaly_chart::SetBackground(*GfxChart, Qt::white);
    GfxChart->CopyToClipboard();
    tessaly_chart::SetBackground(*GfxChart, old);
  });
  action(graphic, "ExportGfxASCIIVal", "&Export values to ASCII...", [this] { ExportGfxASCIIValClick(); });
  QMenu* instrument = menuBar->addMenu("&Instrument");
  action(instrument, "FiltersEditMnu", "&Filters edition...", [this] { FiltersEdit(); });
  action(instrument, "SitePosMnu", "&Site position", [this] { SitePosition(); });
  QMenu* help = menuBar->addMenu("&Help");
  action(help, "AboutMnu", "&About...", [this] {
    TAboutBox about("Bouguer Langley", ZELT_VERSION_MAJOR, ZELT_VERSION_MINOR, ZELT_VERSION_PATCH, this);
    about.exec();
  });

  BtnToolBar = new QToolBar(this);
  BtnToolBar->setObjectName("BtnToolBar");
  // The buttons are added as widgets, not actions, so ShowToolBarCaptions must set their style one
  // by one.
  auto tool = [this](const char* name, const char* text, ToolPicture picture, auto slot) {
    auto* b = new QToolButton;
    b->setObjectName(name);
    b->setText(text);
    b->setIcon(ToolIcon(picture));
    b->setToolTip(text);
    connect(b, &QToolButton::clicked, this, slot);
    BtnToolBar->addWidget(b);
    return b;
  };
  CNViewBtn = tool("CNViewBtn", "DC", ToolPicture::Counts, [this] { SetChartKind(KindCounts); });
  BgrTripletViewBtn = tool("BgrTripletViewBtn", "Triplets", ToolPicture::Triplets, [this] { SetChartKind(KindTriplets); });
  BgrLinesViewBtn = tool("BgrLinesViewBtn", "Bouguer", ToolPicture::Langley, [this] { SetChartKind(KindLangley); });
  BtnToolBar->addSeparator();
  FiltersEditBtn = tool("FiltersEditBtn", "Filters", ToolPicture::Filters, [this] { FiltersEdit(); });
  SitePosBtn = tool("SitePosBtn", "Position", ToolPicture::Position, [this] { SitePosition(); });
  BtnToolBar->addSeparator();
  // Zoom and Delete work as an exclusive pair only through SetDeleteMode, which sets both check
  // states on every call.
  ZoomValuesBtn = tool("ZoomValuesBtn", "Zoom", ToolPicture::Zoom, [this] { SetDeleteMode(false); });
  SupprValuesBtn = tool("SupprValuesBtn", "Delete", ToolPicture::Delete, [this] { SetDeleteMode(true); });
  ZoomValuesBtn->setCheckable(true);
  SupprValuesBtn->setCheckable(true);
  SeeEtiquettesTextMnu = new QAction("&Text labels", this);
  SeeEtiquettesTextMnu->setObjectName("SeeEtiquettesTextMnu");
  SeeEtiquettesTextMnu->setCheckable(true);
  // Toggles from showToolBarCaption_ rather than from the action's own state; ShowToolBarCaptions
  // then sets the check to match.
  connect(SeeEtiquettesTextMnu, &QAction::triggered, this, [this] { ShowToolBarCaptions(!showToolBarCaption_); });
  auto* toolBarMenu = new QMenu(BtnToolBar);
  toolBarMenu->setObjectName("ToolBarMenu");
  toolBarMenu->addAction(SeeEtiquettesTextMnu);
  BtnToolBar->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(BtnToolBar, &QToolBar::customContextMenuRequested, this,
          [this, toolBarMenu](const QPoint& at) { toolBarMenu->popup(BtnToolBar->mapToGlobal(at)); });

  GfxChart = new TChart(this);
  GfxChart->setObjectName("GfxChart");
  // Tracking on both the chart and its viewport makes moves without a pressed button reach
  // OnMouseMove, for the coordinates and the hint.
  GfxChart->setMouseTracking(true);
  GfxChart->viewport()->setMouseTracking(true);
  // The chart's callbacks are forwarded with their keyboard modifiers dropped.
  GfxChart->OnMouseDown = [this](Qt::MouseButton b, Qt::KeyboardModifiers, int x, int y) { OnMouseDown(b, x, y); };
  GfxChart->OnMouseMove = [this](Qt::KeyboardModifiers, int x, int y) { OnMouseMove(x, y); };
  GfxChart->OnMouseUp = [this](Qt::MouseButton b, Qt::KeyboardModifiers, int x, int y) { OnMouseUp(b, x, y); };
  // A hint label placed over the chart, hidden until the mouse is over a point.
  Label7 = new QLabel(GfxChart);
  Label7->setObjectName("Label7");
  Label7->setVisible(false);

  auto label = [](const char* name) {
    auto* l = new QLabel;
    l->setObjectName(name);
    return l;
  };
  auto* siteBox = new QGroupBox("Site properties");
  auto* siteLayout = new QVBoxLayout(siteBox);
  SiteNumLbl = label("SiteNumLbl");
  SiteNameLbl = label("SiteNameLbl");
  SiteLatLbl = label("SiteLatLbl");
  SiteLonLbl = label("SiteLonLbl");
  SiteAltLbl = label("SiteAltLbl");
  for (QLabel* l : {SiteNumLbl, SiteNameLbl, SiteLatLbl, SiteLonLbl, SiteAltLbl}) siteLayout->addWidget(l);

  BgrGrpBx = new QGroupBox("Extraterrestrial counts");
  BgrGrpBx->setObjectName("BgrGrpBx");
  auto* bgr = new QVBoxLayout(BgrGrpBx);
  CBAnnee = new QComboBox;
  CBAnnee->setObjectName("CBAnnee");
  // activated is emitted only on a user's choice, so code that changes the selection calls
  // FillGridFromSelection itself.
  connect(CBAnnee, &QComboBox::activated, this, [this] { CBAnneeChange(); });
  auto* yearRow = new QHBoxLayout;
  yearRow->addWidget(new QLabel("Year :"));
  yearRow->addWidget(CBAnnee, 1);
  bgr->addLayout(yearRow);
  StringGrid1 = new QTableWidget;
  StringGrid1->setObjectName("StringGrid1");
  StringGrid1->verticalHeader()->setVisible(false);
  // The grid stays read-only until Manual edit turns on every edit trigger.
  StringGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  KeepCellsOnOneLine(*StringGrid1);
  bgr->addWidget(StringGrid1, 1);
  FitToLineOnChkBx = new QCheckBox("Compute plots");
  FitToLineOnChkBx->setObjectName("FitToLineOnChkBx");
  // clicked, unlike toggled, is not emitted by setChecked. The setChecked(false) calls in
  // FitToLineChanged therefore do not call it again.
  connect(FitToLineOnChkBx, &QCheckBox::clicked, this, [this](bool on) { FitToLineChanged(on); });
  CheckBox1 = new QCheckBox("Manual edit");
  CheckBox1->setObjectName("CheckBox1");
  connect(CheckBox1, &QCheckBox::toggled, this, [this](bool on) {
    StringGrid1->setEditTriggers(on ? QAbstractItemView::AllEditTriggers : QAbstractItemView::NoEditTriggers);
  });
  bgr->addWidget(FitToLineOnChkBx);
  bgr->addWidget(CheckBox1);
  auto* buttons = new QHBoxLayout;
  Button1 = new QPushButton("New");
  Button1->setObjectName("Button1");
  Button2 = new QPushButton("Del.");
  Button2->setObjectName("Button2");
  SaveBgrResultBtn = new QPushButton("Save coefficients");
  SaveBgrResultBtn->setObjectName("SaveBgrResultBtn");
  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
  connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
  connect(SaveBgrResultBtn, &QPushButton::clicked, this, [this] { SaveBgrResultBtnClick(); });
  buttons->addWidget(Button1);
  buttons->addWidget(Button2);
  bgr->addLayout(buttons);
  bgr->addWidget(SaveBgrResultBtn);

  auto* dataBox = new QGroupBox("Data");
  auto* dataRow = new QHBoxLayout(dataBox);
  dataRow->addWidget(new QLabel("Amount of DC :"));
  NbCNTotalLbl = label("NbCNTotalLbl");
  dataRow->addWidget(NbCNTotalLbl, 1);

  auto* right = new QVBoxLayout;
  right->addWidget(siteBox);
  right->addWidget(BgrGrpBx, 1);
  right->addWidget(dataBox);
  auto* body = new QHBoxLayout;
  body->addWidget(GfxChart, 1);
  body->addLayout(right);
  auto* layout = new QVBoxLayout(this);
  layout->setMenuBar(menuBar);
  layout->addWidget(BtnToolBar);
  layout->addLayout(body, 1);

  // Created once and reused by ExportGfxASCIIValClick, which sets the file name and the overwrite
  // prompt for each export.
  SaveASCIIDialog = new QFileDialog(this, "Export values to ASCII");
  SaveASCIIDialog->setObjectName("SaveASCIIDialog");
  SaveASCIIDialog->setOption(QFileDialog::DontUseNativeDialog);
  SaveASCIIDialog->setAcceptMode(QFileDialog::AcceptSave);
  SaveASCIIDialog->setDefaultSuffix("txt");
  SaveASCIIDialog->setNameFilters({"Text files (*.txt)", "All files (*)"});
  // Starts in zoom mode, with both button checks set to match.
  SetDeleteMode(false);
}

void TTessalyFrm::ShowSiteLabels() {
  const TSite& site = *data_.Site;
  SiteNumLbl->setText(QString::number(site.SiteNumber));
  SiteNameLbl->setText(Q(site.Name));
  // Latitude and longitude are shown with five decimals. The altitude goes through RealTextDot,
  // whose '.' is then swapped for the user's separator.
  SiteLatLbl->setText(Q(Fixed(site.Lat, 5, 9)));
  SiteLonLbl->setText(Q(Fixed(site.Lon, 5, 9)));
  std::string alt = RealTextDot(site.Alt);
  std::replace(alt.begin(), alt.end(), '.', DecimalSeparator());
  SiteAltLbl->setText(Q(alt));
}

void TTessalyFrm::ShowToolBarCaptions(bool on) {
  showToolBarCaption_ = on;
  const Qt::ToolButtonStyle style = on ? Qt::ToolButtonTextUnderIcon : Qt::ToolButtonIconOnly;
  BtnToolBar->setToolButtonStyle(style);
  // Buttons added as widgets do not follow the tool bar's style.
  for (QToolButton* b : {CNViewBtn, BgrTripletViewBtn, BgrLinesViewBtn, FiltersEditBtn, SitePosBtn, ZoomValuesBtn, SupprValuesBtn})
    b->setToolButtonStyle(style);
  // Keeps the context-menu entry's check in step with the style just applied.
  SeeEtiquettesTextMnu->setChecked(on);
}

// ---- the chart

void TTessalyFrm::SetChartKind(int kind) {
  // Every change of view returns to zoom mode before redrawing.
  SetDeleteMode(false);
  chartKind_ = kind;
  DrawChart();
}

// mustDeleteValues_ gates the press and release handlers. Chart zoom is turned off in delete mode,
// so a drag draws a deletion box instead of zooming.
void TTessalyFrm::SetDeleteMode(bool on) {
  mustDeleteValues_ = on;
  GfxChart->SetAllowZoom(!on);
  ZoomValuesBtn->setChecked(!on);
  SupprValuesBtn->setChecked(on);
}

void TTessalyFrm::DrawChart() {
  const int kind = chartKind_;
  GfxChart->SetTitle(kTitles[kind][0]);
  GfxChart->SetView3D(false);
  GfxChart->SetLegendVisible(true);
  // These three are rebuilt on every draw. shown_ holds the temperature series first (when the
  // view has one), then each visible filter series in SerieList order, and the export columns
  // follow that order.
  visibleSeriesCount_ = 0;
  shown_.clear();
  GfxChart->FreeAllSeries();
  waveList_.clear();
  // Fitting means something only for air-mass plots, so the check box is usable only in the
  // Langley view.
  FitToLineOnChkBx->setEnabled(kind == KindLangley);
  // The time views label the bottom axis in hours and minutes; the Langley view's bottom axis is
  // air mass.
  tessaly_chart::SetBottomHoursMinutes(*GfxChart, kind != KindLangley);
  GfxChart->SetExactDateTime(false);

  TChartSeries* temperature = nullptr;
  // The counts and Langley views add temperature on the right axis; the triplets view has none.
  if (kind != KindTriplets) {
    temperature = tessaly_chart::AddRightPointSeries(*GfxChart, "Temperature");
    temperature->SetColor(Qt::darkGray);
    temperature->SetPointerStyle(2);
    tessaly_chart::SetRightAxisTitle(*GfxChart, QString::fromUtf8("Temperature (\xC2\xB0" "C)"));
    shown_.push_back(temperature);
  }
  // plots[k] belongs to SerieList[k], so Series(kind) must give one entry per series in the same
  // order.
  const std::vector<TTessalyPlots::TSeriesPlot>& plots = plots_.Series(kind);
  std::vector<bool> shownSeries(data_.SerieList.size(), false);
  for (size_t k = 0; k < data_.SerieList.size(); ++k) {
    const TCNSerie& serie = *data_.SerieList[k];
    // Each series gets an entry here, shown or not; a hidden one keeps empty Items. In the
    // triplets view, Items holds the plotted spreads that a deletion box is matched against.
    waveList_.push_back(TDataValueLst{serie.FilterNumber, {}});
    const TFilter* filter = data_.FindFilter(serie.FilterNumber);
    // A series whose filter is unknown or hidden gets no chart series and stays unmarked in
    // shownSeries.
    if (!filter || !filter->Visible) continue;
    shownSeries[k] = true;
    ++visibleSeriesCount_;
    TChartSeries* s = GfxChart->AddSeries(TSeriesKind::Point, Q(filter->GetName()));
    s->SetColor(BgrToColor(filter->Color));
    s->SetPointerStyle(4);
    shown_.push_back(s);
    s->AddPoints(plots[k].Points);
    if (kind == KindTriplets) waveList_.back().Items = plots[k].Spreads;
  }
  // One temperature point per x, whichever filter on show brought it first.
  if (temperature) temperature->AddPoints(plots_.Temperatures(kind, shownSeries));
  GfxChart->SetAxisTitle(TChart::Bottom, kTitles[kind][1]);
  GfxChart->SetAxisTitle(TChart::Left, kTitles[kind][2]);
  // Air-mass labels use up to three decimals.
  if (kind == KindLangley) GfxChart->SetValueFormat(TChart::Bottom, "#,##0.###");
  GfxChart->SetAxisAutomatic(TChart::Bottom);
  GfxChart->SetAxisAutomatic(TChart::Left);
  tessaly_chart::SetRightAxisAutomatic(*GfxChart);
  GfxChart->Repaint();
  // Fitted lines come after Repaint, so x0 and x1 are the automatic bottom range of the points.
  // Each line is drawn from the series' LineValue at both ends of that range.
  if (kind == KindLangley && fitToLine_) {
    ComputeAllLangley();
    const double x0 = GfxChart->AxisMinimum(TChart::Bottom), x1 = GfxChart->AxisMaximum(TChart::Bottom);
    for (const auto& serie : data_.SerieList) {
      const TFilter* filter = data_.FindFilter(serie->FilterNumber);
      // A negative CN0 marks a series without a fit; ComputeAllLangley sets -1 when its fit fails.
      if (!filter || !filter->Visible || serie->CN0 < 0) continue;
      TChartSeries* line = GfxChart->AddSeries(TSeriesKind::Line);
      line->SetShowInLegend(false);
      line->SetPointerVisible(false);
      line->SetColor(BgrToColor(filter->Color));
      line->AddXY(x0, serie->LineValue(x0));
      line->AddXY(x1, serie->LineValue(x1));
    }
    GfxChart->SetAxisRange(TChart::Bottom, x0, x1);
    GfxChart->SetAxisAutomatic(TChart::Bottom);
  }
}

// Spreads points of one series that share a time 30 seconds apart, since times are in days. For
// example, three points at time t become t, t+30 s and t+60 s. TimeShifted keeps a point from
// being moved again. Shifted points are skipped without resetting the run, and each comparison
// uses the run's unshifted time.
void TTessalyFrm::ShiftTriplets() {
  // Marked changed first, so plots and fits are rebuilt from the new times.
  DataChanged();
  for (const auto& serie : data_.SerieList) {
    double runTime = 0;
    int offset = 0;
    bool first = true;
    for (const auto& p : serie->Points) {
      if (p->TimeShifted) continue;
      if (first || p->Time != runTime) {
        runTime = p->Time;
        offset = 0;
        first = false;
      } else {
        offset += 30;
      }
      p->Time += offset / 86400.0;
      p->TimeShifted = 1;
    }
  }
}

// Linear search on the hidden filter-number column; returns -1 when no row matches.
int TTessalyFrm::GridRowOfFilter(int filterNumber) const {
  for (int r = 0; r < StringGrid1->rowCount(); ++r)
    if (StringGrid1->item(r, 0) && StringGrid1->item(r, 0)->text() == QString::number(filterNumber)) return r;
  return -1;
}

// With stale fits, every series is refitted. A Langley plot is ln(count) against air mass, so the
// count at zero air mass is exp(intercept). A failed fit leaves CN0 at -1 and its grid row
// untouched. With current fits, fitted series only have their values written again.
void TTessalyFrm::ComputeAllLangley() {
  for (const auto& serie : data_.SerieList) {
    double r2 = serie->R2;
    if (!fitsCurrent_) {
      // A line changes only with its points: fitted again after they changed, else kept.
      serie->CN0 = -1.0;
      double slope = 0, intercept = 0;
      if (!serie->ComputeLangley(slope, intercept, r2)) continue;
      serie->CN0 = std::exp(intercept);
    } else if (serie->CN0 < 0) {
      continue;
    }
    const int row = GridRowOfFilter(serie->FilterNumber);
    if (row < 0) continue;
    StringGrid1->item(row, 2)->setText(Q(Fixed(serie->CN0, 0, 8)));
    // The Det. column shows r2 as a percentage with one decimal: r2 = 0.9876 gives 98.8.
    StringGrid1->item(row, 3)->setText(Q(Fixed(r2 * 100, 1, 8)));
  }
  // Further redraws reuse these fits until DataChanged runs.
  fitsCurrent_ = true;
  data_.Computed = 1;
}

// The one place that marks derived values stale. It is called after the triplet shift, after a
// deletion that removed points and after the site position changes.
void TTessalyFrm::DataChanged() {
  plots_.Clear();
  fitsCurrent_ = false;
}

// ---- mouse

void TTessalyFrm::OnMouseDown(Qt::MouseButton button, int x, int y) {
  // Only a left press in delete mode starts a box.
  if (button != Qt::LeftButton || !mustDeleteValues_) return;
  downPoint_ = QPoint(x, y);
  dragging_ = true;
}

void TTessalyFrm::OnMouseMove(int x, int y) {
  ShowCoordinates(x, y);
  if (dragging_) {
    // The previous box is erased before the new one is drawn. SaveBackground runs before Draw, so
    // Restore can put back what the box covered.
    if (box_) box_->Restore();
    box_ = std::make_unique<TExtraGraph_Box>(&GfxChart->Canvas(), downPoint_.x(), downPoint_.y(), x, y);
    box_->SaveBackground();
    box_->Draw();
    GfxChart->CanvasChanged();
  }
  // The hint: the title of a series that has a point under the mouse, 20 pixels below it.
  Label7->setVisible(false);
  for (const TChartSeries* series : shown_) {
    if (series->Clicked(x, y, 3) < 0) continue;
    Label7->setText(series->Title());
    Label7->adjustSize();
    Label7->move(x, y + 20);
    Label7->setVisible(true);
    break;
  }
}

void TTessalyFrm::OnMouseUp(Qt::MouseButton button, int x, int y) {
  // Only the release that ends a drag begun in delete mode deletes; the box is erased first.
  if (button != Qt::LeftButton || !mustDeleteValues_ || !dragging_) return;
  dragging_ = false;
  if (box_) {
    box_->Restore();
    GfxChart->CanvasChanged();
    box_.reset();
  }
  // Nothing on show, nothing to take away.
  if (visibleSeriesCount_ == 0) return;
  // The filter series are drawn against the bottom and left axes: the box is read through them.
  double x1 = GfxChart->XScreenToValue(downPoint_.x()), x2 = GfxChart->XScreenToValue(x);
  double y1 = GfxChart->YScreenToValue(downPoint_.y()), y2 = GfxChart->YScreenToValue(y);
  // Screen y grows downward, so the values may arrive in reverse order; they are put in order for
  // the inside test.
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  DeleteValuesInBox(x1, x2, y1, y2);
  // The total count and the chart are refreshed, so the deleted points disappear.
  NbCNTotalLbl->setText(QString::number(data_.GetNbTotalCN()));
  DrawChart();
}

// Matches points the way the current view plots them. Counts are matched on (time, corrected
// count), Langley on (air mass, ln count), and triplets on the spreads in waveList_. Points with a
// non-positive count or no air mass are never removed in the Langley view. DataChanged runs only
// when at least one point was removed.
void TTessalyFrm::DeleteValuesInBox(double x1, double x2, double y1, double y2) {
  auto inside = [&](double x, double y) { return x >= x1 && x <= x2 && y >= y1 && y <= y2; };
  size_t removed = 0;
  for (size_t s = 0; s < data_.SerieList.size(); ++s) {
    TCNSerie& serie = *data_.SerieList[s];
    const TFilter* filter = data_.FindFilter(serie.FilterNumber);
    if (!filter || !filter->Visible) continue;
    // The points taken away in one pass, in their order: one at a time would move all after each.
    if (chartKind_ == KindTriplets) {
      TDataValueLst* list = nullptr;
      // If two lists share a filter number, the last one is used.
      for (auto& l : waveList_)
        if (l.FilterNumber == serie.FilterNumber) list = &l;
      if (!list) continue;
      std::vector<double> boxed;
      std::erase_if(list->Items, [&](const TDateValue& item) {
        if (!inside(item.Time, item.Value)) return false;
        boxed.push_back(item.Time);
        return true;
      });
      if (boxed.empty()) continue;
      // Sorted because binary_search needs an ordered range.
      std::sort(boxed.begin(), boxed.end());
      removed += std::erase_if(serie.Points, [&](const std::unique_ptr<TCN>& p) {
        const double time = p->OriginalTime;
        // time == time is false only for NaN, so a point whose original time is NaN is never
        // removed.
        return time == time && std::binary_search(boxed.begin(), boxed.end(), time);
      });
      continue;
    }
    removed += std::erase_if(serie.Points, [&](const std::unique_ptr<TCN>& point) {
      const TCN& p = *point;
      // The values as they are plotted: distance-corrected counts.
      const double c = p.GetCorrectedCN();
      if (chartKind_ == KindCounts) return inside(p.Time, c);
      double m = 0;
      return c > 0 && p.GetAirMass(m) && inside(m, std::log(c));
    });
  }
  if (removed > 0) DataChanged();
}

void TTessalyFrm::ShowCoordinates(int x, int y) {
  // With no filter series on show, both fields read "-".
  if (visibleSeriesCount_ == 0) {
    ViewCoordFrm->SetValues("-", "-");
    return;
  }
  const double vx = GfxChart->XScreenToValue(x), vy = GfxChart->YScreenToValue(y);
  // x is an air mass with three decimals in the Langley view and a date and time otherwise; y has
  // one decimal for counts and three for the other views.
  const QString xText = chartKind_ == KindLangley
                            ? Q(Fixed(vx, 3, 8))
                            : Q(FormatDateTime("dd/mm/yyyy hh:nn:ss", vx));
  ViewCoordFrm->SetValues(xText, Q(Fixed(vy, chartKind_ == KindCounts ? 1 : 3, 8)));
}

// ---- export

std::string TTessalyFrm::DateText(double value) const {
  int y, m, d;
  DecodeDate(value, y, m, d);
  const TListScn* o = host_.ScnList;
  const std::string sep = o ? o->SepDate : "/";
  char buffer[64];
  if (o && o->ShowZeroDate)
    std::snprintf(buffer, sizeof buffer, "%02d%s%02d%s%02d", d, sep.c_str(), m, sep.c_str(), o->Year4Digits ? y : y % 100);
  else
    std::snprintf(buffer, sizeof buffer, "%d%s%d%s%d", d, sep.c_str(), m, sep.c_str(), y);
  return o && o->QuotedDateTime ? "\"" + std::string(buffer) + "\"" : std::string(buffer);
}

// The same ShowZeroDate flag controls padding, and milliseconds are dropped: 7:05:09 gives
// "07:05:09" or "7:5:9".
std::string TTessalyFrm::TimeText(double value) const {
  int h, n, s, ms;
  DecodeTime(value, h, n, s, ms);
  const TListScn* o = host_.ScnList;
  const std::string sep = o ? o->SepTime : ":";
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, o && o->ShowZeroDate ? "%02d%s%02d%s%02d" : "%d%s%d%s%d", h, sep.c_str(), n,
                sep.c_str(), s);
  return o && o->QuotedDateTime ? "\"" + std::string(buffer) + "\"" : std::string(buffer);
}

// Builds one row per distinct x across the shown series, in ascending x order. Column c holds
// shown_[c]'s value, and only the first y at a repeated x is kept. Every field is preceded by the
// separator, empty ones included, so columns line up. The separator defaults to ",".
std::vector<std::string> TTessalyFrm::ExportLines() const {
  const std::string list = host_.ScnList ? host_.ScnList->SepList : ",";
  // Every series on show, rows aligned on x: a series without a point at a row's x leaves its field
  // empty.
  std::map<double, std::vector<std::string>> rows;
  if (visibleSeriesCount_ == 0) return {};  // no filter on show: nothing to write
  const size_t columns = shown_.size();
  for (size_t c = 0; c < columns; ++c) {
    const TChartSeries* s = shown_[c];
    std::map<double, int> used;
    for (int i = 0; i < s->Count(); ++i) {
      const double x = s->XValue(i), y = s->YValue(i);
      auto& row = rows[x];
      // Every row has one field per column, whichever series created it.
      row.resize(columns);
      // Counts are truncated to whole numbers (1234.9 gives "1234"); the other views keep five
      // decimals.
      const std::string text = chartKind_ == KindCounts ? std::to_string(static_cast<long long>(std::trunc(y)))
                                                          : Fixed(y, 5, 7);
      if (row[c].empty()) row[c] = text;
    }
  }
  std::vector<std::string> lines;
  for (const auto& [x, fields] : rows) {
    std::string line = chartKind_ == KindLangley ? Fixed(x, 5, 7) : DateText(x) + list + TimeText(x);
    for (const std::string& f : fields) line += list + f;
    lines.push_back(line);
  }
  return lines;
}

// Writes the lines with CRLF endings. A failed write shows a warning naming the file and returns
// false.
bool TTessalyFrm::ExportTo(const std::string& path) {
  std::string bytes;
  for (const std::string& line : ExportLines()) bytes += line + "\r\n";
  std::string error;
  if (!WriteFileAtomically(BytesToPath(path), bytes, &error)) {
    ShowWarning(TextWithFileName("Unable to write ", path, ": ") + FileNameToQString(error));
    return false;
  }
  return true;
}

void TTessalyFrm::ExportGfxASCIIValClick() {
  if (shown_.empty()) {
    ShowWarningBox("No data to display on the graphic");
    return;
  }
  const char* names[] = {"CNData.txt", "Trip.txt", "BgrData.txt"};
  // The overwrite prompt follows the host's ConfirmWrite setting; the suggested file name follows
  // the current view.
  SaveASCIIDialog->setOption(QFileDialog::DontConfirmOverwrite, !host_.ConfirmWrite);
  SaveASCIIDialog->selectFile(names[chartKind_]);
  if (SaveASCIIDialog->exec() != QDialog::Accepted || SaveASCIIDialog->selectedFiles().isEmpty()) return;
  ExportTo(FromQ(SaveASCIIDialog->selectedFiles().first()));
}

// ---- calibration dates

void TTessalyFrm::FillGrid(const TCalibDate* date) {
  for (int k = 0; k < StringGrid1->rowCount(); ++k) {
    std::string field = date ? ExtractBlankField(date->CoefText, k) : std::string();
    std::replace(field.begin(), field.end(), '.', DecimalSeparator());
    StringGrid1->item(k, 2)->setText(Q(field));
    StringGrid1->item(k, 3)->setText("");
  }
}

void TTessalyFrm::FillGridFromSelection() {
  // An empty combo box gives index -1 and a null date, which clears the grid.
  FillGrid(CBAnnee->currentIndex() >= 0 ? calib_.Find(FromQ(CBAnnee->currentText())) : nullptr);
}

void TTessalyFrm::CBAnneeChange() { FillGridFromSelection(); }

void TTessalyFrm::Button1Click() {
  // Offers to save the grid for the current date before a new date replaces it.
  if (StringGrid1->isEnabled() && AskConfirmation("Save current modifications ?")) SaveBgrResultBtnClick();
  TChoixDateFrm dialog(this);
  const double date = dialog.Execute();
  // A date of 0 is taken as the date dialog cancelled.
  if (date == 0) return;
  int y, m, d;
  DecodeDate(date, y, m, d);
  // The text has no padding: 3 June 2025 gives "2025 6 3".
  const std::string text = std::to_string(y) + " " + std::to_string(m) + " " + std::to_string(d);
  // Two lines of one date would leave the second unreachable: the date is taken once.
  if (calib_.Find(text)) {
    ShowWarningBox("The date " + text + " already exists.");
    return;
  }
  TCalibDate entry;
  entry.DateText = text;
  // One "0" per filter, so the grid shows zeros. A save without edits is refused, because 0 is not
  // positive.
  for (size_t k = 0; k < data_.FilterList.size(); ++k) entry.CoefText += "0 ";
  calib_.Dates.push_back(entry);
  CBAnnee->addItem(Q(text));
  CBAnnee->setCurrentIndex(CBAnnee->count() - 1);
  FillGridFromSelection();
  StringGrid1->setEnabled(!calib_.Dates.empty());
}

void TTessalyFrm::Button2Click() {
  if (calib_.Dates.empty()) return;
  const std::string text = FromQ(CBAnnee->currentText());
  // Removed by its text; afterwards the first remaining date is selected.
  calib_.Remove(text);
  CBAnnee->removeItem(CBAnnee->currentIndex());
  if (CBAnnee->count() > 0) CBAnnee->setCurrentIndex(0);
  // The grid shows the date now selected, so that a save cannot put the deleted values on it.
  FillGridFromSelection();
  StringGrid1->setEnabled(!calib_.Dates.empty());
}

void TTessalyFrm::SaveBgrResultBtnClick() {
  // Saving is all or nothing: every row is checked before any coefficient changes, and one bad
  // cell cancels everything.
  if (!StringGrid1->isEnabled()) return;
  std::vector<std::string> cells;
  for (int k = 0; k < StringGrid1->rowCount(); ++k) {
    // A cell is a real number as a whole ("1-2" or "1 2" are typing slips, not 1); Morvane reads the
    // file: '.' whatever the decimal separator.
    const std::string text = FromQ(StringGrid1->item(k, 2)->text());
    double value = 0;
    const std::string cell = NormaliseRealText(text, '.');
    if (!TryReadReal(text, value) || cell.empty()) {
      ShowWarningBox("Error : Some datas are not real. Save canceled");
      return;
    }
    // An extraterrestrial count is positive: a 0 leaves the filter uncalibrated, a negative one Morvane refuses.
    if (!TryReadReal(cell, value) || !(value > 0)) {
      ShowWarningBox("Error : Some datas are not positive. Save canceled");
      return;
    }
    cells.push_back(cell);
  }
  if (!AskConfirmation("Confirm overwriting coefficients ?")) return;
  TCalibDate* selected = calib_.Find(FromQ(CBAnnee->currentText()));
  if (!selected) return;
  selected->CoefText.clear();
  // One '.'-separated field per grid row, in row order, each followed by a space.
  for (const std::string& c : cells) selected->CoefText += c + " ";
  std::string error;
  if (!calib_.Save(&error)) {
    ShowWarning(TextWithFileName("Unable to write ", calib_.FileName, ": ") + FileNameToQString(error));
    return;
  }
  ShowInformationBox("Save done");
}

void TTessalyFrm::FitToLineChanged(bool checked) {
  // Turning fitting on needs a selected date and a confirmation, because ComputeAllLangley writes
  // fitted values over the grid's DC0 and Det. cells. Turning it off is always allowed.
  if (checked) {
    if (!StringGrid1->isEnabled()) {
      ShowWarningBox("Please choiose a date");
      // Puts the box back; clicked is not emitted again.
      FitToLineOnChkBx->setChecked(false);
      return;
    }
    if (!AskConfirmation("Are you sure you want to overwrite current coefficients ?")) {
      FitToLineOnChkBx->setChecked(false);
      return;
    }
  }
  // The redraw adds or removes the fitted lines.
  fitToLine_ = checked;
  DrawChart();
}

// ---- dialogs

void TTessalyFrm::FiltersEdit() {
  TFilterEditFrm dialog(data_, host_.ExpertMode, this);
  // Redraws after acceptance, so the chart follows the edited filters.
  if (dialog.exec() == QDialog::Accepted) DrawChart();
}

void TTessalyFrm::SitePosition() {
  TSitePropsFrm dialog(data_, this);
  if (dialog.exec() != QDialog::Accepted) return;
  // The air masses follow the site's position.
  DataChanged();
  ShowSiteLabels();
}
