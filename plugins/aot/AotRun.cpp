/*
 * Locates the AOT work and result folders, the Morvane program and the calibration file, and
 * writes Morvane's parameter lines in the order it reads them. It runs Morvane as a child process
 * behind a busy progress dialog that can cancel it, and reads back its fixed-width result records.
 * Data and results are matched by an identity made of byte count plus SHA-256. Data-set filters
 * are mapped to Morvane's computed and vapour channels, either from its instrument table or, when
 * that cannot be read, from the filters' wavelengths. No state is shared between the functions
 * beyond the constants.
 */
#include "plugins/aot/AotRun.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QProgressDialog>
#include <QStandardPaths>
#include <QTimer>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <sstream>
#include <unistd.h>

#include "common/DataPaths.h"
#include "common/DateTime.h"
#include "common/FileUtils.h"
#include "common/Instrument.h"
#include "common/Prompt.h"
#include "common/Q5File.h"
#include "common/analysis/BgrData.h"
#include "common/analysis/CalibFile.h"
#include "morvane/core/Calibration.h"
#include "morvane/core/ResultFiles.h"
#include "morvane/core/Tables.h"

const char kDailyOzoneFileName[] = "ozonodiario.dat";
// One-based filter positions whose optical thicknesses make the Angstrom exponent. They are
// written to the parameter file as a count followed by the list, and AngstromAlpha checks them for
// placeholders.
const std::vector<int> kAngstromPositions = {2, 3, 4, 5};
const char kResultSourceExtension[] = ".source";
const char kGraphHandOffName[] = "temporalg";

// The folder is created on every call. The trailing slash lets callers append a file name
// directly.
std::string AotWorkFolder() {
  const std::filesystem::path folder = UserDataDir(true) / "Aot";
  ForceDirectories(folder);
  return IncludeTrailingSlash(PathToBytes(folder));
}

// Mirrors the data file's absolute folder under Results, so /home/u/x.q5 gives
// <work>/Results/home/u/. An empty directory means the current one. weakly_canonical resolves
// links; when it fails, the lexical form is used. relative_path drops the root, because appending
// an absolute path would replace the prefix.
std::string AotResultFolder(const std::string& dataFileName) {
  const std::string dir = ExtractFileDir(dataFileName);
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::absolute(BytesToPath(dir.empty() ? "." : dir), ec);
  const std::filesystem::path real = std::filesystem::weakly_canonical(folder, ec);
  folder = ec ? folder.lexically_normal() : real;
  return IncludeTrailingSlash(PathToBytes(BytesToPath(AotWorkFolder()) / "Results" / folder.relative_path()));
}

// Prefers an executable morvane beside this program, then searches PATH. The result is empty when
// neither is found.
std::string FindMorvane() {
  const std::filesystem::path beside = ProgramDir() / "morvane";
  if (FileExists(beside) && ::access(beside.c_str(), X_OK) == 0) return PathToBytes(beside);
  return QStandardPaths::findExecutable("morvane").toStdString();
}

// The station's own calibration file wins. The copy in the legacy folder is used only when the own
// file is missing and that copy exists.
std::string AotCalibrationFile(int siteNumber) {
  const std::string name = TCalibFile::FileNameFor(siteNumber);
  const std::string legacy = LegacyCalibrationFolder();
  if (FileExists(BytesToPath(name)) || legacy.empty() || !FileExists(BytesToPath(legacy + ExtractFileName(name))))
    return name;
  return legacy + ExtractFileName(name);
}

bool AotCalibrationFound(int siteNumber) {
  if (FileExists(BytesToPath(AotCalibrationFile(siteNumber)))) return true;
  // The classic text, then the file this station looks for and where it comes from.
  ShowWarning(TextWithFileName("No calibration file for this instrument (..\\Calibration\\calibr" +
                                   std::to_string(siteNumber) + ".cal)\n",
                               TCalibFile::FileNameFor(siteNumber),
                               " does not exist: the Bouguer-Langley calibration writes it."));
  return false;
}

namespace {
// Two inputs compare equal only when both size and hash match, so the text stands for the content.
std::string BytesIdentity(QByteArrayView bytes) {
  return std::to_string(bytes.size()) + " " +
         QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
}
}  // namespace

std::string AotDataIdentity(const TQ5File& file) {
  // A file with no loaded image has no identity: the empty string.
  if (!file.Image || file.ImageLength <= 0) return {};
  return BytesIdentity(QByteArrayView(file.Image.get(), file.ImageLength));
}

std::string AotFileIdentity(const std::string& fileName) {
  std::string bytes;
  if (!ReadFileBytes(BytesToPath(fileName), bytes)) return {};
  return BytesIdentity(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

// Only the exact endings .q5 and .Q5 count, with at least one character before them. For example,
// site.q5 gives site.
bool AotBaseName(const std::string& dataFileName, std::string& base) {
  const std::string name = ExtractFileName(dataFileName);
  if (name.size() <= 3) return false;
  const std::string ext = name.substr(name.size() - 3);
  if (ext != ".q5" && ext != ".Q5") return false;
  base = name.substr(0, name.size() - 3);
  return true;
}

// The filter counts as vapour only when its definition's wavelength is within 926 to 946
// inclusive. A filter without a definition never counts.
bool IsWaterVapourFilter(const TFilter& filter) {
  return filter.FilterDef && filter.FilterDef->Wavelength >= 926 && filter.FilterDef->Wavelength <= 946;
}

// Takes a 0-based filter index, while Computed holds 1-based positions. Returns the place in
// Computed, or -1 when the filter is not computed.
int TMorvaneChannels::PlaceOf(size_t filterIndex) const {
  const auto at = std::find(Computed.begin(), Computed.end(), static_cast<int>(filterIndex) + 1);
  return at == Computed.end() ? -1 : static_cast<int>(at - Computed.begin());
}

// A table in the work folder overrides the installed one. Every position up to nwl except the
// vapour one is computed, and vapour uses the reference positions followed by the vapour position.
TMorvaneChannels MorvaneChannels(const TBgrData& data, int code, const std::string& workFolder) {
  TMorvaneChannels channels;
  std::string table = workFolder + "instruments.dat";
  if (!FileExists(BytesToPath(table))) table = PathToBytes(InstalledDataFile("morvane/instruments.dat"));
  try {
    const morvane::InstrumentDesc instrument = morvane::ReadInstrument(table, code);
    for (int position = 1; position <= instrument.nwl; ++position)
      if (position != instrument.vapour) channels.Computed.push_back(position);
    channels.Vapour = instrument.vapour >= 1;
    if (channels.Vapour) {
      channels.VapourFrom = instrument.references;
      channels.VapourFrom.push_back(instrument.vapour);
    }
    return channels;
  } catch (const morvane::Failure&) {
  }
  // Fallback when the instrument table cannot be read: each vapour-wavelength filter feeds vapour
  // and every other filter is computed.
  for (size_t i = 0; i < data.FilterList.size(); ++i) {
    if (IsWaterVapourFilter(*data.FilterList[i])) {
      channels.Vapour = true;
      channels.VapourFrom.push_back(static_cast<int>(i) + 1);
    } else {
      channels.Computed.push_back(static_cast<int>(i) + 1);
    }
  }
  return channels;
}

// Somewhere marks a filter with at least one zero calibration line; Everywhere marks one whose
// zero lines equal the calibration's line count. For example, a filter with zeros on 3 of 3 lines
// is marked Everywhere, on 1 of 3 only Somewhere. A file Morvane refuses leaves both all false.
TUncalibratedFilters UncalibratedFilters(const std::string& calibrationFile, size_t filterCount) {
  TUncalibratedFilters filters;
  filters.Somewhere.assign(filterCount, false);
  filters.Everywhere.assign(filterCount, false);
  // Read as Morvane reads it.
  morvane::Calibration calibration;
  try {
    calibration.Load(calibrationFile, static_cast<int>(filterCount));
  } catch (const morvane::Failure&) {
    return filters;
  }
  std::vector<size_t> zeroLines(filterCount, 0);
  for (const morvane::Calibration::Uncalibrated& zero : calibration.Zeros()) {
    const size_t i = static_cast<size_t>(zero.position - 1);
    filters.Somewhere[i] = true;
    ++zeroLines[i];
  }
  // Counting zero lines per filter, rather than using a flag, is what tells a filter zero on every
  // line from one zero on some.
  for (size_t i = 0; i < filterCount; ++i) filters.Everywhere[i] = zeroLines[i] == calibration.size();
  return filters;
}

bool IsPlaceholder(double value) { return value == morvane::kMarker; }

// The 10-filter check comes first, so a 10-filter set gives 2 even with polarised filters.
// Otherwise any polarised filter gives 3, and anything else gives 1.
int AotInstrumentCode(const TBgrData& data) {
  if (data.FilterList.size() == 10) return 2;
  for (const auto& f : data.FilterList)
    if (f->FilterDef && f->FilterDef->Polarised) return 3;
  return 1;
}

namespace {
// Morvane refuses a site outside these (its own limits): latitude within +-90, longitude within +-180
// (a longitude past 180 is the same meridian counted the other way), altitude -500 to 9000 m.
double LongitudeWithin180(double lon) {
  if (!std::isfinite(lon)) return 0;
  // fmod keeps the sign, so 190 becomes -170 and -200 becomes 160. 540 leaves 180 unchanged.
  lon = std::fmod(lon, 360.0);
  if (lon > 180) lon -= 360;
  if (lon < -180) lon += 360;
  return lon;
}
double Within(double v, double lo, double hi) { return std::isfinite(v) ? std::clamp(v, lo, hi) : 0.0; }
}  // namespace

// The order of these lines is the order Morvane reads them in. A given ozone value is written as
// is. With no value and no daily file, 300 is written. With no value but a daily file, -1 is
// written followed by that file's path.
std::vector<std::string> AotParameterLines(const TAotParameters& p) {
  std::vector<std::string> lines;
  lines.push_back(std::to_string(p.InstrumentCode));
  lines.push_back(p.CalibrationFile);
  lines.push_back(p.OutputFile);
  lines.push_back("1");
  lines.push_back(RealTextDot(Within(p.Lat, -90, 90)));
  lines.push_back(RealTextDot(LongitudeWithin180(p.Lon)));
  lines.push_back(RealTextDot(Within(p.Alt, -500, 9000)));
  lines.push_back("-2");
  if (p.Ozone || p.DailyOzoneFile.empty()) {
    lines.push_back(std::to_string(p.Ozone.value_or(300)));
  } else {
    lines.push_back("-1");
    lines.push_back(p.DailyOzoneFile);
  }
  lines.push_back("1");
  lines.push_back(std::to_string(kAngstromPositions.size()));
  std::string positions;
  // Joined with single spaces, giving "2 3 4 5" after the count 4.
  for (int position : kAngstromPositions) positions += (positions.empty() ? "" : " ") + std::to_string(position);
  lines.push_back(positions);
  // A pressure that was not given is written as -1.
  lines.push_back(p.Pressure ? std::to_string(*p.Pressure) : std::string("-1"));
  lines.push_back(p.DataFile);
  return lines;
}

TMorvaneRun RunMorvane(const std::string& program, const QStringList& arguments, const std::string& folder,
                       QWidget* parent) {
  TMorvaneRun run;
  QProcess process;
  process.setProgram(QString::fromStdString(program));
  process.setArguments(arguments);
  process.setWorkingDirectory(QString::fromStdString(folder));
  // Standard input comes from the null device, so a read by Morvane can never wait on the user.
  process.setStandardInputFile(QProcess::nullDevice());

  // The window computes before it is first shown: a hidden owner would keep the progress hidden too.
  QWidget* owner = parent && parent->isVisible() ? parent : nullptr;
  // A range of 0 to 0 gives a busy indicator. Turning off auto close and auto reset leaves the
  // explicit hide as the only way the dialog goes away.
  QProgressDialog progress("Computing the optical thickness with Morvane...", "Cancel", 0, 0, owner);
  progress.setObjectName("MorvaneProgress");
  progress.setWindowTitle("AOT");
  progress.setWindowModality(owner ? Qt::WindowModal : Qt::ApplicationModal);
  progress.setMinimumDuration(0);
  progress.setAutoClose(false);
  progress.setAutoReset(false);

  QEventLoop loop;
  bool failedToStart = false;
  // A normal end or a crash both emit finished. Of the errors, only a failed start also ends the
  // wait.
  QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
  QObject::connect(&process, &QProcess::errorOccurred, &loop, [&](QProcess::ProcessError e) {
    if (e == QProcess::FailedToStart) {
      failedToStart = true;
      loop.quit();
    }
  });
  // Cancelling does not end the loop itself: the kill makes the process finish, which quits the
  // loop.
  QObject::connect(&progress, &QProgressDialog::canceled, &loop, [&] {
    run.Cancelled = true;
    process.kill();
  });
  // Morvane says nothing while it works: the time it has taken is the progress shown.
  QElapsedTimer elapsed;
  elapsed.start();
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, &progress, [&] {
    progress.setLabelText(QString("Computing the optical thickness with Morvane... %1 s").arg(elapsed.elapsed() / 1000));
  });
  tick.start(500);
  process.start();
  progress.show();
  // The loop is skipped only when the start has already failed and nothing runs, since it would
  // then wait forever.
  if (process.state() != QProcess::NotRunning || !failedToStart) loop.exec();
  progress.hide();
  if (failedToStart) {
    run.Message = "CreateProcess failed .\n" + process.errorString().toStdString();
    return run;
  }
  // Blocks until the process is fully gone in case the loop ended while it still ran, so the exit
  // status and stderr read below are final.
  if (process.state() != QProcess::NotRunning) process.waitForFinished(-1);
  const std::string err = process.readAllStandardError().trimmed().toStdString();
  // Checked before the crash status, because the kill on cancel makes Qt report a crash exit.
  if (run.Cancelled) {
    run.Message = "Morvane was cancelled.";
    return run;
  }
  if (process.exitStatus() == QProcess::CrashExit) {
    run.Message = "Morvane stopped abnormally." + (err.empty() ? std::string() : "\n" + err);
    return run;
  }
  run.ExitCode = process.exitCode();
  run.Ok = run.ExitCode == 0;
  // Stderr becomes the error message on failure and the notes on success. Only with no stderr at
  // all is the status number said.
  if (!run.Ok)
    run.Message = err.empty() ? "Morvane ended with status " + std::to_string(run.ExitCode) + "." : err;
  else
    run.Notes = err;
  return run;
}

// Keeps only the lines that contain the placeholder text and one of the two words, joined by
// newlines. A line like "3 registros 1.000000E-05" is kept; other lines are dropped.
std::string UnfittedNotes(const std::string& notes) {
  // Morvane counts them, records ("registros") or values ("valores"), written as its placeholder.
  const std::string placeholder = "1.000000E-05";
  std::string said, line;
  std::istringstream lines(notes);
  while (std::getline(lines, line))
    if (line.find(placeholder) != std::string::npos &&
        (line.find("registros") != std::string::npos || line.find("valores") != std::string::npos))
      said += (said.empty() ? "" : "\n") + line;
  return said;
}

// Deletes leftover temporary files beside the target named "." + name + "." plus six characters,
// such as .out.dat.a1B2c3 for out.dat. Only regular files of exactly that length are removed. When
// the folder cannot be listed, nothing is removed.
void RemoveUnfinishedFile(const std::string& file) {
  const std::filesystem::path target = BytesToPath(file);
  const std::string prefix = "." + PathToBytes(target.filename()) + ".";
  constexpr size_t kUniqueChars = 6;  // what mkstemp puts in place of "XXXXXX"
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(target.parent_path(), ec)) {
    const std::string name = PathToBytes(entry.path().filename());
    if (name.size() == prefix.size() + kUniqueChars && name.compare(0, prefix.size(), prefix) == 0 &&
        entry.is_regular_file(ec))
      DeleteFileIfExists(entry.path());
  }
}

// Trims spaces on the left and spaces and carriage returns on the right. The rest must parse
// completely, so " 1.5E+00\r" gives 1.5, while a blank field or one with trailing text gives
// nothing.
std::optional<double> ParseENumber(const std::string& field) {
  size_t b = 0, e = field.size();
  while (b < e && field[b] == ' ') ++b;
  while (e > b && (field[e - 1] == ' ' || field[e - 1] == '\r')) --e;
  if (b == e) return std::nullopt;
  double v = 0;
  const char* first = field.data() + b;
  const char* last = field.data() + e;
  const auto res = std::from_chars(first, last, v, std::chars_format::general);
  if (res.ec != std::errc() || res.ptr != last || !std::isfinite(v)) return std::nullopt;
  // Only plain reals: from_chars also takes "inf" and "nan" spellings, which the finite check drops.
  return v;
}

std::optional<double> ValueColumn(const std::string& record, int column) {
  if (column < 1) return std::nullopt;
  // Fields are 15 characters wide after a 64-character lead. Column 3, for example, starts at
  // 0-based 94 and ends at 108.
  const size_t start = 64 + 15 * static_cast<size_t>(column - 1);  // 0-based start of the field
  if (start + 15 > record.size()) return std::nullopt;  // a field cut by the end of the line
  return ParseENumber(record.substr(start, 15));
}

TResultLayout LayoutOf(const std::string& record, const TMorvaneChannels& channels) {
  TResultLayout layout;
  const int n = static_cast<int>(channels.Computed.size());
  layout.Computed = n;
  size_t end = record.size();
  while (end > 0 && (record[end - 1] == ' ' || record[end - 1] == '\r')) --end;
  // A partial last field counts as a whole column. With 65 significant characters, (1 + 14) / 15
  // gives 1.
  const int columns = end > 64 ? static_cast<int>((end - 64 + 14) / 15) : 0;
  // With n computed channels, for example n = 8: 26 columns means vapour, 24 means no vapour, and
  // 12 means only the first pass.
  if (columns == 2 * n + 10) {
    layout.Vapour = true;
  } else if (columns == 2 * n + 8) {
    layout.Vapour = false;
  } else if (columns == n + 4) {
    layout.SecondPass = false;
  } else {
    layout.Vapour = channels.Vapour;  // a line cut short: the layout Morvane writes for the instrument
  }
  return layout;
}

// Gives nothing when alpha is missing or a placeholder, or when any Angstrom position's thickness
// is a placeholder. A thickness that is missing or not computed does not reject alpha.
std::optional<double> AngstromAlpha(const std::string& record, const TResultLayout& layout,
                                    const TMorvaneChannels& channels) {
  const std::optional<double> alpha = ValueColumn(record, layout.AlphaColumn());
  if (!alpha || IsPlaceholder(*alpha)) return std::nullopt;
  for (int position : kAngstromPositions) {
    const int place = channels.PlaceOf(static_cast<size_t>(position - 1));
    const std::optional<double> aot = place < 0 ? std::nullopt : ValueColumn(record, layout.AotColumn(place));
    if (aot && IsPlaceholder(*aot)) return std::nullopt;
  }
  return alpha;
}

namespace {
// from and to are 1-based and inclusive, and the record must reach to. Leading spaces are skipped,
// but anything after the digits fails, so "   7" gives 7 and " 7 x" fails.
bool IntField(const std::string& record, size_t from, size_t to, int& value) {
  if (record.size() < to) return false;
  std::string s = record.substr(from - 1, to - from + 1);
  size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return false;
  s = s.substr(b);
  const auto res = std::from_chars(s.data(), s.data() + s.size(), value);
  return res.ec == std::errc() && res.ptr == s.data() + s.size();
}
}  // namespace

// Year takes columns 1 to 5, month 6 to 9, day 10 to 13, hour 14 to 17 and minute 18 to 21.
// Seconds take 22 to 28 and the julian number 29 to 41.
bool RecordTime(const std::string& record, double& dateTime, double& julian) {
  int year, month, day, hour, minute;
  if (!IntField(record, 1, 5, year) || !IntField(record, 6, 9, month) || !IntField(record, 10, 13, day) ||
      !IntField(record, 14, 17, hour) || !IntField(record, 18, 21, minute) || record.size() < 41)
    return false;
  const std::optional<double> seconds = ParseENumber(record.substr(21, 7));
  const std::optional<double> n = ParseENumber(record.substr(28, 13));
  // Seconds are accepted from 0 up to but not including 61. They are truncated and capped at 59,
  // so 60.5 becomes 59. Milliseconds are always 0.
  if (!seconds || !n || *seconds < 0 || *seconds >= 61) return false;
  julian = *n;
  return TryEncodeDateTime(year, month, day, hour, minute, std::min(59, static_cast<int>(*seconds)), 0, dateTime);
}
