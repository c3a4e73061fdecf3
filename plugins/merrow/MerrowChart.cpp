/*
 * Sets up the shared chart: clearing it to its base state, adding coloured or grey series,
 * choosing the left axis range from the values drawn, and turning pixel positions into axis
 * values. The viewer calls ResetChart first, then adds series, then calls SetLeftAxis.
 */
#include "plugins/merrow/MerrowChart.h"

#include "common/chart/ChartServices.h"

#include <QColor>

#include <algorithm>
#include <limits>

namespace merrow {

namespace {
// The colour is packed with red in the low byte, then green, then blue. For example, 0x0000FF
// gives red 255 and 0x00FF00 gives green 255.
QColor FromBgr(uint32_t color) { return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF); }
}  // namespace

// Every series is freed here, so any series pointer a caller still holds is dangling after this
// call.
void ResetChart(TChart& chart)
{
    chart.SetTitle("Data");
    chart.SetView3D(false);
    chart.SetLegendVisible(true);
    chart.SetExactDateTime(false);
    chart.SetBottomDateTime(true, "dd/mm hh:nn");
    chart.SetValueFormat(TChart::Left, "#,##0.#");
    chart.SetAxisAutomatic(TChart::Bottom);
    // The right button moves along the time axis only.
    chart.SetPanning(TChart::PanHorizontal);
    chart.FreeAllSeries();
}

TChartSeries* AddSeries(TChart& chart, bool curves, const QString& title, uint32_t color)
{
    TChartSeries* s = chart.AddSeries(curves ? TSeriesKind::Line : TSeriesKind::Point, title);
    s->SetColor(FromBgr(color));
    // Curves take triangle markers joined by a line; point series take crosses with no line.
    s->SetPointerStyle(curves ? kTrianglePointer : kCrossPointer);
    s->SetPointerVisible(true);
    if (curves) s->SetLineVisible(true);
    return s;
}

TChartSeries* AddGreySeries(TChart& chart, bool curves, const QString& title)
{
    TChartSeries* s = chart.AddSeries(curves ? TSeriesKind::Line : TSeriesKind::Point, title);
    s->SetColor(QColor(102, 102, 102));
    // A grey curve keeps the chart's default marker and line; only a point series gets crosses.
    if (!curves) s->SetPointerStyle(kCrossPointer);
    return s;
}

// These sentinels are what LeftAxisRange recognises as "nothing seen", so a caller must start its
// running min and max from them.
double InitialLowest() { return std::numeric_limits<double>::max(); }
double InitialHighest() { return std::numeric_limits<double>::lowest(); }

TAxisRange LeftAxisRange(double lowest, double highest)
{
    // Worked examples: lowest 3 and highest 4 give a range raised to 2 around a middle of 3.5, so
    // 2.4 to 4.6. Both sentinels become 0 and 10, which gives -0.5 to 10.5.
    if (lowest == InitialLowest()) lowest = 0;
    if (highest == InitialHighest()) highest = 10;
    const double range = std::max(highest - lowest, 2.0);
    const double middle = (highest + lowest) / 2;
    return {middle - range * 1.1 / 2, middle + range * 1.1 / 2};
}

void SetLeftAxis(TChart& chart, double lowest, double highest)
{
    const TAxisRange r = LeftAxisRange(lowest, highest);
    chart.SetAxisRange(TChart::Left, r.Minimum, r.Maximum);
}

bool ScreenToValues(const TChart& chart, int px, int py, double& x, double& y)
{
    // Without a series, x and y are left unwritten.
    if (chart.SeriesCount() == 0) return false;
    // Every series of the chart is drawn against the same two axes.
    x = chart.XScreenToValue(px);
    y = chart.YScreenToValue(py);
    return true;
}

}  // namespace merrow
