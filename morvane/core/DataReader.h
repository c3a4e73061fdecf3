#pragma once
// A data file's records read, parsed and placed under the sun ahead of their computation: one thread
// reads the lines a batch at a time, a few others parse each batch and do the record's own work that
// needs no other record, and the records come out in file order.

#include "morvane/core/Physics.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace morvane {

struct DataRecord {
  enum class Kind { Measured, Malformed, BelowHorizon } kind = Kind::Malformed;
  long year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // A record may give the instrument's temperature as none: a slash in its place (the values before it
  // end the line) or a null value.
  bool temperatureGiven = false;
  double temperature = 0;
  DayCount time{};
  SunPosition sun{};
  AirMasses mass{};               // of a record in daylight
  double gas[10] = {};            // set by the caller's work on a record in daylight
  const double *counts = nullptr; // the readings in file order
};

class DataFileReader {
public:
  // Lines of `counts` readings after the six date fields, then the temperature; the site places the
  // sun. dayWork, run on a worker thread for each record in daylight, must only read shared state.
  DataFileReader(const std::string &path, int counts, double latitude, double longitude,
                 std::function<void(DataRecord &)> dayWork);
  ~DataFileReader();
  DataFileReader(const DataFileReader &) = delete;
  DataFileReader &operator=(const DataFileReader &) = delete;
  // The next record of the file (blank lines are none), valid until the next call; null at its end.
  const DataRecord *Next();

private:
  struct Batch {
    std::string text;              // the lines, each ending in '\n'
    std::vector<size_t> lineStart; // and one past the last
    std::vector<DataRecord> records;
    std::vector<double> counts;
    bool last = false, parsed = false;
  };
  void Read(const std::string &path);
  void Parse();
  void ParseBatch(Batch &batch) const;

  const int counts_;
  const double latitude_, longitude_;
  const std::function<void(DataRecord &)> dayWork_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::unique_ptr<Batch>> free_;
  std::deque<Batch *> toParse_;
  std::deque<std::unique_ptr<Batch>> inOrder_; // read, in file order; each handed out once parsed
  bool stop_ = false, readAll_ = false;
  std::unique_ptr<Batch> current_;
  size_t next_ = 0;
  std::vector<std::thread> threads_; // last: they start once the rest is set
};

} // namespace morvane
