// What the AOT window computes from and what it says of it: results are shown again only for the inputs
// they came from, Morvane's note on records left without a fit is shown, and a data file without the sun
// triplets Morvane reads is said for what it holds.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <deque>

#include "common/IniFile.h"
#include "common/Prompt.h"
#include "plugins/aot/tests/AotTestEnv.h"

using namespace aot_test;

namespace {

// Three days of q5gen's quarter-hour triplets with a little noise, at its site 1.
const char kDays[] = "--sun-days 3 --interval 900 --start 2025-06-28T00:00:00 --sun-noise 0.005 --seed 3";

// The calibration file of site 1 with q5gen's constants, that of 440 nm times `factor440`.
void WriteCalibration(Station& station, double factor440) {
  std::string line = "2025 6 1 ";
  for (double nm : {1020.0, 870.0, 675.0, 440.0, 500.0, 940.0, 380.0, 340.0, 1640.0})
    line += std::to_string(q5gen::SunV0(nm) * (nm == 440 ? factor440 : 1.0)) + " ";
  const auto folder = station.home.Root() / "data/zelt/Calibration";
  std::filesystem::create_directories(folder);
  ScopedTestHome::Write(folder / "calibr1.cal", line + "\r\n");
}

// One opening of the window: whether it showed earlier results, its alpha and what it said.
struct TOpening {
  bool Reused = false;
  int Alphas = 0;
  double MeanAlpha = 0;
  std::vector<std::string> Said;
};
TOpening Open(Station& station, const std::function<void(QWidget&)>& more = {},
              std::deque<int> answers = {}) {
  TOpening opening;
  ScopedPromptScript prompts(std::move(answers));
  bool driven = false;
  station.Run([&](QWidget& w) {
    driven = true;
    opening.Reused = w.findChild<QLabel*>("Label2")->isVisible();
    w.findChild<QRadioButton*>("RBLvl15")->setChecked(true);
    const auto alpha = SeriesOf(w, "ChartRatio");
    if (alpha.size() == 1) {
      opening.Alphas = alpha[0]->Count();
      for (int i = 0; i < opening.Alphas; ++i) opening.MeanAlpha += alpha[0]->YValue(i) / opening.Alphas;
    }
    if (more) more(w);
  });
  EXPECT_TRUE(driven);
  opening.Said = prompts.Texts();
  return opening;
}

void LeaveEdit(QWidget& w, const char* name, const QString& text) {
  auto* edit = w.findChild<QLineEdit*>(name);
  edit->setText(text);
  QFocusEvent out(QEvent::FocusOut);
  QApplication::sendEvent(edit, &out);
}

}  // namespace

// Rule: results are shown as current only for the data file, the calibration file and the parameters
// (site, pressure, ozone) they came from; a change of any of them computes again.
TEST(AotInputs, ResultsAreShownAgainOnlyForTheInputsTheyCameFrom) {
  Station station;
  station.LoadSunDays("R.Q5", kDays);
  WriteCalibration(station, 0.7);  // V0(440) far too low
  const TOpening wrong = Open(station);
  EXPECT_FALSE(wrong.Reused);
  ASSERT_GT(wrong.Alphas, 0);
  EXPECT_GT(std::abs(wrong.MeanAlpha - 1.3), 0.5) << wrong.MeanAlpha;
  const TOpening again = Open(station);
  EXPECT_TRUE(again.Reused);
  EXPECT_EQ(again.MeanAlpha, wrong.MeanAlpha);

  // V0(440) corrected: computed, q5gen's alpha.
  WriteCalibration(station, 1.0);
  const TOpening corrected = Open(station);
  EXPECT_FALSE(corrected.Reused) << "the alpha of the wrong calibration shown as current: " << corrected.MeanAlpha;
  EXPECT_NEAR(corrected.MeanAlpha, 1.3, 0.1);
  ASSERT_TRUE(Open(station).Reused);

  // A pressure, then an ozone, given but not computed with (No): the next opening computes with them.
  const auto parameters = station.AotFolder() / "inputpar.dat";
  const std::pair<const char*, const char*> manual[] = {{"CBPression", "EPression"}, {"CBOzone", "EOzone"}};
  for (const auto& [box, edit] : manual) {
    const TOpening given = Open(
        station,
        [&, box = box, edit = edit](QWidget& w) {
          w.findChild<QCheckBox*>(box)->setChecked(true);
          LeaveEdit(w, edit, "280");
        },
        {PromptNo});
    EXPECT_TRUE(given.Reused) << edit;
    EXPECT_FALSE(Open(station).Reused) << "results of another " << edit << " shown as current";
    EXPECT_EQ(Lines(parameters)[std::string(edit) == "EOzone" ? 8 : 12], "280") << edit;
    EXPECT_TRUE(Open(station).Reused) << edit;
  }

  // The site's altitude changed in the site file.
  {
    TIniFile infos{station.home.Root() / "data/zelt/Calibration/infos.ini"};
    const std::vector<std::string> sections = infos.ReadSections();
    ASSERT_EQ(sections.size(), 1u);
    infos.WriteString(sections[0], "SiteAlt", "2390");
    ASSERT_TRUE(infos.UpdateFile());
  }
  EXPECT_FALSE(Open(station).Reused) << "results of another site shown as current";
  EXPECT_EQ(std::stod(Lines(parameters)[6]), 2390);
  EXPECT_TRUE(Open(station).Reused);
}

// Rule: where Morvane leaves records without a fit or values not computed, the window shows its note,
// once. V0(440) far too low leaves the 440 nm optical thickness below zero in many records.
TEST(AotInputs, MorvanesNoteOnRecordsWithoutAFitIsShownOnce) {
  Station station;
  station.LoadSunDays("N.Q5", kDays);
  WriteCalibration(station, 0.7);
  const TOpening opening = Open(station, [](QWidget& w) {
    for (const char* level : {"RBLvl1", "RbLvlWv", "RBLvl15"}) w.findChild<QRadioButton*>(level)->setChecked(true);
    Trigger(w, "Restartcalculation1");  // said again: a new computation
  });
  ASSERT_EQ(opening.Said.size(), 2u) << ::testing::PrintToString(opening.Said);
  for (const std::string& said : opening.Said) {
    EXPECT_EQ(said.rfind("Morvane's note on this computation:\n", 0), 0u) << said;
    EXPECT_NE(said.find("registros sin ajuste de "), std::string::npos) << said;
  }
  // Shown again without a computation: nothing to say.
  EXPECT_TRUE(Open(station).Said.empty());

  // The calibration corrected: every record fitted, nothing said.
  WriteCalibration(station, 1.0);
  const TOpening corrected = Open(station);
  EXPECT_FALSE(corrected.Reused);
  EXPECT_TRUE(corrected.Said.empty()) << corrected.Said.front();
}

// A data file whose sun triplets all carry dark counts has direct-sun measurements: the window says that
// it computes from the triplets without them, not that there are none.
TEST(AotInputs, TripletsWithDarkCountsOnlyAreNotCalledNoDirectSunMeasurements) {
  Station station;
  station.LoadSunDays("D.Q5", std::string(kDays) + " --sun-extras");
  WriteCalibration(station, 1.0);
  ScopedPromptScript prompts;
  station.Run([](QWidget&) {});
  const std::vector<std::string> said = prompts.Texts();
  ASSERT_FALSE(said.empty());
  EXPECT_EQ(said[0].find("no direct-sun measurements"), std::string::npos) << said[0];
  EXPECT_NE(said[0].find("dark counts"), std::string::npos) << said[0];
}

// Results of the data file under other parameters, where the new ones are refused (a pressure out of
// range in the site file): the refusal is said, and the results on show are marked as earlier ones.
TEST(AotInputs, ResultsOfOtherParametersStayOnlyAsEarlierOnes) {
  Station station;
  station.LoadSunDays("R.Q5", kDays);
  WriteCalibration(station, 1.0);
  const TOpening first = Open(station, [](QWidget& w) {
    w.findChild<QCheckBox*>("CBOzone")->setChecked(true);
    LeaveEdit(w, "EOzone", "280");
  }, {PromptNo});
  ASSERT_FALSE(first.Reused);
  {
    TIniFile infos{station.home.Root() / "data/zelt/Calibration/infos.ini"};
    const std::vector<std::string> sections = infos.ReadSections();
    ASSERT_EQ(sections.size(), 1u);
    infos.WriteString(sections[0], "SitePression", "5000");
    ASSERT_TRUE(infos.UpdateFile());
  }
  const TOpening refused = Open(station);
  EXPECT_TRUE(refused.Reused) << "results of other parameters shown as current";
  EXPECT_NEAR(refused.MeanAlpha, first.MeanAlpha, 1e-9);
  EXPECT_EQ(refused.Said, std::vector<std::string>{"The pressure must be a positive number of hPa, up to 1100."});
}
