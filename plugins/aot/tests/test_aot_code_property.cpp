// Rule, as a property over random edits: a value in a record's row depends only on that record's own
// readings; where one of them is not a measurement (an instrument code in one of a triplet's three
// readings, a coded instrument temperature) every value that uses it is Morvane's placeholder and nothing
// else changes. Each draw codes random records of generated days, runs the AOT window (its export and
// Morvane) and compares the Level 1 result file with that of the days without codes, field by field.
// ZELT_PROPERTY_SEED replays a draw; ZELT_PROPERTY_DRAWS sets how many (a short draw by default).
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <set>

#include "common/Prompt.h"
#include "plugins/aot/AotRun.h"
#include "plugins/aot/tests/AotTestEnv.h"

using namespace aot_test;

namespace {

const char kDays[] = "--sun-days 3 --interval 900 --start 2025-06-28T00:00:00 --sun-noise 0.005 --seed 5";
const uint16_t kCodes[] = {0xFFFD, 0xFFFF, 0xFFFE, 0xFFFB};  // over range, no value, hardware error, absent

// The instrument's filters in its order, and what Morvane makes of each.
const double kFilters[] = {1020, 870, 675, 440, 500, 940, 380, 340, 1640};
const double kVapourChannel = 940;
const std::set<double> kVapourFrom = {940, 870, 1020};     // the channel and its references
const std::set<double> kFitted = {870, 675, 440, 500};     // the one Angstrom combination
const std::set<double> kScreening = {1020, 870, 675, 440};  // a count of 0 there makes the record cloudy
const double kTemperatureCorrected = 1020;

// The value columns of a row (from 1): the optical thickness of each computed filter in both passes, the
// fit of each pass, the water vapour of each pass.
const int kComputed = 8;
int PlaceOf(double nm) {
  int place = 0;
  for (double f : kFilters) {
    if (f == nm) return place;
    if (f != kVapourChannel) ++place;
  }
  return -1;
}
const int kFitColumns[] = {2 * kComputed + 1, 2 * kComputed + 2, 2 * kComputed + 3, 2 * kComputed + 4,
                           2 * kComputed + 5, 2 * kComputed + 6, 2 * kComputed + 7, 2 * kComputed + 8};
const int kVapourColumns[] = {2 * kComputed + 9, 2 * kComputed + 10};

// What one draw did to a record.
struct TEdits {
  std::set<double> CodedFilters;
  bool CodedTemperature = false;
  int Readings = 0;
};

// The fields of a Level 1 row: the leading ones as text, the value columns.
struct TRow {
  std::string Time, Temperature, Cloud;
  std::vector<std::string> Values;
};

std::map<std::string, TRow> RowsOf(const std::filesystem::path& tao) {
  std::map<std::string, TRow> rows;
  for (const std::string& line : Lines(tao)) {
    if (line.empty() || line.rfind("Year", 0) == 0) continue;
    TRow row;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    double second = 0;
    if (std::sscanf(line.c_str(), "%d %d %d %d %d %lf", &year, &month, &day, &hour, &minute, &second) != 6) continue;
    row.Time = QString::asprintf("%02d/%02d/%04d %02d:%02d:%02d", day, month, year, hour, minute,
                                 static_cast<int>(second)).toStdString();
    row.Temperature = line.substr(53, 8);
    row.Cloud = line.substr(61, 3);
    for (size_t at = 64; at + 15 <= line.size(); at += 15) row.Values.push_back(line.substr(at, 15));
    rows[row.Time] = row;
  }
  return rows;
}

bool Placeholder(const std::string& field) {
  const std::optional<double> v = ParseENumber(field);
  return v && IsPlaceholder(*v);
}

// The value columns (from 1) that use what the edits made not a measurement.
std::set<int> DependentColumns(const TEdits& e) {
  std::set<int> columns;
  auto thickness = [&](double nm) {
    const int place = PlaceOf(nm);
    if (nm == kVapourChannel || place < 0) return;
    columns.insert(place + 1);
    columns.insert(kComputed + place + 1);
  };
  std::set<double> without = e.CodedFilters;
  if (e.CodedTemperature) without.insert(kTemperatureCorrected);
  for (double nm : without) {
    thickness(nm);
    if (kFitted.count(nm)) columns.insert(std::begin(kFitColumns), std::end(kFitColumns));
    if (kVapourFrom.count(nm)) columns.insert(std::begin(kVapourColumns), std::end(kVapourColumns));
  }
  return columns;
}

void ExpectOnlyDependentValuesChanged(const std::map<std::string, TRow>& clean, const std::map<std::string, TRow>& coded,
                                      const std::map<std::string, TEdits>& edits) {
  ASSERT_EQ(coded.size(), clean.size());
  for (const auto& [when, before] : clean) {
    const auto found = coded.find(when);
    ASSERT_NE(found, coded.end()) << when;
    const TRow& after = found->second;
    const auto edit = edits.find(when);
    const TEdits e = edit == edits.end() ? TEdits{} : edit->second;
    ASSERT_EQ(after.Values.size(), before.Values.size()) << when;
    const std::set<int> dependent = DependentColumns(e);
    for (int column = 1; column <= static_cast<int>(before.Values.size()); ++column) {
      const std::string& b = before.Values[static_cast<size_t>(column - 1)];
      const std::string& a = after.Values[static_cast<size_t>(column - 1)];
      if (dependent.count(column))
        EXPECT_TRUE(Placeholder(a)) << when << ", value column " << column << ": " << a << " (was " << b << ")";
      else
        EXPECT_EQ(a, b) << when << ", value column " << column;
    }
    if (e.CodedTemperature)
      EXPECT_EQ(after.Temperature, "     NaN") << when;
    else
      EXPECT_EQ(after.Temperature, before.Temperature) << when;
    bool screenedZero = false;
    for (double nm : e.CodedFilters) screenedZero = screenedZero || kScreening.count(nm);
    if (screenedZero)
      EXPECT_EQ(after.Cloud, "  1") << when;
    else
      EXPECT_EQ(after.Cloud, before.Cloud) << when;
  }
}

int FromEnvironment(const char* name, int otherwise) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : otherwise;
}

}  // namespace

TEST(AotCodeProperty, OnlyTheValuesThatUseACodeChangeAndTheyBecomeThePlaceholder) {
  Station station;
  station.LoadSunDays("P.Q5", kDays);
  Station::WriteCalibration(1);
  {
    ScopedPromptScript prompts;
    station.Run([](QWidget&) {});
    ASSERT_TRUE(prompts.Texts().empty()) << prompts.Texts().front();
  }
  const std::map<std::string, TRow> clean = RowsOf(station.ResultFolder() / "P.tao");
  ASSERT_GT(clean.size(), 100u);
  std::vector<std::string> times;
  for (const auto& [when, row] : clean) times.push_back(when);
  const std::string cleanBytes = SunTriplets(station).Bytes();

  const unsigned firstSeed = static_cast<unsigned>(FromEnvironment("ZELT_PROPERTY_SEED", std::random_device{}()));
  const int draws = FromEnvironment("ZELT_PROPERTY_SEED", 0) ? 1 : FromEnvironment("ZELT_PROPERTY_DRAWS", 3);
  for (int draw = 0; draw < draws; ++draw) {
    const unsigned seed = firstSeed + static_cast<unsigned>(draw);
    SCOPED_TRACE("ZELT_PROPERTY_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };

    // Random records, each a code in one reading of a filter or in the temperature (or both, or two).
    std::map<std::string, TEdits> edits;
    struct TCode {
      std::string When;
      double Nm;  // 0 for the temperature
      int Reading;
      uint16_t Code;
    };
    std::vector<TCode> codes;
    const int count = 4 + static_cast<int>(pick(8));
    for (int i = 0; i < count; ++i) {
      const std::string when = times[pick(times.size())];
      const bool temperature = pick(4) == 0;
      const double nm = temperature ? 0 : kFilters[pick(std::size(kFilters))];
      const int reading = static_cast<int>(pick(3));
      bool repeated = false;  // the same value twice is one code
      for (const TCode& c : codes) repeated = repeated || (c.When == when && c.Nm == nm && (temperature || c.Reading == reading));
      if (repeated) continue;
      codes.push_back({when, nm, reading, kCodes[pick(std::size(kCodes))]});
      TEdits& e = edits[when];
      if (temperature) {
        e.CodedTemperature = true;
      } else {
        e.CodedFilters.insert(nm);
        ++e.Readings;
      }
    }
    std::string bytes = cleanBytes;
    const SunTriplets triplets(station);
    triplets.ForEach(bytes, [&](uint8_t* record, const QString& when) {
      for (const TCode& c : codes) {
        if (when.toStdString() != c.When) continue;
        Put16(record, c.Nm == 0 ? triplets.TemperatureOffset() : triplets.ReadingsOf(c.Nm)[static_cast<size_t>(c.Reading)],
              c.Code);
      }
    });
    station.LoadBytes("P.Q5", bytes);
    ScopedPromptScript prompts;
    station.Run([](QWidget&) {});
    ExpectOnlyDependentValuesChanged(clean, RowsOf(station.ResultFolder() / "P.tao"), edits);

    // Said once, every code counted.
    int readings = 0, temperatures = 0;
    for (const auto& [when, e] : edits) {
      readings += e.Readings;
      temperatures += e.CodedTemperature ? 1 : 0;
    }
    const std::vector<std::string> said = prompts.Texts();
    ASSERT_EQ(said.size(), 1u) << ::testing::PrintToString(said);
    const std::string counted = readings && temperatures
                                    ? std::to_string(readings + temperatures) + " value"
                                    : std::to_string(readings + temperatures) + (readings ? " reading" : " instrument temperature");
    EXPECT_EQ(said[0].rfind(counted, 0), 0u) << said[0];
    const std::string records = "in " + std::to_string(edits.size()) + " record";
    EXPECT_NE(said[0].find(records), std::string::npos) << said[0];
  }
}
