// The rule behind every value of the result files, as a property over random edits of a generated year:
// a value in a record's row depends only on that record's own readings and on the constants in force at
// its date. Where one of them is no measurement (a reading of 0 or less, a temperature given as none, a
// constant of 0 in force from its line's date to the next line) every value that uses it is the
// placeholder, and nothing else changes.
//
// Each draw edits the year at random and runs the program before and after: a calibration edit (a
// constant of a random line to 0, or a line with a 0 added before, between or after the others) and
// many reading and temperature edits. MORVANE_PROPERTY_DRAWS sets the number of draws (a short draw in
// the suite), MORVANE_PROPERTY_SEED replays the seed a failure prints.

#include "MorvaneFixture.h"
#include "ProgramRun.h"

#include "morvane/core/Physics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <sstream>

using namespace morvane::test;

namespace {

constexpr double kLat = 37.18, kLon = -3.6, kAlt = 680;
// The station's nine-filter photometer (instrument 1 of the installed tables): the vapour channel at
// position 6 (940 nm) with 870 and 1020 nm for references; the others are the selected wavelengths.
const std::vector<double> kNine = {1020, 870, 675, 440, 500, 940, 380, 340, 1640};
constexpr int kNwl = 9;
const std::vector<int> kSelected = {1, 2, 3, 4, 5, 7, 8, 9};
const std::vector<std::vector<int>> kCombinations = {{2, 3, 4, 5}, {1, 9}};
constexpr unsigned kVapourMask = (1u << 5) | (1u << 1) | (1u << 0);
constexpr unsigned kScreeningMask = 0xF; // 1020, 870, 675 and 440 nm
const std::string kPlaceholder = "   0.100000E-04";

unsigned Bit(int position) { return 1u << (position - 1); }

struct Date {
  int year, month, day;
  long Ordinal() const { return static_cast<long>(year) * 400 + month * 32 + day; }
};

struct CalLine {
  Date date;
  std::vector<double> c;
};

std::string CalibrationText(std::vector<CalLine> lines) {
  std::ostringstream out;
  out.precision(10);
  for (const CalLine &l : lines) {
    out << l.date.year << ' ' << l.date.month << ' ' << l.date.day;
    for (double c : l.c)
      out << ' ' << c;
    out << " \n";
  }
  return out.str();
}

struct Record {
  Date date;
  std::string line;
};

// A year of sun triplets at 2021's site, a few a day in daylight, some clouds among them.
std::vector<Record> GeneratedYear(std::mt19937 &rng) {
  std::uniform_real_distribution<double> unit(0, 1);
  std::vector<Record> year;
  static const int kLength[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (int month = 1; month <= 12; ++month)
    for (int day = 1; day <= kLength[month - 1]; ++day) {
      const double beta = 0.03 + 0.1 * unit(rng);
      for (int hour = 9; hour <= 15; hour += 2) {
        const Measurement m{2021, month, day, hour, static_cast<int>(unit(rng) * 60), static_cast<int>(unit(rng) * 60),
                            10 + 25 * unit(rng)};
        const bool cloud = unit(rng) < 0.1;
        const double factors[3] = {1, cloud ? 0.8 : 1 + 0.002 * unit(rng), cloud ? 0.95 : 1 - 0.002 * unit(rng)};
        year.push_back({{2021, month, day},
                        SunLine(m, kNine, 1.3, beta, 1e6, kLat, kLon, 3, factors, {0, 0, 0, 0, 0, 0.3})});
      }
    }
  return year;
}

// What an edit leaves without a value, per record: the positions (bit w - 1) of each pass.
struct Loss {
  unsigned pass1 = 0, pass2 = 0;
  bool readingAtScreening = false; // a screening channel reads no count: the record is cloudy
  bool noTemperature = false;
};

struct Draw {
  std::string calibrationA, calibrationB, what;
  std::vector<Record> dataA;
  std::vector<Loss> loss;
};

// Draws the edits of one run. The calibration edit's reference B gives the edited filter, where A has
// its 0, the constant in force before that 0, so that A and B differ only where A's 0 is in force.
Draw MakeDraw(std::mt19937 &rng, const std::vector<Record> &year) {
  auto pick = [&](int from, int to) { return std::uniform_int_distribution<int>(from, to)(rng); };
  std::vector<CalLine> lines;
  for (int month : {2, 5, 8, 11}) {
    CalLine l{{2021, month, pick(1, 28)}, {}};
    for (int w = 0; w < kNwl; ++w)
      l.c.push_back(1e6 * (0.99 + 0.02 * pick(0, 1000) / 1000.0));
    lines.push_back(l);
  }
  Draw d;
  d.dataA = year;
  d.loss.resize(year.size());
  const int w = pick(1, kNwl);
  const size_t wi = static_cast<size_t>(w - 1);
  std::vector<CalLine> a = lines, b = lines;
  long zeroFrom = 0, zeroTo = 0; // the ordinals where A's 0 is in force: [from, to)
  const int kind = pick(0, 3);
  std::ostringstream what;
  if (kind == 0) {
    const size_t i = static_cast<size_t>(pick(0, static_cast<int>(lines.size()) - 1));
    a[i].c[wi] = 0;
    if (i > 0)
      b[i].c[wi] = lines[i - 1].c[wi];
    zeroFrom = i == 0 ? 0 : lines[i].date.Ordinal();
    zeroTo = i + 1 < lines.size() ? lines[i + 1].date.Ordinal() : 1L << 40;
    what << "constant " << w << " of calibration line " << i + 1 << " to 0";
  } else {
    // A line added before the first, between the second and third, or after the last: a copy of its
    // neighbour with a 0 at w in A.
    static const char *const kWhere[] = {"", "before the others", "between the others", "after the others"};
    const size_t at = kind == 1 ? 0 : kind == 2 ? 2 : lines.size();
    const CalLine &neighbour = lines[kind == 1 ? 0 : at - 1];
    CalLine added{{2021, kind == 1 ? 1 : kind == 2 ? 6 : 12, pick(1, 28)}, neighbour.c};
    b.insert(b.begin() + static_cast<long>(at), added);
    added.c[wi] = 0;
    a.insert(a.begin() + static_cast<long>(at), added);
    zeroFrom = kind == 1 ? 0 : added.date.Ordinal();
    zeroTo = at < lines.size() ? lines[at].date.Ordinal() : 1L << 40;
    what << "a line of " << added.date.year << "-" << added.date.month << "-" << added.date.day << " "
         << kWhere[kind] << " with constant " << w << " 0";
  }
  d.calibrationA = CalibrationText(a);
  d.calibrationB = CalibrationText(b);
  for (size_t r = 0; r < year.size(); ++r) {
    const long o = year[r].date.Ordinal();
    if (o >= zeroFrom && o < zeroTo) {
      d.loss[r].pass1 |= Bit(w);
      d.loss[r].pass2 |= Bit(w);
    }
  }
  // Readings to 0, or below (no count either): the first reading leaves both passes without a value,
  // another the mean's pass.
  const int readings = pick(20, 40);
  for (int k = 0; k < readings; ++k) {
    const size_t r = static_cast<size_t>(pick(0, static_cast<int>(year.size()) - 1));
    const int position = pick(1, kNwl), reading = pick(0, 2);
    d.dataA[r].line = WithItem(d.dataA[r].line, static_cast<size_t>(6 + reading * kNwl + position - 1),
                               pick(0, 3) ? "0" : "-" + std::to_string(pick(1, 99999)));
    d.loss[r].pass1 |= Bit(position);
    if (reading == 0)
      d.loss[r].pass2 |= Bit(position);
    d.loss[r].readingAtScreening = d.loss[r].readingAtScreening || (Bit(position) & kScreeningMask);
  }
  // Temperatures given as none: the first channel, corrected in temperature, has no value.
  const int temperatures = pick(2, 6);
  for (int k = 0; k < temperatures; ++k) {
    const size_t r = static_cast<size_t>(pick(0, static_cast<int>(year.size()) - 1));
    std::string &line = d.dataA[r].line;
    line = line.substr(0, line.find_last_of(' ')) + (pick(0, 1) ? " /\n" : " ,,\n");
    d.loss[r].pass1 |= Bit(1);
    d.loss[r].pass2 |= Bit(1);
    d.loss[r].noTemperature = true;
  }
  what << ", " << readings << " readings to 0 or less, " << temperatures << " temperatures given as none";
  d.what = what.str();
  return d;
}

struct RunFiles {
  std::vector<std::string> tao, ta2;
};

RunFiles RunOn(const TempDir &dir, const std::vector<Record> &data, const std::string &calibration) {
  std::string text;
  for (const Record &r : data)
    text += r.line;
  WriteFile(dir.file("year.nsu"), text);
  WriteFile(dir.file("cal.cal"), calibration);
  WriteFile(dir.file("inputpar.dat"), ParameterFile(1, "cal.cal", "year.tao", 1, kLat, kLon, kAlt, "-2\n", "300\n",
                                                    kCombinations, -1, {"year.nsu"}));
  const Outcome o = RunProgram(dir.path(), {"inputpar.dat", "/G0"});
  EXPECT_EQ(o.status, 0) << o.err;
  return {ReadLines(dir.file("year.tao")), ReadLines(dir.file("year.ta2"))};
}

// The value columns (from 1) left without a value by the loss, each pass's: its optical depths, the
// fits of the combinations through them, the vapour from its channel or references.
std::set<size_t> ColumnsLost(const Loss &loss) {
  std::set<size_t> lost;
  const size_t nsel = kSelected.size(), ncomb = kCombinations.size();
  for (size_t pass = 0; pass < 2; ++pass) {
    const unsigned mask = pass == 0 ? loss.pass1 : loss.pass2;
    for (size_t i = 0; i < nsel; ++i)
      if (mask & Bit(kSelected[i]))
        lost.insert(1 + pass * nsel + i);
    for (size_t c = 0; c < ncomb; ++c) {
      unsigned members = 0;
      for (int q : kCombinations[c])
        members |= Bit(q);
      if (mask & members)
        for (size_t k = 0; k < 4; ++k)
          lost.insert(1 + 2 * nsel + (pass * ncomb + c) * 4 + k);
    }
    if (mask & kVapourMask)
      lost.insert(1 + 2 * nsel + 8 * ncomb + pass);
  }
  return lost;
}

// Checks run A against its reference B record by record; true when every field is as the rule says.
void CheckRecords(const Draw &d, const RunFiles &a, const RunFiles &b) {
  ASSERT_EQ(b.tao.size(), d.loss.size() + 1) << "every generated record is in daylight";
  ASSERT_EQ(a.tao.size(), b.tao.size());
  EXPECT_EQ(a.tao[0], b.tao[0]);
  const size_t place440 = 4; // among the selected wavelengths
  std::set<std::string> touchedDays; // days whose screening may judge otherwise
  for (size_t r = 1; r < a.tao.size(); ++r) {
    const Loss &loss = d.loss[r - 1];
    const std::vector<std::string> fa = ResultFields(a.tao[r]), fb = ResultFields(b.tao[r]);
    ASSERT_EQ(fa.size(), fb.size()) << "record " << r;
    const std::set<size_t> lost = ColumnsLost(loss);
    for (size_t c = 1; c < fa.size(); ++c)
      if (fa[c] != (lost.count(c) ? kPlaceholder : fb[c]))
        ADD_FAILURE() << "record " << r << " (" << a.tao[r].substr(0, 28) << "), value column " << c << ": "
                      << fb[c] << " became " << fa[c] << (lost.count(c) ? ", not the placeholder" : ", unedited");
    EXPECT_EQ(fa[0].substr(0, 53), fb[0].substr(0, 53)) << "record " << r;
    EXPECT_EQ(fa[0].substr(53, 8), loss.noTemperature ? "     NaN" : fb[0].substr(53, 8)) << "record " << r;
    const std::string cloudA = fa[0].substr(61, 3), cloudB = fb[0].substr(61, 3);
    if (loss.readingAtScreening)
      EXPECT_EQ(cloudA, "  1") << "record " << r << ": a screening channel reads no count";
    else if (loss.pass1 & kScreeningMask) // its threshold falls to the floor: it may only flag more
      EXPECT_TRUE(cloudA == cloudB || cloudA == "  1") << "record " << r;
    else
      EXPECT_EQ(cloudA, cloudB) << "record " << r;
    if (cloudA != cloudB || fa[place440] != fb[place440])
      touchedDays.insert(a.tao[r].substr(0, 13));
  }
  // The screened file holds the rows as written, one column to the right; the days whose flags and
  // 440 nm depths are unchanged keep the same records.
  std::map<std::string, std::string> rowOf;
  for (size_t r = 1; r < a.tao.size(); ++r)
    rowOf[a.tao[r].substr(0, 41)] = a.tao[r];
  for (size_t r = 1; r < a.ta2.size(); ++r)
    EXPECT_EQ(a.ta2[r], " " + rowOf[a.ta2[r].substr(1, 41)]) << "screened row " << r;
  auto keptOnQuietDays = [&](const std::vector<std::string> &ta2) {
    std::vector<std::string> kept;
    for (size_t r = 1; r < ta2.size(); ++r)
      if (!touchedDays.count(ta2[r].substr(1, 13)))
        kept.push_back(ta2[r].substr(1, 41));
    return kept;
  };
  EXPECT_EQ(keptOnQuietDays(a.ta2), keptOnQuietDays(b.ta2));
}

TEST(ResultsProperty, EveryValueFromNoMeasurementIsThePlaceholderAndNothingElseChanges) {
  const char *seedText = std::getenv("MORVANE_PROPERTY_SEED");
  const char *drawsText = std::getenv("MORVANE_PROPERTY_DRAWS");
  const unsigned long seed = seedText && *seedText ? std::strtoul(seedText, nullptr, 10) : std::random_device{}();
  const int draws = drawsText && *drawsText ? std::atoi(drawsText) : 4;
  std::mt19937 yearRng(static_cast<unsigned>(seed));
  const std::vector<Record> year = GeneratedYear(yearRng);
  TempDir dirA, dirB;
  for (int k = 0; k < draws && !HasFailure(); ++k) {
    const unsigned long drawSeed = seed + static_cast<unsigned long>(k);
    std::mt19937 rng(static_cast<unsigned>(drawSeed) ^ 0x5bd1e995u);
    const Draw d = MakeDraw(rng, year);
    SCOPED_TRACE("seed " + std::to_string(seed) + ", draw " + std::to_string(k + 1) + ": " + d.what +
                 " (MORVANE_PROPERTY_SEED=" + std::to_string(seed) + " MORVANE_PROPERTY_DRAWS=" +
                 std::to_string(k + 1) + " replays it)");
    const RunFiles b = RunOn(dirB, year, d.calibrationB);
    const RunFiles a = RunOn(dirA, d.dataA, d.calibrationA);
    CheckRecords(d, a, b);
  }
}

} // namespace
