/*
 * Keeps a set of calibrations, each a date with a calibration temperature, a flag for using it and
 * one coefficient record per filter, and moves them to and from an ini section whose keys are
 * "day-filter", "day-TEMP" and "day-USETEMP". TCalibrationKey::Parse tells what each key name is
 * for. Load, Save and EraseKeys all go through it, so differently spelled keys for one slot are
 * treated as one. TCalibrationStore reads from the user data folder, or from the plugin folder's
 * file when the user has none, and writes to the user folder. RadianceOf turns a count into
 * radiance with one filter's coefficients, and TemperatureOf turns a radiance back into a
 * temperature, each refusing any step that is not finite.
 */
#include "plugins/radiometre/RadCalibration.h"

#include "common/DataPaths.h"
#include "common/DecimalSep.h"
#include "common/IniFile.h"
#include "common/analysis/Q5xReader.h"

#include <cmath>
#include <limits>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

namespace radio {

// Indexes 0 to 4 give a, b, n, d and S, and every other index gives Amp; this order is also that
// of the grid's coefficient columns and of the fields of a stored value.
double& TCoef::Value(int index)
{
    switch (index) {
    case 0: return a;
    case 1: return b;
    case 2: return n;
    case 3: return d;
    case 4: return S;
    default: return Amp;
    }
}

// The whole part of Date: 5.75 gives day 5.
int TCalibr::DayNumber() const { return static_cast<int>(std::floor(Date)); }

// The first record for the filter, or null when there is none.
TCoef* TCalibr::FindCoef(int filter) const
{
    for (TCoef* c : *this)
        if (c->Filter == filter) return c;
    return nullptr;
}

// No check for an existing record of the same filter: callers look one up first or, as Load does,
// track what was read.
TCoef* TCalibr::AddCoef(int filter)
{
    auto* coef = new TCoef;
    coef->Owner = this;
    coef->Filter = filter;
    Add(coef);
    return coef;
}

// Copies the values, not the records: the old records are cleared and each of other's is rebuilt
// with AddCoef, so the copy owns its own.
void TCalibr::Assign(const TCalibr& other)
{
    Date = other.Date;
    Tcal = other.Tcal;
    UseTemp = other.UseTemp;
    Clear();
    for (const TCoef* coef : other) {
        TCoef* copy = AddCoef(coef->Filter);
        for (int i = 0; i < kCoefCount; ++i) copy->Value(i) = coef->Value(i);
    }
}

TCalibrationKey TCalibrationKey::Parse(const std::string& name)
{
    TCalibrationKey key;
    const size_t dash = name.find('-');
    // A name without '-' comes back as constructed, with none of the statuses set below.
    if (dash == std::string::npos) return key;
    if (!Q5xInteger(name.substr(0, dash), key.Day)) {
        key.Status = BadDay;
        return key;
    }
    // The suffix is compared without case, so "39083-usetemp" is the UseTemp key; any other suffix
    // must be a whole integer filter number.
    const std::string suffix = UpperCase(name.substr(dash + 1, 10));
    if (suffix == "TEMP") key.Kind = Temp;
    else if (suffix == "USETEMP") key.Kind = UseTemp;
    else if (!Q5xInteger(name.substr(dash + 1), key.Filter)) {
        key.Status = BadFilter;
        return key;
    }
    key.Status = Ok;
    return key;
}

// "39083-1" and "39083-01" share a slot; two TEMP keys of one day do too, whatever their filter
// fields hold.
bool TCalibrationKey::SameSlot(const TCalibrationKey& other) const
{
    return Status == Ok && other.Status == Ok && Day == other.Day && Kind == other.Kind &&
           (Kind != Coef || Filter == other.Filter);
}

// Matches the exact Date and appends a new calibration when none matches, so a call never returns
// null.
TCalibr* TCalibrations::GetCalibration(double date)
{
    for (TCalibr* c : *this)
        if (c->Date == date) return c;
    auto* c = new TCalibr(date);
    Add(c);
    return c;
}

// The latest calibration dated on or before date, skipping dates of 0 or less; with 100, 200 and
// 300, date 250 gives 200, and equal dates keep the first found.
TCalibr* TCalibrations::GetCalibrationInForce(double date) const
{
    TCalibr* best = nullptr;
    for (TCalibr* c : *this)
        if (c->Date > 0 && c->Date <= date && (!best || c->Date > best->Date)) best = c;
    return best;
}

// A calibration not in the set is left alone.
void TCalibrations::Remove(TCalibr* calibration)
{
    const int i = IndexOf(calibration);
    if (i >= 0) Delete(i);
}

bool ReadCalibrationReal(const std::string& text, double& value)
{
    // NaN as the fallback marks text that is not a number; value is only written on success.
    const double v = Q5xNumber(text, std::numeric_limits<double>::quiet_NaN());
    if (std::isnan(v)) return false;
    value = v;
    return true;
}

// Keeps a leading '-', digits, one decimal point (the first other non-sign character, written as
// separator) and an exponent that has digits. With separator ',', "12a5" gives "12,5", and "3e"
// gives "3" since the exponent has no digits.
std::string CleanNumberText(const std::string& text, char separator)
{
    std::string out;
    size_t i = 0;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        if (text[i] == '-') out += '-';
        ++i;
    }
    bool digits = false, point = false;
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (isDigit(c)) {
            out += c;
            digits = true;
        } else if ((c == 'E' || c == 'e') && digits) {
            size_t j = i + 1;
            std::string exponent = "E";
            if (j < text.size() && (text[j] == '-' || text[j] == '+')) exponent += text[j++];
            const size_t start = j;
            while (j < text.size() && isDigit(text[j])) exponent += text[j++];
            if (j > start) out += exponent;
            break;
        } else if (!point && c != '-' && c != '+') {
            out += separator;
            point = true;
        } else {
            break;
        }
    }
    return out;
}

std::string CoefText(double value)
{
    // The separator in use is replaced by '.', so stored values do not depend on it.
    std::string text = ShortestRealText(value);
    ReplaceChar(text, DecimalSeparator(), '.');
    return text;
}

namespace {

// The fields of a value between ';', empty ones included ("1;2;3;4;5;" has six, the last empty).
std::vector<std::string> CoefFields(const std::string& value)
{
    std::vector<std::string> fields;
    size_t from = 0;
    for (size_t semicolon; (semicolon = value.find(';', from)) != std::string::npos; from = semicolon + 1)
        fields.push_back(value.substr(from, semicolon - from));
    fields.push_back(value.substr(from));
    return fields;
}

// The section's key names, each with what it names.
std::vector<std::pair<std::string, TCalibrationKey>> SectionKeys(TCustomIniFile& ini, const std::string& section)
{
    std::vector<std::pair<std::string, TCalibrationKey>> keys;
    for (std::string& name : ini.ReadSection(section)) {
        const TCalibrationKey key = TCalibrationKey::Parse(name);
        keys.emplace_back(std::move(name), key);
    }
    return keys;
}

}  // namespace

void TCalibrations::Load(TCustomIniFile& ini, const std::string& section, std::vector<std::string>& warnings)
{
    // The set is cleared, but warnings are only appended to.
    Clear();
    auto warn = [&](const std::string& key, const std::string& why) {
        warnings.push_back("Calibration key \"" + key + "\" of [" + section + "]: " + why);
    };
    // The calibration of each day and the coefficient records already read, by day and filter.
    std::unordered_map<int32_t, TCalibr*> byDay;
    std::unordered_set<int64_t> coefsRead;
    // Each return inside this lambda skips only the current key.
    ini.ForEachValue(section, [&](std::string_view name, std::string_view text) {
        const std::string key(name), value(text);
        const TCalibrationKey parsed = TCalibrationKey::Parse(key);
        if (parsed.Status == TCalibrationKey::Ignored) return;
        if (parsed.Status == TCalibrationKey::BadDay) {
            warn(key, "the day number is not an integer; key ignored");
            return;
        }
        if (parsed.Status == TCalibrationKey::BadFilter) {
            warn(key, "the filter number is not an integer; key ignored");
            return;
        }
        // A day's calibration is created at its first key, so the set follows the order days first
        // appear in the section.
        TCalibr*& calibration = byDay[parsed.Day];
        if (!calibration) {
            calibration = new TCalibr(parsed.Day);
            Add(calibration);
        }
        if (parsed.Kind == TCalibrationKey::Temp) {
            if (!ReadCalibrationReal(value, calibration->Tcal)) {
                // A bad temperature becomes 29, with a warning.
                calibration->Tcal = 29;
                warn(key, "\"" + value + "\" is not a number; 29 taken");
            }
        } else if (parsed.Kind == TCalibrationKey::UseTemp) {
            int32_t flag = 0;
            // Text that is not an integer, and 0, both give false.
            calibration->UseTemp = IniTextToInt(value, flag) && flag != 0;
        } else if (!coefsRead.insert((int64_t{parsed.Day} << 32) | static_cast<uint32_t>(parsed.Filter)).second) {
            // "39083-1" and "39083-01" name one filter: the first key holds, as the save writes one.
            warn(key, "a second key for filter " + std::to_string(parsed.Filter) + "; key ignored");
        } else {
            TCoef* coef = calibration->AddCoef(parsed.Filter);
            const std::vector<std::string> fields = CoefFields(value);
            // The record stays in the calibration even when its fields are not read.
            if (fields.size() <= 5) {
                // An empty value is a new calibration's (all 0), not a fault.
                if (!value.empty()) warn(key, "fewer than six coefficients; all taken as 0");
                return;
            }
            // An empty field (a value ending in ';') is 0.
            for (int i = 0; i < kCoefCount; ++i) {
                const std::string& field = fields[static_cast<size_t>(i)];
                if (!field.empty() && !ReadCalibrationReal(field, coef->Value(i))) {
                    coef->Value(i) = 0;
                    warn(key, "coefficient " + std::to_string(i + 1) + " is not a number; 0 taken");
                }
            }
        }
    });
}

void TCalibrations::Save(TCustomIniFile& ini, const std::string& section, const TCalibr& calibration)
{
    const int day = calibration.DayNumber();
    const std::string temp = std::to_string(day) + "-TEMP", useTemp = std::to_string(day) + "-USETEMP";
    std::vector<std::pair<std::string, TCalibrationKey>> written;
    for (const TCoef* coef : calibration) written.emplace_back(CoefKey(day, coef->Filter), TCalibrationKey{});
    written.emplace_back(temp, TCalibrationKey{});
    written.emplace_back(useTemp, TCalibrationKey{});
    // Each name written is parsed so that SameSlot can compare it with the names already in the
    // section.
    for (auto& [name, key] : written) key = TCalibrationKey::Parse(name);
    // Another spelling of a key written here would be read first, and its old value with it.
    for (const auto& [name, key] : SectionKeys(ini, section)) {
        if (key.Status != TCalibrationKey::Ok || key.Day != day) continue;
        for (const auto& [mine, slot] : written)
            if (key.SameSlot(slot) && !IniNameEquals(name, mine)) {
                ini.DeleteKey(section, name);
                break;
            }
    }
    for (const TCoef* coef : calibration) {
        std::string value;
        // The coefficients are joined with ';' in Value order, each with '.' as decimal point.
        for (int i = 0; i < kCoefCount; ++i) value += (i ? ";" : "") + CoefText(coef->Value(i));
        ini.WriteString(section, CoefKey(day, coef->Filter), value);
    }
    ini.WriteFloat(section, temp, calibration.Tcal);
    ini.WriteString(section, useTemp, calibration.UseTemp ? "1" : "0");
}

void TCalibrations::EraseKeys(TCustomIniFile& ini, const std::string& section, const TCalibr& calibration)
{
    const int day = calibration.DayNumber();
    // Every parsed key of the day goes: coefficients of any filter, both temperature keys and
    // other spellings of them; names Parse cannot read are kept.
    for (const auto& [name, key] : SectionKeys(ini, section))
        if (key.Status == TCalibrationKey::Ok && key.Day == day) ini.DeleteKey(section, name);
}

TCalibrationStore::TCalibrationStore(std::filesystem::path pluginFolder)
    : FFallback(std::move(pluginFolder) / kFileName)
{
}

std::filesystem::path TCalibrationStore::UserPath() const { return UserDataDir(false) / kFileName; }

std::filesystem::path TCalibrationStore::ReadPath() const
{
    std::error_code ec;
    const std::filesystem::path user = UserPath();
    // The user file is chosen when it exists, and also when neither file exists; an error from
    // exists counts as no file.
    if (std::filesystem::exists(user, ec) || !std::filesystem::exists(FFallback, ec)) return user;
    return FFallback;
}

std::filesystem::path TCalibrationStore::PrepareWrite() const
{
    std::error_code ec;
    const std::filesystem::path user = UserDataDir(true) / kFileName;
    // On the first write the fallback is copied into the user folder, so the saved file keeps what
    // was read from it; a failed copy is ignored and the user path is returned in any case.
    if (!std::filesystem::exists(user, ec) && std::filesystem::exists(FFallback, ec))
        std::filesystem::copy_file(FFallback, user, ec);
    return user;
}

namespace {
bool Finite(double v) { return std::isfinite(v); }
}  // namespace

// Radiance = a / (exp(b / K^n) - d) + (count - mirror) / gain, with K the head temperature in
// kelvin and gain S, scaled by exp((headTemp - Tcal) * Amp) when UseTemp is set. With a=1, b=0,
// d=0, n=1, S=2, count 10 and mirror 4, this gives 1 + 3 = 4; radiance is only written on success.
bool RadianceOf(const TCoef& coef, const TCalibr& calibration, double count, double mirror, double headTemp,
                double& radiance)
{
    double gain = coef.S;
    if (calibration.UseTemp) gain = coef.S * std::exp((headTemp - calibration.Tcal) * coef.Amp);
    if (!Finite(gain) || gain == 0) return false;
    const double kelvin = headTemp + 273.15;
    const double power = std::pow(kelvin, coef.n);
    if (!Finite(power) || power == 0) return false;
    const double exponent = coef.b / power;
    if (!Finite(exponent)) return false;
    const double denominator = std::exp(exponent) - coef.d;
    if (!Finite(denominator) || denominator == 0) return false;
    const double body = coef.a / denominator;
    const double offset = (count - mirror) / gain;
    const double value = body + offset;
    if (!Finite(body) || !Finite(offset) || !Finite(value)) return false;
    radiance = value;
    return true;
}

// Inverts the a / (exp(b / K^n) - d) term of RadianceOf, without the count offset: K = (b / ln(d +
// a / L))^(1/n). With a=1, d=0, b=300, n=1 and L = 1/e, the logarithm is 1 and K is 300, so
// celsius is 26.85.
bool TemperatureOf(const TCoef& coef, double radiance, double& celsius)
{
    if (!Finite(radiance) || radiance <= 0) return false;
    const double ratio = coef.a / radiance;
    if (!Finite(ratio)) return false;
    const double argument = coef.d + ratio;
    // The logarithm actually taken is ln(d + a / L): its argument and the quotient must be positive.
    if (!Finite(argument) || argument <= 0) return false;
    const double logarithm = std::log(argument);
    if (!Finite(logarithm) || logarithm == 0) return false;
    const double base = coef.b / logarithm;
    // n of 0 is refused since 1/n would not be finite; a base of 0 or less has no real root to
    // take.
    if (!Finite(base) || base <= 0 || coef.n == 0) return false;
    const double kelvin = std::pow(base, 1.0 / coef.n);
    if (!Finite(kelvin)) return false;
    celsius = kelvin - 273.15;
    return Finite(celsius);
}

}  // namespace radio
