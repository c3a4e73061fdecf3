/*
 * Test helpers: scoped temporary folders and working directories, whole-file reads and writes, and
 * synthetic inputs. The inputs are tables, two instruments, sun measurement lines and parameter
 * files, and splitters take result rows apart. Sun counts follow Beer–Lambert with an optical
 * depth of known alpha and beta.
 */
#include "MorvaneFixture.h"

#include "morvane/core/Physics.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace morvane::test {

// mkdtemp fills in XXXXXX and creates the folder; the destructor removes it with its contents,
// ignoring errors.
TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "morvane-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data()))
    throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

// Makes dir the working directory until destruction, then returns to the old one, ignoring a
// failure there.
ChangeDir::ChangeDir(const std::string &dir) {
  old_ = std::filesystem::current_path().string();
  std::filesystem::current_path(dir);
}

ChangeDir::~ChangeDir() {
  std::error_code ec;
  std::filesystem::current_path(old_, ec);
}

// A non-empty ZELT_DATA_DIR overrides the built-in default; BinDir does the same with
// ZELT_BIN_DIR.
std::string DataDir() {
  const char *dir = std::getenv("ZELT_DATA_DIR");
  return dir && *dir ? dir : MORVANE_TEST_DATA_DIR;
}

std::string BinDir() {
  const char *dir = std::getenv("ZELT_BIN_DIR");
  return dir && *dir ? dir : MORVANE_TEST_BIN_DIR;
}

void WriteFile(const std::string &path, const std::string &content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Lines split at LF only: in binary mode a CR stays at the end of its line.
std::vector<std::string> ReadLines(const std::string &path) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line))
    lines.push_back(line);
  return lines;
}

// Example: m 2, w 0.5, p 1 gives exp(−0.5) ≈ 0.607.
double BandModelTransmittance(double m, double w, double p) {
  return std::exp(-0.5 * std::pow(m * w, 0.6) * std::pow(p, 0.3));
}

// A 16-bit count in native byte order, then 25 × 20 × 20 = 10000 rows of four floats. Each row
// holds m (from 1, step 0.25), p (from 0.5, step 0.03), w (from 0, step 0.4) and the
// transmittance. The row stores p before w, unlike the function's arguments.
std::string BandModelTable() {
  std::string out;
  const int16_t count = 10000;
  out.append(reinterpret_cast<const char *>(&count), 2);
  for (int a = 0; a < 25; ++a)
    for (int b = 0; b < 20; ++b)
      for (int c = 0; c < 20; ++c) {
        const float row[4] = {static_cast<float>(1.0 + 0.25 * a), static_cast<float>(0.5 + 0.03 * b),
                              static_cast<float>(0.4 * c),
                              static_cast<float>(BandModelTransmittance(1.0 + 0.25 * a, 0.4 * c, 0.5 + 0.03 * b))};
        out.append(reinterpret_cast<const char *>(row), 16);
      }
  return out;
}

void WriteSyntheticTables(const std::string &dir) {
  std::string spectrum = "Tabla: flat test spectrum\n";
  std::string ozone = "Tabla: no ozone\n";
  std::string no2 = "Tabla: no NO2\n";
  // Every whole wavelength from 250 to 1750 nm, with zero ozone and NO2 cross sections.
  for (int nm = 250; nm <= 1750; ++nm) {
    spectrum += std::to_string(nm) + " 1.5\n";
    ozone += std::to_string(nm) + " 0 0 0\n";
    no2 += std::to_string(nm) + " 0 0\n";
  }
  WriteFile(dir + "/espectro.dat", spectrum);
  WriteFile(dir + "/ozono.dat", ozone);
  WriteFile(dir + "/no2.dat", no2);
  WriteFile(dir + "/tw.dat", BandModelTable());
  WriteFile(dir + "/instruments.dat", "test instruments\n"
                                      "four channels\nno vapour\n7\n4\n1020 870 670 440\n10 10 10 10\n0\n0\n"
                                      "five channels\nwith vapour\n8\n5\n1020 870,670 440\n936\n10 10 10 10 10\n5\n"
                                      "2 2 1\n0\n");
}

// Day month year hour minute second, then triplets groups of one count per wavelength, then the
// temperature. Each count is v0·exp(−tau·mass)/r², with tau = beta·(λ/1000)^−alpha plus extraTau;
// beta 0.1 and alpha 1 at 500 nm give tau 0.2.
std::string SunLine(const Measurement &m, const std::vector<double> &lambdas, double alpha, double beta, double v0,
                    double latitude, double longitude, int triplets, const double *factors,
                    const std::vector<double> &extraTau) {
  const DayCount dc = DayNumber(m.year, m.month, m.day, m.hour, m.minute, m.second);
  const SunPosition sun = SunPsa(dc.hours, static_cast<float>(latitude), static_cast<float>(longitude), dc.n - 0.5);
  // Below the horizon any count will do: the program skips such records.
  const double mass = sun.elevation > 0 ? ComputeAirMasses(sun.elevation).rayleigh : 40.0;
  const double r2 = sun.distance * sun.distance;
  char buf[128];
  std::snprintf(buf, sizeof buf, "%d %d %d %d %d %d", m.day, m.month, m.year, m.hour, m.minute, m.second);
  std::string line = buf;
  for (int j = 0; j < triplets; ++j)
    for (size_t w = 0; w < lambdas.size(); ++w) {
      double tau = beta * std::pow(lambdas[w] / 1000, -alpha);
      if (w < extraTau.size())
        tau += extraTau[w];
      double count = v0 * std::exp(-tau * mass) / r2;
      if (factors)
        count *= factors[j];
      // The first channel is read back with its temperature correction.
      if (w == 0)
        count /= 1 - (m.temperature - 25) * 0.0025;
      std::snprintf(buf, sizeof buf, " %.0f", count);
      line += buf;
    }
  std::snprintf(buf, sizeof buf, " %.2f\n", m.temperature);
  return line + buf;
}

// no2Lines and ozoneLines go in verbatim and must bring their own line ends. Doubles get the
// stream's default six significant digits.
std::string ParameterFile(int code, const std::string &calibration, const std::string &output, int cloud,
                          double lat, double lon, double alt, const std::string &no2Lines,
                          const std::string &ozoneLines, const std::vector<std::vector<int>> &combinations,
                          double pressure, const std::vector<std::string> &dataFiles) {
  std::ostringstream s;
  s << code << "\n" << calibration << "\n" << output << "\n" << cloud << "\n" << lat << "\n" << lon << "\n" << alt
    << "\n" << no2Lines << ozoneLines << combinations.size() << "\n";
  for (const auto &c : combinations) {
    s << c.size() << "\n";
    for (size_t i = 0; i < c.size(); ++i)
      s << (i ? " " : "") << c[i];
    s << "\n";
  }
  s << pressure << "\n";
  for (const auto &f : dataFiles)
    s << f << "\n";
  return s.str();
}

// A .tao row's 64-character leading block, then its 15-character value fields; a shorter tail is
// dropped.
std::vector<std::string> ResultFields(const std::string &row) {
  std::vector<std::string> fields{row.substr(0, 64)};
  for (size_t at = 64; at + 15 <= row.size(); at += 15)
    fields.push_back(row.substr(at, 15));
  return fields;
}

// Items are split at blanks only, so a comma stays inside its item. at throws std::out_of_range
// past the last item, and the result is rejoined with single blanks.
std::string WithItem(const std::string &line, size_t index, const std::string &value) {
  std::istringstream in(line);
  std::vector<std::string> items;
  for (std::string item; in >> item;)
    items.push_back(item);
  items.at(index) = value;
  std::string out;
  for (const std::string &item : items)
    out += (out.empty() ? "" : " ") + item;
  return out + "\n";
}

} // namespace morvane::test
