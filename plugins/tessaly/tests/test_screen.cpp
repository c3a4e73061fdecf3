// The Langley window as a user reads it on a real X server, at its default size: the time axis of the
// counts view labels whole, on a day (hours) and on a year (dates with their year).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QRegularExpression>
#include <QWindow>

#include <string>

#include "common/Prompt.h"
#include "common/tests/support/ChartLabelsOnScreen.h"
#include "common/tests/support/ScreenTestEnv.h"
#include "plugins/tessaly/tests/TessalyTestEnv.h"

using namespace tessaly_test;

namespace {

const bool kOnScreen = window_test::TestsOnVirtualScreen("1280x1024x24");

// The counts view of the data file loaded, at the window's default size: every label under its plot
// reads whole and matches `pattern`, at least three of them; with the screen's font and with the
// larger one of many desktops (11 points).
void ExpectCountLabelsWhole(Station& station, const char* pattern) {
  ASSERT_TRUE(kOnScreen);
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  WithScreenAndDesktopFonts([&] {
    ScopedPromptScript prompts;
    station.Run([&](QWidget& w) {
      ASSERT_TRUE(WaitUntil([&] { return w.windowHandle() && w.windowHandle()->isExposed(); }))
          << "the Langley window is not shown on the screen";
      w.findChild<QAbstractButton*>("CNViewBtn")->click();
      QApplication::processEvents();
      const QStringList shown = BottomLabelsOnScreen(*w.findChild<TChart*>("GfxChart"));
      EXPECT_GE(shown.size(), 3) << shown.join(" | ").toStdString();
      for (const QString& label : shown)
        EXPECT_TRUE(QRegularExpression(pattern).match(label).hasMatch())
            << "\"" << label.toStdString() << "\" among " << shown.join(" | ").toStdString();
      if (QApplication::font().pointSize() == 11 && std::string(pattern).find("2024") != std::string::npos)
        window_test::ScreenShot(w, "langley-year-counts");
    });
  });
}

TEST(LangleyScreen, CountsOfADayLabelTheirHoursWhole) {
  Station station;
  station.LoadSunDays("day.Q5", "--sun-days 1 --start 2025-06-20 --interval 900 --param SITE=5");
  ExpectCountLabelsWhole(station, "^[0-2][0-9]:[0-5][0-9]$");
}

TEST(LangleyScreen, CountsOfAYearLabelTheirDatesWithTheYear) {
  Station station;
  station.LoadSunDays("year.Q5", "--sun-days 365 --start 2024-07-01 --interval 3600 --param SITE=5");
  ExpectCountLabelsWhole(station, "^(0[1-9]|1[0-2])/(2024|2025)$");
}

}  // namespace
