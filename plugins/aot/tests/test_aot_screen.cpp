// The AOT window as a user reads it on a real X server, at its default size: the time axis labels
// whole (a day: its date and hours; a year: dates with their year, also in a desktop's larger font),
// the table's cells on one line.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStyle>
#include <QTabWidget>
#include <QTableWidget>
#include <QHelpEvent>
#include <QToolTip>
#include <QWindow>

#include "common/Prompt.h"
#include "common/tests/support/ChartLabelsOnScreen.h"
#include "common/tests/support/ScreenTestEnv.h"
#include "plugins/aot/tests/AotTestEnv.h"

using namespace aot_test;

namespace {

const bool kOnScreen = window_test::TestsOnVirtualScreen("1280x1024x24");

// Every label under the plot of `chart` reads whole and matches `pattern`; at least three of them.
void ExpectLabelsWhole(TChart& chart, const char* pattern) {
  QApplication::processEvents();
  const QStringList shown = BottomLabelsOnScreen(chart);
  EXPECT_GE(shown.size(), 3) << shown.join(" | ").toStdString();
  for (const QString& label : shown)
    EXPECT_TRUE(QRegularExpression(pattern).match(label).hasMatch())
        << "\"" << label.toStdString() << "\" among " << shown.join(" | ").toStdString();
}

// The text of a cell fits its column: drawn on one line, whole.
void ExpectCellOnOneLine(QTableWidget& table, int row, int column) {
  const QTableWidgetItem* item = table.item(row, column);
  ASSERT_NE(item, nullptr) << row << "," << column;
  const int margin = table.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &table) + 1;
  const int needed = QFontMetrics(table.font()).horizontalAdvance(item->text()) + 2 * margin;
  EXPECT_LE(needed, table.columnWidth(column))
      << "\"" << item->text().toStdString() << "\" in a column of " << table.columnWidth(column) << " pixels";
}

void RunShown(Station& station, const std::function<void(QWidget&)>& drive) {
  ASSERT_TRUE(kOnScreen);
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  station.Run([&](QWidget& w) {
    ASSERT_TRUE(WaitUntil([&] { return w.windowHandle() && w.windowHandle()->isExposed(); }))
        << "the AOT window is not shown on the screen";
    drive(w);
  });
}

TEST(AotScreen, TimeAxisOfADayReadsWholeAndTheTableKeepsItsCellsOnOneLine) {
  Station station;
  station.LoadSunDays("SITE0601.q5", "--sun-days 1 --start 2025-06-20 --interval 1800 --param SITE=12 "
                                     "--param LAT=28.31 --param LON=-16.50");
  Station::WriteCalibration(12);
  ScopedPromptScript prompts;
  RunShown(station, [](QWidget& w) {
    auto* pages = w.findChild<QTabWidget*>();
    pages->setCurrentIndex(1);  // "Graphic"
    ExpectLabelsWhole(*w.findChild<TChart*>("GfxChart"), "^20/06 [0-2][0-9]:[0-5][0-9]$");
    w.findChild<QRadioButton*>("RbLvlWv")->click();
    pages->setCurrentIndex(0);  // "Table"
    QApplication::processEvents();
    auto* table = w.findChild<QTableWidget*>("StringGrid1");
    ASSERT_GE(table->rowCount(), 3);
    ExpectCellOnOneLine(*table, 1, 0);  // the date
    ExpectCellOnOneLine(*table, 1, 1);  // the water vapour
    window_test::ScreenShot(w, "aot-water-vapour-table");
    // A column the user narrows cuts its texts, which show whole as the cell's tip.
    table->setColumnWidth(1, 30);
    const QRect cell = table->visualRect(table->model()->index(1, 1));
    QHelpEvent tip(QEvent::ToolTip, cell.center(), table->viewport()->mapToGlobal(cell.center()));
    QApplication::sendEvent(table->viewport(), &tip);
    EXPECT_EQ(QToolTip::text().toStdString(), table->item(1, 1)->text().toStdString());
    QToolTip::hideText();
  });
}

TEST(AotScreen, TimeAxisOfAYearTellsTheYearWhole) {
  Station station;
  station.LoadSunDays("SITE0601.q5", "--sun-days 365 --start 2024-07-01 --interval 10800 --param SITE=12 "
                                     "--param LAT=28.31 --param LON=-16.50");
  Station::WriteCalibration(12);
  WithScreenAndDesktopFonts([&] {
    ScopedPromptScript prompts;
    RunShown(station, [](QWidget& w) {
      w.findChild<QTabWidget*>()->setCurrentIndex(1);  // "Graphic"
      ExpectLabelsWhole(*w.findChild<TChart*>("GfxChart"), "^(0[1-9]|1[0-2])/(2024|2025)$");
      if (QApplication::font().pointSize() == 11) window_test::ScreenShot(w, "aot-year-chart");
    });
  });
}

}  // namespace
