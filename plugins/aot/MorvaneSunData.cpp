/*
 * Rewrites the ASCII export of the sun triplets so that instrument codes reach Morvane as missing
 * data. WithoutInstrumentCodes takes each valid sun-triplet event of the data file, decodes its
 * items from the record's hex, and notes which filters and temperatures hold a special code. It
 * then rebuilds the record as separator-joined text: 0 for every reading of a coded filter, "NaN"
 * for a coded temperature, otherwise the value's own text. The lines replace the export only when
 * some code was found.
 */
#include "plugins/aot/MorvaneSunData.h"

#include <set>
#include <tuple>
#include <vector>

#include "common/AsciiExport.h"
#include "common/Q5File.h"
#include "common/ScnElement.h"
#include "common/ScnType.h"
#include "common/Utils.h"

namespace {

// The readings of one filter in a record share their item's filter (a position, or the value that gives
// it) and group.
using TFilterKey = std::tuple<int32_t, std::string, std::string>;
// Every reading of one filter shares this key, so one coded reading marks all three.
TFilterKey KeyOf(const TScnTypeItem& item) { return {item.FilterPosition, item.FilterSibling, item.FilterGroup}; }

bool IsFilterReading(const TScnTypeItem& item) {
  return item.ValueDesc && item.ValueDesc->ValueClass == VCLASS_MESFILTER;
}

bool IsInstrumentTemperature(const TScnTypeItem& item) { return item.ValueKind == VAL_TEMP || item.ValueKind == VAL_TEMP2; }

// How Morvane reads a temperature not measured.
const char kNoTemperature[] = "NaN";

// The ASCII export's file of a type: the sun triplets' extension.
bool IsSunTriplets(const TScnType* type) { return type && type->Extension == "NSU"; }

}  // namespace

bool WithoutInstrumentCodes(const TQ5File& file, const std::string& nsuFile, TMorvaneSunData& found,
                            std::string& error) {
  found = {};
  // With no list loaded, the fields are joined by a space.
  const std::string& separator = gListScn ? gListScn->SepList : std::string(" ");
  std::vector<std::string> lines;
  std::string hex;
  std::vector<TScnValue> values;
  std::set<TFilterKey> coded;
  for (int i = 0; i < file.Events.Count(); ++i) {
    const TScnType* type = file.Events.ScnType(i);
    if (!IsSunTriplets(type) || !file.Events.Valid(i)) continue;
    file.Events.RecordHex(i, hex);
    // The values are kept through the first pass because the second needs the complete set of
    // coded filters.
    values.resize(static_cast<size_t>(type->Count()));
    coded.clear();
    bool codedTemperature = false;
    for (int k = 0; k < type->Count(); ++k) {
      TScnValue& value = values[static_cast<size_t>(k)];
      const TScnTypeItem& item = *(*type)[k];
      DecodeScnValue(&item, hex, value);
      if (value.SpecialCode == SPECIAL_NONE) continue;
      if (IsFilterReading(item)) {
        coded.insert(KeyOf(item));
        ++found.CodedReadings;
      } else if (IsInstrumentTemperature(item)) {
        codedTemperature = true;
        ++found.CodedTemperatures;
      }
    }
    // A record is counted once, however many codes it holds.
    if (!coded.empty() || codedTemperature) ++found.Records;
    std::string line;
    for (int k = 0; k < type->Count(); ++k) {
      if (k > 0) line += separator;
      const TScnTypeItem& item = *(*type)[k];
      const TScnValue& value = values[static_cast<size_t>(k)];
      if (IsFilterReading(item) && coded.count(KeyOf(item)))
        line += "0";
      else if (IsInstrumentTemperature(item) && value.SpecialCode != SPECIAL_NONE)
        line += kNoTemperature;
      else
        AppendScnValueText(&item, value, line);
    }
    lines.push_back(std::move(line));
  }
  // With no code anywhere, the export is left untouched and this counts as success.
  if (found.Codes() == 0) return true;
  return WriteAsciiLines(nsuFile, lines, &error);
}
