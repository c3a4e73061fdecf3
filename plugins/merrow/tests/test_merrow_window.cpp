// The viewer window offscreen on the sample files: open loop, tree, table, chart, zone removal,
// exports compared with golden files, the about box.
#include "plugins/merrow/MerrowFrm.h"

#include "common/FileUtils.h"
#include "common/Prompt.h"
#include "common/tests/support/ScreenTestEnv.h"
#include "common/analysis/ErreurFrm.h"
#include "plugins/merrow/MerrowChart.h"
#include "plugins/merrow/tests/MerrowTestSupport.h"
#include "common/chart/ChartServices.h"
#include "station/windows/tests/TestApp.h"

#include <QCheckBox>
#include <QGraphicsTextItem>
#include <QFileDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTreeView>

#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>

using merrow::TMerrowFrm;

namespace {

// Run again on a virtual screen where the suite asks for it (the cases a user must see there).
const bool kOnScreen = window_test::TestsOnVirtualScreenWhenAsked("1280x1024x24");

class MerrowWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The application has to exist before any window is made; appFirst has already built it by
        // the time SetUp runs, so this call only makes sure one is there.
        TestApplication();
        ASSERT_TRUE(dir.isValid());
        // Pointing the XDG config and data folders into the temporary folder keeps any settings
        // the window writes inside this test's folder, which is removed with the fixture.
        setenv("XDG_CONFIG_HOME", dir.filePath("config").toLocal8Bit().constData(), 1);
        setenv("XDG_DATA_HOME", dir.filePath("data").toLocal8Bit().constData(), 1);
    }

    // A window on a sample file, opened through its open dialog.
    std::unique_ptr<TMerrowFrm> Open(const std::string& sample, merrow::TMerrowOptions options = {})
    {
        // The driver is armed before the window is built because the constructor runs the open
        // dialog. Built the other way round, the modal dialog would wait for an answer that never
        // comes.
        TModalDriver driver;
        driver.ChooseFile(SampleFile(sample));
        auto window = std::make_unique<TMerrowFrm>(data, errors, options);
        EXPECT_TRUE(driver.Done());
        // EXPECT rather than ASSERT because this helper returns a value. A failed load is still
        // reported, and the caller gets the window anyway.
        EXPECT_TRUE(window->Loaded());
        return window;
    }

    // The path is under the fixture's temporary folder, so anything written there goes away with
    // the test.
    std::string Path(const char* name) { return dir.filePath(name).toStdString(); }

    // The zenith sample's curves of both positions, on show.
    std::unique_ptr<TMerrowFrm> ShowCurvesOfBothPositions()
    {
        auto w = Open("zenith-day.q5x");
        // Only position 0 is checked after loading, so this adds position 1. RadioButton5 then
        // switches to curves, the same switch that SerieKind reports as 1.
        w->CLBPosition->item(1)->setCheckState(Qt::Checked);
        w->RadioButton5->click();
        // A fixed size keeps legend layout and screen coordinates the same from run to run;
        // Screenshot also expects its image to be 1100 pixels wide.
        w->resize(1100, 680);
        w->show();
        QApplication::processEvents();
        return w;
    }

    // The legend lists the first infrared curve of each filter under the filter's name, each entry whole
    // inside the chart, whatever positions are on show; every curve of a filter bears its name. In
    // "Point" mode one entry a filter too.
    static void ExpectCurveLegend(TMerrowFrm& w)
    {
        TChart* chart = w.GfxChart;
        const std::string filters = "8700 nm, 10800 nm, 12000 nm, Black, Head, Humidity";
        // With whole set, each entry's rectangle must lie inside the viewport rectangle; either
        // way the names come back joined in legend order.
        auto legend = [chart](bool whole) {
            QStringList names;
            for (const auto& e : chart->LegendEntries()) {
                if (whole) EXPECT_TRUE(QRectF(chart->viewport()->rect()).contains(e.Rect)) << e.Name.toStdString() << " not whole";
                names << e.Name;
            }
            return names.join(", ").toStdString();
        };
        EXPECT_EQ(legend(true), filters);
        // Three filters, infrared and mirror counts, two positions: twelve curves, three grey series.
        ASSERT_EQ(chart->SeriesCount(), 15);
        QStringList titles;
        // The first four series all belong to filter 1: its IR and MIR curves for each of the two
        // positions, all titled with the filter's name.
        for (int i = 0; i < 4; ++i) titles << chart->Series(i)->Title();
        EXPECT_EQ(titles.join(", ").toStdString(), "8700 nm, 8700 nm, 8700 nm, 8700 nm");
        // With position 1 hidden, and then in points mode, the legend must still name each filter
        // exactly once.
        w.CLBPosition->item(1)->setCheckState(Qt::Unchecked);
        QApplication::processEvents();
        EXPECT_EQ(legend(false), filters);
        w.RadioButton4->click();
        QApplication::processEvents();
        EXPECT_EQ(legend(false), filters);
        // Restores both positions and curves mode, so the window leaves this helper as it came in;
        // the pan test calls the helper twice in a row.
        w.CLBPosition->item(1)->setCheckState(Qt::Checked);
        w.RadioButton5->click();
        QApplication::processEvents();
    }

    // Exports through the save dialog and compares with a golden file.
    void ExpectExport(TMerrowFrm& window, const std::string& golden)
    {
        const std::string out = Path("export.txt");
        // Deleting first means a file left from an earlier export cannot pass as the new output.
        DeleteFileIfExists(out);
        TModalDriver driver;
        driver.ChooseFile(out);
        // Button1Click runs the save dialog, which the driver answers with the path out.
        window.Button1Click();
        EXPECT_TRUE(driver.Done());
        const std::string made = ReadBytes(out);
        // With ZELT_UPDATE_GOLDEN set, the golden file is rewritten from this output first, so the
        // comparison below passes and the change shows up as a change to the golden file.
        if (std::getenv("ZELT_UPDATE_GOLDEN")) WriteFileAtomically(GoldenFile(golden), made);
        // On a mismatch only the first 600 bytes of the output are printed, so the failure message
        // stays readable.
        EXPECT_TRUE(made == ReadBytes(GoldenFile(golden))) << golden << " differs; made:\n" << made.substr(0, 600);
    }

    // Mouse events sent straight to a widget, as the window system delivers them.
    static void Mouse(QWidget* widget, QEvent::Type type, Qt::MouseButton button, QPoint at)
    {
        // Press and move events carry the button as held; a release carries no held buttons,
        // because the button has just gone up.
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
        // A move event names no button of its own, only held ones, as Qt delivers moves. The
        // global position is mapped from the widget point so handlers that read either one agree.
        QMouseEvent event(type, QPointF(at), widget->mapToGlobal(QPointF(at)), type == QEvent::MouseMove ? Qt::NoButton : button,
                          held, Qt::NoModifier);
        QApplication::sendEvent(widget, &event);
    }

    // The text of a top node of the tree, or of its measure node `child`.
    static QString TreeText(TMerrowFrm& w, int top, int child = -1)
    {
        const QAbstractItemModel* model = w.TreeView1->model();
        const QModelIndex node = model->index(top, 0);
        // A child of -1 means the top node itself; otherwise the measure row under it.
        return (child < 0 ? node : model->index(child, 0, node)).data().toString();
    }
    static int TreeNodes(TMerrowFrm& w) { return w.TreeView1->model()->rowCount(); }

    // Lists every item's text in order, or with checkedOnly only the checked ones.
    static QStringList Texts(QListWidget* list, bool checkedOnly = false)
    {
        QStringList texts;
        for (int i = 0; i < list->count(); ++i)
            if (!checkedOnly || list->item(i)->checkState() == Qt::Checked) texts << list->item(i)->text();
        return texts;
    }

    // appFirst is declared before the other members, so its constructor creates the application
    // before errors, a window, is built. Moving it below errors would build that window without an
    // application.
    struct AppFirst {
        AppFirst() { MerrowTestApplication(); }
    } appFirst;   // widgets need the application before they are built
    QTemporaryDir dir;
    radio::TRadData data;
    radio::TErreurFrm errors;
    // prompts records each prompt text that is shown, and answers prompts with the replies queued
    // through Queue.
    ScopedPromptScript prompts;
};

}  // namespace

TEST_F(MerrowWindowTest, SampleFileFillsTreeTableAndChart)
{
    auto w = Open("zenith-day.q5x");
    EXPECT_EQ(w->windowTitle(), "Q5x Viewer");
    EXPECT_EQ(w->FileName(), SampleFile("zenith-day.q5x"));
    // The file has two positions, but only position 0 starts checked; all three filters start
    // checked.
    EXPECT_EQ(Texts(w->CLBPosition), QStringList({"0", "1"}));
    EXPECT_EQ(Texts(w->CLBPosition, true), QStringList({"0"}));
    EXPECT_EQ(Texts(w->CLBFiltre, true), QStringList({"1", "2", "3"}));
    // Loading opens on tab 2, with points mode and the zoom tool, so zooming is allowed.
    EXPECT_EQ(w->PageControl1->currentIndex(), 2);
    EXPECT_EQ(w->SerieKind(), 0);
    EXPECT_FALSE(w->ZoneTool());
    EXPECT_TRUE(w->GfxChart->AllowZoom());

    // Points: one series per filter and the three grey ones.
    ASSERT_EQ(w->GfxChart->SeriesCount(), 6);
    EXPECT_EQ(w->GfxChart->Series(0)->Title(), "8700 nm");
    EXPECT_EQ(w->GfxChart->Series(0)->Kind, TSeriesKind::Point);
    EXPECT_EQ(w->GfxChart->Series(0)->Color(), QColor(255, 0, 0));
    EXPECT_EQ(w->GfxChart->Series(3)->Title(), "Black");
    EXPECT_EQ(w->GfxChart->Series(3)->Color(), QColor(102, 102, 102));
    // 144 sky acquisitions with IR and MIR, one of them without the mirror count of filter 2.
    EXPECT_EQ(w->GfxChart->Series(1)->Count(), 144 * 2 - 1);

    const auto& cells = w->Cells();
    // 145 rows = the header plus the 144 position-0 acquisitions; position 1 is unchecked, so its
    // rows are left out.
    ASSERT_EQ(cells.size(), 145u);
    EXPECT_EQ(cells[0], (std::vector<std::string>{"Date/Hour", "Pos.", "Black", "Head", "Humidity", "8700 nm IR",
                                                  "8700 nm MIR", "10800 nm IR", "10800 nm MIR", "12000 nm IR",
                                                  "12000 nm MIR"}));
    EXPECT_EQ(cells[1][0], "15/01/2025 00:05:00");
    EXPECT_EQ(cells[1][1], "0");
    EXPECT_EQ(cells[1][3], "-5.330");   // head temperature, three decimals
    // The two fixed columns are date and position. The 11 columns are those 2, the 3 grey ones,
    // and IR and MIR for each of 3 filters.
    EXPECT_EQ(w->FixedCols(), 2);
    const QAbstractItemModel* grid = w->StringGrid1->model();
    EXPECT_EQ(grid->columnCount(), 11);
    EXPECT_EQ(grid->rowCount(), 145);
    EXPECT_EQ(w->StringGrid1->columnWidth(0), 110);
    EXPECT_EQ(grid->index(1, 0).data().toString(), "15/01/2025 00:05:00");
    // The last grid row and column must hold the same text as the last cell of Cells, so the grid
    // shows what Cells builds.
    EXPECT_EQ(grid->index(144, 10).data().toString(), QString::fromStdString(cells[144][10]));

    // The tree shows every acquisition of the file with its measures.
    ASSERT_EQ(TreeNodes(*w), 168);
    EXPECT_EQ(TreeText(*w, 0), "15/01/2025 00:00:30");
    // 9 children = head temperature, black body, humidity, then IR and MIR for each of the 3
    // filters.
    ASSERT_EQ(w->TreeView1->model()->rowCount(w->TreeView1->model()->index(0, 0)), 9);
    EXPECT_EQ(TreeText(*w, 0, 0), QString::fromUtf8("Head temp.:-5.33 °C"));
    EXPECT_EQ(TreeText(*w, 0, 1), "Unknown measure");   // the black-body temperature
    EXPECT_EQ(TreeText(*w, 0, 2), "Head humidity: 93.0 %");
    EXPECT_EQ(TreeText(*w, 0, 3), "IR 8700 nm : 30162.8");
    EXPECT_EQ(TreeText(*w, 0, 4), "MIR 8700 nm : 29977");
    // Node 167 is the last acquisition; child 8 is its last measure, the mirror count of filter 3.
    EXPECT_EQ(TreeText(*w, 167, 8), "MIR 12000 nm : 29970");

    ExpectExport(*w, "zenith-day-points.txt");
    // A successful export ends with this prompt.
    EXPECT_EQ(prompts.Texts().back(), "Export finished");
}

TEST_F(MerrowWindowTest, CheckBoxesChooseColumnsAndSeries)
{
    auto w = Open("zenith-day.q5x");
    // Clicking IR and MIR unchecks them; only the 3 grey series and grey columns remain.
    w->CBIr->click();
    w->CBMir->click();
    EXPECT_EQ(w->Cells()[0], (std::vector<std::string>{"Date/Hour", "Pos.", "Black", "Head", "Humidity"}));
    EXPECT_EQ(w->GfxChart->SeriesCount(), 3);
    for (QCheckBox* box : {w->CBBlack, w->CBHead, w->CBHum}) box->click();
    EXPECT_EQ(w->Cells()[0].size(), 2u);
    // With every value column gone, the fixed columns drop from 2 to 1.
    EXPECT_EQ(w->FixedCols(), 1);
    // An empty chart: -0.5 to 10.5.
    EXPECT_EQ(w->GfxChart->SeriesCount(), 0);
    EXPECT_DOUBLE_EQ(w->GfxChart->AxisMinimum(TChart::Left), -0.5);
    EXPECT_DOUBLE_EQ(w->GfxChart->AxisMaximum(TChart::Left), 10.5);

    // Both positions, curves: an infrared and a mirror curve per filter and position.
    w->CBIr->click();
    w->CBMir->click();
    w->CLBPosition->item(1)->setCheckState(Qt::Checked);
    // 169 = header + all 168 acquisitions, now that both positions are checked.
    EXPECT_EQ(w->Cells().size(), 169u);
    w->RadioButton5->click();
    EXPECT_EQ(w->SerieKind(), 1);
    EXPECT_FALSE(w->RadioButton4->isChecked());
    // The grey boxes are still off: 3 filters × 2 kinds × 2 positions = 12 curves.
    EXPECT_EQ(w->GfxChart->SeriesCount(), 12);
    const radio::TFilter* f = data.FilterList[0];
    // A filter keeps one IR curve per position; curve 1 is position 1.
    ASSERT_EQ(f->IrCurves.size(), 2u);
    EXPECT_EQ(f->IrCurves[1]->Count(), 24);   // the hourly black-body views
    EXPECT_EQ(f->IrCurves[1]->Kind, TSeriesKind::Line);
    // One unchecked filter leaves its columns and curves out.
    w->CLBFiltre->item(1)->setCheckState(Qt::Unchecked);
    // Two filters remain: 2 × 2 × 2 = 8 curves.
    EXPECT_EQ(w->GfxChart->SeriesCount(), 8);
    // With the grey columns off and filter 2 unchecked, the columns run Date, Pos., 8700 IR, 8700
    // MIR, then 12000 IR at index 4.
    EXPECT_EQ(w->Cells()[0][4], "12000 nm IR");
    ExpectExport(*w, "zenith-day-curves.txt");
}

TEST_F(MerrowWindowTest, NegativeAndConstantSeriesGetASoundAxis)
{
    auto w = Open("cold-night.q5x");
    // Only the head temperature: -12.5 throughout gives -13.6 to -11.4.
    for (QCheckBox* box : {w->CBIr, w->CBMir, w->CBBlack, w->CBHum}) box->click();
    // cold-night holds 12 acquisitions, each with a head temperature.
    ASSERT_EQ(w->GfxChart->SeriesCount(), 1);
    EXPECT_EQ(w->GfxChart->Series(0)->Count(), 12);
    // A constant value is widened by 1.1 on each side: -12.5 ± 1.1.
    EXPECT_NEAR(w->GfxChart->AxisMinimum(TChart::Left), -13.6, 1e-9);
    EXPECT_NEAR(w->GfxChart->AxisMaximum(TChart::Left), -11.4, 1e-9);
    // Black-body temperatures, all below zero and some missing.
    w->CBBlack->click();
    w->CBHead->click();
    // 9 of the 12 acquisitions have a black-body temperature.
    EXPECT_EQ(w->GfxChart->Series(0)->Count(), 9);
    // -12.0 to -11.0: a range of 2 around -11.5, widened by 10 percent.
    EXPECT_NEAR(w->GfxChart->AxisMinimum(TChart::Left), -12.6, 1e-9);
    EXPECT_NEAR(w->GfxChart->AxisMaximum(TChart::Left), -10.4, 1e-9);
    EXPECT_EQ(w->Cells()[4][2], "");   // a missing black-body temperature leaves its cell empty
    // The same 1.1 widening as for -12.5 above, checked directly on the range function for a
    // constant -5.
    EXPECT_EQ(merrow::LeftAxisRange(-5, -5).Minimum, -5 - 1.1);
    // The initial lowest and highest values give the same range as the empty chart, -0.5 to 10.5.
    EXPECT_EQ(merrow::LeftAxisRange(merrow::InitialLowest(), merrow::InitialHighest()).Maximum, 10.5);
    // Turns the other columns back on so the export covers them all, with Black still on.
    for (QCheckBox* box : {w->CBIr, w->CBMir, w->CBHead, w->CBHum}) box->click();
    ExpectExport(*w, "cold-night.txt");
}

TEST_F(MerrowWindowTest, ZoneRemovesAcquisitionsByTheirInfraredCount)
{
    auto w = Open("cold-night.q5x");
    // The window is shown and sized first, so XValueToScreen and YValueToScreen map onto a
    // laid-out chart.
    w->show();
    w->resize(980, 640);
    QApplication::processEvents();
    w->CBMir->click();
    w->CBBlack->click();
    w->CBHead->click();
    w->CBHum->click();
    // Points of filter 2's infrared counts; a zone around the fourth one.
    TChart* chart = w->GfxChart;
    // With MIR and the grey boxes off, only the IR points remain: one series per filter in
    // cold-night.
    ASSERT_EQ(chart->SeriesCount(), 2);
    const radio::TCNSerie* target = data.SerieList[3];
    const double x = target->DateTime, y = (*target)[0]->Count;
    // The screen point of the acquisition to remove; the zone below is an 8-by-8-pixel box centred
    // on it.
    const QPoint at(int(chart->XValueToScreen(x)), int(chart->YValueToScreen(y)));
    // SpeedButton1 selects the zone tool. The two tool buttons exclude each other, and zooming is
    // turned off while the zone tool is active.
    w->SpeedButton1->click();
    EXPECT_TRUE(w->ZoneTool());
    EXPECT_FALSE(w->SpeedButton2->isChecked());
    EXPECT_FALSE(chart->AllowZoom());
    QWidget* viewport = chart->viewport();
    Mouse(viewport, QEvent::MouseButtonPress, Qt::LeftButton, at - QPoint(4, 4));
    Mouse(viewport, QEvent::MouseMove, Qt::LeftButton, at + QPoint(4, 4));
    // The box is drawn on the canvas while dragging.
    EXPECT_EQ(QColor(chart->Canvas().pixel(at.x() - 4, at.y())), QColor(Qt::black));
    Mouse(viewport, QEvent::MouseButtonRelease, Qt::LeftButton, at + QPoint(4, 4));
    // Releasing the button removes the acquisition whose infrared count lies in the box: 12
    // becomes 11. The table then has 12 rows, header included.
    EXPECT_EQ(data.SerieList.Count(), 11);
    EXPECT_EQ(data.SerieList.IndexOf(target), -1);
    EXPECT_EQ(w->Cells().size(), 12u);
    EXPECT_EQ(chart->Series(0)->Count(), 11);
    // The tree still lists all 12 acquisitions of the file; removal changes the data, not the
    // tree.
    EXPECT_EQ(TreeNodes(*w), 12);   // the tree shows the file

    // A zone around a mirror point in the curves view removes nothing: the infrared count decides.
    w->CBMir->click();
    w->RadioButton5->click();
    const radio::TCNSerie* other = data.SerieList[0];
    const QPoint mirror(int(chart->XValueToScreen(other->DateTime)), int(chart->YValueToScreen((*other)[0]->MirrorCount)));
    // The chart handlers are called directly here, not through events, to drive the same zone
    // logic.
    w->GfxChartMouseDown(Qt::LeftButton, mirror.x() - 4, mirror.y() - 4);
    w->GfxChartMouseMove(mirror.x() + 4, mirror.y() + 4);
    w->GfxChartMouseUp(Qt::LeftButton, mirror.x() + 4, mirror.y() + 4);
    EXPECT_EQ(data.SerieList.Count(), 11);

    // With the zoom tool the drag zooms and removes nothing; Unzoom undoes it.
    w->SpeedButton2->click();
    Mouse(viewport, QEvent::MouseButtonPress, Qt::LeftButton, QPoint(200, 100));
    Mouse(viewport, QEvent::MouseButtonRelease, Qt::LeftButton, QPoint(400, 300));
    EXPECT_TRUE(chart->Zoomed());
    EXPECT_EQ(data.SerieList.Count(), 11);
    // Button2 is Unzoom.
    w->Button2->click();
    EXPECT_FALSE(chart->Zoomed());

    // Without any series a zone removes nothing.
    for (QCheckBox* box : {w->CBIr, w->CBMir}) box->setChecked(false);
    w->RadioButton4->click();
    w->CBIr->click();
    w->CBIr->click();
    EXPECT_EQ(chart->SeriesCount(), 0);
    w->SpeedButton1->click();
    w->GfxChartMouseDown(Qt::LeftButton, 0, 0);
    // This zone covers most of the viewport, but with no series there is nothing for it to hit.
    w->GfxChartMouseUp(Qt::LeftButton, 900, 600);
    EXPECT_EQ(data.SerieList.Count(), 11);
}

// The right button moves along the time axis only; "Unzoom" after a pan returns to the whole view; the
// legend of the curves names each filter once.
TEST_F(MerrowWindowTest, PanAlongTimeUnzoomAndCurveLegend)
{
    auto w = ShowCurvesOfBothPositions();
    TChart* chart = w->GfxChart;
    const double x0 = chart->AxisMinimum(TChart::Bottom), x1 = chart->AxisMaximum(TChart::Bottom);
    const double y0 = chart->AxisMinimum(TChart::Left), y1 = chart->AxisMaximum(TChart::Left);
    const QPoint centre = chart->PlotArea().center().toPoint();
    QWidget* viewport = chart->viewport();
    // A right-button drag moves the view 120 pixels left and 80 pixels down; only the time axis
    // may follow.
    Mouse(viewport, QEvent::MouseButtonPress, Qt::RightButton, centre);
    Mouse(viewport, QEvent::MouseMove, Qt::RightButton, centre + QPoint(-120, 80));
    Mouse(viewport, QEvent::MouseButtonRelease, Qt::RightButton, centre + QPoint(-120, 80));
    // Dragging left brings later times into view, so the bottom axis starts later. The left axis
    // must not move despite the 80-pixel vertical drag.
    EXPECT_GT(chart->AxisMinimum(TChart::Bottom), x0);
    EXPECT_DOUBLE_EQ(chart->AxisMinimum(TChart::Left), y0);
    EXPECT_DOUBLE_EQ(chart->AxisMaximum(TChart::Left), y1);
    w->Button2->click();
    EXPECT_DOUBLE_EQ(chart->AxisMinimum(TChart::Bottom), x0);
    EXPECT_DOUBLE_EQ(chart->AxisMaximum(TChart::Bottom), x1);
    EXPECT_DOUBLE_EQ(chart->AxisMinimum(TChart::Left), y0);

    QApplication::processEvents();
    ExpectCurveLegend(*w);
    // A short window: every entry still whole.
    w->resize(1100, 380);
    QApplication::processEvents();
    ExpectCurveLegend(*w);
}

TEST_F(MerrowWindowTest, FailedLoadsWarnAndKeepTheDataOnShow)
{
    auto w = Open("cold-night.q5x");
    const auto cells = w->Cells();
    const std::string broken = Path("broken.q5x");
    WriteFileAtomically(broken, "<q5x><ins><f id=\"1\">8</f></ins>\n<data><a><d>2025-02-30</d><h>01:00:00</h>"
                                "<m id=\"EL_RAD\" t=\"IR\" f=\"1\">5</m></a></data></q5x>");
    const std::string noFilter = Path("nofilter.q5x");
    WriteFileAtomically(noFilter, "<q5x><ins><n>X</n></ins><data/></q5x>");
    const std::string noIns = Path("noins.q5x");
    WriteFileAtomically(noIns, "<q5x/>");
    const std::string noCounts = Path("nocounts.q5x");
    WriteFileAtomically(noCounts, "<q5x><ins><f id=\"1\">8</f></ins><data><a/></data></q5x>");
    TModalDriver driver;
    // Each failed file shows a warning and brings the open dialog back; the final cancel ends the
    // loop, so exactly four warnings appear.
    for (const std::string& f : {broken, noFilter, noIns, noCounts}) driver.ChooseFile(f);
    driver.CancelFileDialog();
    w->Ouvrir1Click();
    EXPECT_TRUE(driver.Done());
    const std::vector<std::string> texts = prompts.Texts();
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[0], "Unable to read the file " + broken + ", line 2, element d: the date \"2025-02-30 01:00:00\" "
                        "is not a valid date");
    EXPECT_EQ(texts[1], "Q5x file doesn't provide filters.");
    EXPECT_EQ(texts[2], "Unknown instrument or invalid file.");
    EXPECT_EQ(texts[3], "Q5x file doesn't contains IR numeric counts.");
    // After every failure the earlier file's 12 acquisitions, its name and its table stay as they
    // were.
    EXPECT_EQ(data.SerieList.Count(), 12);
    EXPECT_EQ(w->FileName(), SampleFile("cold-night.q5x"));
    EXPECT_TRUE(w->Cells() == cells);

    // A second file replaces the first whole.
    TModalDriver again;
    again.ChooseFile(SampleFile("zenith-day.q5x"));
    w->Ouvrir1Click();
    // Loading a good file replaces the data rather than adding to it: 168 acquisitions and 3
    // filters, not 180.
    EXPECT_EQ(data.SerieList.Count(), 168);
    EXPECT_EQ(data.FilterList.Count(), 3);
    EXPECT_EQ(TreeNodes(*w), 168);
}

TEST_F(MerrowWindowTest, EncodingErrorsNameTheLineOfTheBadByte)
{
    auto w = Open("cold-night.q5x");
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<q5x><ins><f id=\"1\">8700</f></ins>\n";
    const std::string acquisition = "<a><d>2024-03-05</d><h>10:20:30</h><m id=\"EL_RAD\" t=\"IR\" f=\"1\">5</m></a>\n";
    // A bad byte on the third line of a small file.
    const std::string small = Path("small.q5x");
    WriteFileAtomically(small, head + "<data><a><d>2024-03-05</d>\xB0</a></data></q5x>\n");
    // And on line 20001 of a long one, far beyond what the decoder reads ahead.
    std::string text = head + "<data>\n";
    for (int line = 4; line < 20001; ++line) text += acquisition;
    text += "<a><d>2024-03-05</d><h>10:20:30</h><m id=\"EL_TEMPHEAD\">\xE9t\xE9</m></a>\n</data></q5x>\n";
    const std::string large = Path("large.q5x");
    WriteFileAtomically(large, text);
    TModalDriver driver;
    for (const std::string& f : {small, large}) driver.ChooseFile(f);
    // Both files fail, and the cancel then ends the open loop.
    driver.CancelFileDialog();
    w->Ouvrir1Click();
    EXPECT_TRUE(driver.Done());
    const std::vector<std::string> texts = prompts.Texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], "Unable to read the file " + small + ", line 3: Encountered incorrectly encoded content.");
    EXPECT_EQ(texts[1], "Unable to read the file " + large + ", line 20001: Encountered incorrectly encoded content.");
}

TEST_F(MerrowWindowTest, AcquisitionsAtTheSameTimeKeepTheirOwnRows)
{
    // The sky and the black body at the same second (two mirror positions), then the sky again.
    const std::string file = Path("mirror.q5x");
    // Builds one acquisition with a head temperature and the IR and MIR counts of filter 1, at a
    // given time and mirror position.
    auto acquisition = [](const char* time, int position, const char* ir, const char* mir, const char* head) {
        return std::string("<a><d>2024-03-05</d><h>") + time + "</h><p>" + std::to_string(position) +
               "</p><m id=\"EL_TEMPHEAD\">" + head + "</m><m id=\"EL_RAD\" t=\"IR\" f=\"1\">" + ir +
               "</m><m id=\"EL_RAD\" t=\"MIR\" f=\"1\">" + mir + "</m></a>";
    };
    WriteFileAtomically(file, "<q5x><ins><f id=\"1\">8700</f></ins><data>" +
                                  acquisition("10:00:00", 0, "100.5", "200", "1.5") +
                                  acquisition("10:00:00", 1, "300.5", "400", "2.5") +
                                  acquisition("10:10:00", 0, "500.5", "600", "3.5") + "</data></q5x>");
    TModalDriver driver;
    driver.ChooseFile(file);
    TMerrowFrm w(data, errors, {});
    ASSERT_TRUE(w.Loaded());
    // Position 1 must be checked, or the black-body row at the same second would be left out.
    w.CLBPosition->item(1)->setCheckState(Qt::Checked);
    // Black and humidity are switched off so the table holds only the head temperature and the
    // counts; head values show with three decimals.
    w.CBBlack->click();
    w.CBHum->click();
    const std::vector<std::vector<std::string>> expected = {
        {"Date/Hour", "Pos.", "Head", "8700 nm IR", "8700 nm MIR"},
        {"05/03/2024 10:00:00", "0", "1.500", "100.5", "200"},
        {"05/03/2024 10:00:00", "1", "2.500", "300.5", "400"},
        {"05/03/2024 10:10:00", "0", "3.500", "500.5", "600"}};
    EXPECT_EQ(w.Cells(), expected);
    EXPECT_EQ(w.StringGrid1->model()->index(2, 1).data().toString(), "1");

    // The export keeps both.
    const std::string out = Path("mirror.txt");
    TModalDriver save;
    save.ChooseFile(out);
    w.Button1Click();
    EXPECT_TRUE(save.Done());
    // Each field is followed by the separator, the last one included, and each line ends with CR
    // LF.
    EXPECT_EQ(ReadBytes(out), "Date/Hour,Pos.,Head,8700 nm IR,8700 nm MIR,\r\n"
                              "05/03/2024 10:00:00,0,1.500,100.5,200,\r\n"
                              "05/03/2024 10:00:00,1,2.500,300.5,400,\r\n"
                              "05/03/2024 10:10:00,0,3.500,500.5,600,\r\n");
}

TEST_F(MerrowWindowTest, MixedContentReadsTheFirstText)
{
    const std::string file = Path("mixed.q5x");
    // Only the first text run of each measure counts. Text after a child element is ignored, and a
    // leading XML comment is skipped: 1.5<x/>9 reads as 1.5, 12<x/>34 as 12, and the mirror value
    // as 56.
    WriteFileAtomically(file, "<q5x><ins><f id=\"1\">8700</f></ins><data><a><d>2024-03-05</d><h>10:00:00</h>"
                              "<m id=\"EL_TEMPHEAD\">1.5<x/>9</m>"
                              "<m id=\"EL_RAD\" t=\"IR\" f=\"1\">12<x/>34</m>"
                              "<m id=\"EL_RAD\" t=\"MIR\" f=\"1\"><!-- mirror -->56<x>7</x>78</m>"
                              "</a></data></q5x>");
    TModalDriver driver;
    driver.ChooseFile(file);
    TMerrowFrm w(data, errors, {});
    ASSERT_TRUE(w.Loaded());
    // The black-body and humidity cells are empty because the file has no such measures; column 5
    // is the IR count.
    EXPECT_EQ(w.Cells()[1], (std::vector<std::string>{"05/03/2024 10:00:00", "0", "", "1.500", "", "12", "56"}))
        << w.Cells()[1][5];
    EXPECT_EQ(TreeText(w, 0, 0), QString::fromUtf8("Head temp.:1.5 °C"));
    EXPECT_EQ(TreeText(w, 0, 1), "IR 8700 nm : 12");
    EXPECT_EQ(TreeText(w, 0, 2), "MIR 8700 nm : 56");
}

TEST_F(MerrowWindowTest, NoFileNoWindow)
{
    TModalDriver driver;
    // Cancelling the dialog that the constructor opens leaves the window unloaded, with a single
    // prompt.
    driver.CancelFileDialog();
    TMerrowFrm w(data, errors, {});
    EXPECT_FALSE(w.Loaded());
    EXPECT_EQ(prompts.Texts(), std::vector<std::string>{"No data in memory. You must load a file before use plugin."});
}

TEST_F(MerrowWindowTest, ExportAsksBeforeReplacingAndUsesTheHostSeparator)
{
    merrow::TMerrowOptions options;
    // The separator comes from the options handed in, not from a fixed comma.
    options.ListSeparator = ";";
    auto w = Open("cold-night.q5x", options);
    const std::string out = Path("cold.txt");
    WriteFileAtomically(out, "keep me");
    {
        // Answering No to the overwrite question reopens the save dialog; that dialog is then
        // cancelled, and the file keeps its text.
        prompts.Queue(PromptNo);
        TModalDriver driver;
        driver.ChooseFile(out);
        driver.CancelFileDialog();   // No brings the dialog back
        w->Button1Click();
        EXPECT_TRUE(driver.Done());
        EXPECT_EQ(ReadBytes(out), "keep me");
    }
    // Yes replaces the file. The header then starts with semicolon-separated names, and each line
    // ends with the separator and CR LF.
    prompts.Queue(PromptYes);
    TModalDriver driver;
    driver.ChooseFile(out);
    w->Button1Click();
    const std::string text = ReadBytes(out);
    EXPECT_EQ(text.substr(0, 20), "Date/Hour;Pos.;Black");
    EXPECT_EQ(text.substr(text.size() - 3), ";\r\n");
    EXPECT_EQ(prompts.Texts().back(), "Export finished");

    // The save dialog proposes the file's name with "txt".
    TModalDriver look;
    // Without ChooseFile, the driver only inspects the save dialog: it must propose the sample's
    // own folder and name, with txt as the extension.
    look.OnWindow("SaveDialog1", [](QWidget* dialog) {
        EXPECT_EQ(static_cast<QFileDialog*>(dialog)->selectedFiles().value(0).toStdString(),
                  SampleFile("cold-night.txt"));
    });
    w->Button1Click();
    EXPECT_TRUE(look.Done());

    // An unwritable target is reported, not announced as exported.
    merrow::TMerrowOptions quiet;
    TModalDriver fail;
    // The folder does not exist in the temporary folder, so the write fails and the error prompt
    // is the last one shown.
    fail.ChooseFile(Path("no-such-folder/x.txt"));
    w->Button1Click();
    EXPECT_NE(prompts.Texts().back().find("Unable to write the file"), std::string::npos);
}

TEST_F(MerrowWindowTest, AboutBoxAndControlNames)
{
    merrow::TMerrowOptions options;
    options.FileVersion = "5.12.0.0";
    auto w = Open("cold-night.q5x", options);
    // The tests and the window refer to these object names, so renaming a control breaks findChild
    // here.
    for (const char* name : {"GfxChart", "CLBFiltre", "CLBPosition", "CBIr", "CBMir", "CBBlack", "CBHead", "CBHum",
                             "RadioButton4", "RadioButton5", "SpeedButton1", "SpeedButton2", "Button1", "Button2"})
        EXPECT_NE(w->findChild<QWidget*>(name), nullptr) << name;
    EXPECT_NE(w->findChild<QAction*>("Ouvrir1"), nullptr);
    EXPECT_NE(w->findChild<QAction*>("Apropos1"), nullptr);
    // The error window starts with no messages, and AddMessage is enough to give it one.
    EXPECT_EQ(errors.windowTitle(), "Error");
    EXPECT_FALSE(errors.HasMessages());
    errors.AddMessage("Caution");
    EXPECT_TRUE(errors.HasMessages());

    TModalDriver driver;
    driver.OnWindow("AboutBox", [](QWidget* about) {
        EXPECT_EQ(about->windowTitle(), "About");
        EXPECT_EQ(about->findChild<QLabel*>("ProductName")->text(), "Q5x Viewer");
        EXPECT_EQ(about->findChild<QLabel*>("Version")->text(), "Version 1.1");
        EXPECT_EQ(about->findChild<QLabel*>("Comments")->text(), "ZELTWin Plug-Ins");
        QLabel* version = about->findChild<QLabel*>("Version");
        // Clicking the Version label shows a prompt with the build text taken from
        // options.FileVersion.
        Mouse(version, QEvent::MouseButtonPress, Qt::LeftButton, QPoint(2, 2));
        Mouse(version, QEvent::MouseButtonRelease, Qt::LeftButton, QPoint(2, 2));
    });
    w->Apropos1Click();
    EXPECT_TRUE(driver.Done());
    // The build string is the FileVersion passed in options, behind the word Build.
    EXPECT_EQ(prompts.Texts().back(), "Build 5.12.0.0");
}

TEST_F(MerrowWindowTest, Screenshot)
{
    auto w = ShowCurvesOfBothPositions();
    // grab renders the window as shown, at the 1100 width set by ShowCurvesOfBothPositions.
    const QImage shot = w->grab().toImage();
    EXPECT_EQ(shot.width(), 1100);
    const char* bin = std::getenv("ZELT_BIN_DIR");
    // The image goes into ZELT_BIN_DIR, or into the current folder when that variable is not set.
    EXPECT_TRUE(shot.save(QString(bin ? bin : ".") + "/merrow-window.png"));
}
