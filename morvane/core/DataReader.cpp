/*
 * Reads a data file in batches of up to kBatchLines lines on one thread, parses each batch on
 * worker threads and hands the records to Next in file order. A fixed pool of batches cycles from
 * free_ to Read, then into both toParse_ and inOrder_, then to a parser that sets parsed, then to
 * Next, and back to free_ on the following call. One mutex and one condition variable guard every
 * queue and flag, and each change wakes all waiters. When no batch is free the reader waits, which
 * bounds memory.
 */
#include "morvane/core/DataReader.h"

#include "morvane/core/FortranIO.h"

#include <algorithm>
#include <cmath>
#include <fstream>

namespace morvane {

namespace {
constexpr size_t kBatchLines = 1024;

// Parses one data line into rec (its readings into counts); false for a blank line.
bool ParseDataLine(std::string_view line, ListRecord &items, int nCounts, double *counts, DataRecord &rec) {
  SplitListRecord(line, items);
  if (items.items.empty() && !items.slash)
    return false;
  long date[6] = {};
  // With nCounts 3, readings is 9. A line needs a tenth item, the temperature, which may be null.
  // Otherwise it needs exactly 9 items ended by a slash. Nine items without a slash are malformed.
  const size_t readings = static_cast<size_t>(6 + nCounts);
  // nulls[readings] is read only when that item exists.
  rec.temperatureGiven = items.items.size() > readings && !items.nulls[readings];
  rec.temperature = 0;
  bool ok = items.items.size() > readings || (items.slash && items.items.size() == readings);
  for (size_t k = 0; ok && k < readings; ++k)
    ok = !items.nulls[k];
  for (size_t k = 0; ok && k < 6; ++k)
    ok = ParseFortranInt(items.items[k], date[k]);
  for (size_t k = 0; ok && k < static_cast<size_t>(nCounts); ++k)
    ok = ParseFortranReal(items.items[6 + k], counts[k]);
  // A temperature not measured, given as "NaN" or left null, corrects nothing.
  ok = ok && (!rec.temperatureGiven || ParseFortranRealOrNaN(items.items[readings], rec.temperature));
  if (rec.temperatureGiven && std::isnan(rec.temperature)) {
    rec.temperatureGiven = false;
    rec.temperature = 0;
  }
  rec.day = date[0];
  rec.month = date[1];
  rec.year = date[2];
  rec.hour = date[3];
  rec.minute = date[4];
  rec.second = date[5];
  // Hour 24 and second 60 are accepted.
  ok = ok && rec.month >= 1 && rec.month <= 12 && rec.day >= 1 && rec.day <= 31 && rec.hour >= 0 && rec.hour <= 24 &&
       rec.minute >= 0 && rec.minute <= 59 && rec.second >= 0 && rec.second <= 60;
  rec.kind = ok ? DataRecord::Kind::Measured : DataRecord::Kind::Malformed;
  // Malformed lines still count as records, so Next hands them out; only blank lines return false.
  return true;
}
} // namespace

DataFileReader::DataFileReader(const std::string &path, int counts, double latitude, double longitude,
                               std::function<void(DataRecord &)> dayWork)
    : counts_(counts), latitude_(latitude), longitude_(longitude), dayWork_(std::move(dayWork)) {
  // hardware_concurrency clamped to 2..4 gives 1 to 3 workers; a reported 0 clamps to 2, giving
  // one worker. Three workers get 8 batches.
  const size_t workers = std::clamp<size_t>(std::thread::hardware_concurrency(), 2, 4) - 1;
  for (size_t b = 0; b < 2 * workers + 2; ++b)
    free_.push_back(std::make_unique<Batch>());
  threads_.emplace_back([this, path] { Read(path); });
  for (size_t w = 0; w < workers; ++w)
    threads_.emplace_back([this] { Parse(); });
}

DataFileReader::~DataFileReader() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  for (std::thread &t : threads_)
    t.join();
}

void DataFileReader::Read(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  for (bool end = false; !end;) {
    std::unique_ptr<Batch> batch;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stop_ || !free_.empty(); });
      if (stop_)
        return;
      batch = std::move(free_.front());
      free_.pop_front();
    }
    batch->text.clear();
    batch->lineStart.clear();
    while (batch->lineStart.size() < kBatchLines) {
      if (!std::getline(in, line)) {
        end = true;
        break;
      }
      // Strips the carriage return of CRLF line ends.
      if (!line.empty() && line.back() == '\r')
        line.pop_back();
      batch->lineStart.push_back(batch->text.size());
      batch->text += line;
      batch->text += '\n';
    }
    // The closing offset lets ParseBatch size the last line as well.
    batch->lineStart.push_back(batch->text.size());
    // A batch shorter than kBatchLines marks the end. A file of exactly 1024 lines yields one
    // more, empty batch flagged last.
    batch->last = end;
    batch->parsed = false;
    {
      std::lock_guard lock(mutex_);
      toParse_.push_back(batch.get());
      inOrder_.push_back(std::move(batch));
      readAll_ = end;
    }
    changed_.notify_all();
  }
}

void DataFileReader::Parse() {
  for (;;) {
    Batch *batch = nullptr;
    {
      std::unique_lock lock(mutex_);
      // Workers exit once the reader is done and no batch waits.
      changed_.wait(lock, [&] { return stop_ || !toParse_.empty() || readAll_; });
      if (stop_ || toParse_.empty())
        return;
      batch = toParse_.front();
      toParse_.pop_front();
    }
    ParseBatch(*batch);
    {
      std::lock_guard lock(mutex_);
      batch->parsed = true;
    }
    changed_.notify_all();
  }
}

void DataFileReader::ParseBatch(Batch &batch) const {
  const size_t lines = batch.lineStart.size() - 1, perRecord = static_cast<size_t>(counts_);
  batch.records.resize(lines);
  // Counts are sized once here, so the pointers taken below stay valid; the resize at the end only
  // shrinks records.
  batch.counts.resize(lines * perRecord);
  ListRecord items;
  size_t n = 0;
  for (size_t l = 0; l < lines; ++l) {
    const std::string_view line(batch.text.data() + batch.lineStart[l], batch.lineStart[l + 1] - batch.lineStart[l] - 1);
    // Records are indexed by n, not l: a blank line leaves its slot to the next line.
    DataRecord &rec = batch.records[n];
    rec.counts = batch.counts.data() + n * perRecord;
    if (!ParseDataLine(line, items, counts_, batch.counts.data() + n * perRecord, rec))
      continue;
    ++n;
    if (rec.kind != DataRecord::Kind::Measured)
      continue;
    rec.time = DayNumber(static_cast<int>(rec.year), static_cast<int>(rec.month), static_cast<int>(rec.day),
                         static_cast<int>(rec.hour), static_cast<int>(rec.minute), static_cast<double>(rec.second));
    rec.sun = SunPsa(rec.time.hours, latitude_, longitude_, rec.time.n - 0.5);
    // The negated test also sends a NaN elevation below the horizon.
    if (!(rec.sun.elevation > 0)) {
      rec.kind = DataRecord::Kind::BelowHorizon;
      continue;
    }
    rec.mass = ComputeAirMasses(rec.sun.elevation);
    if (dayWork_)
      dayWork_(rec);
  }
  batch.records.resize(n);
}

const DataRecord *DataFileReader::Next() {
  // Loops past batches with no records, such as all-blank ones.
  while (!current_ || next_ == current_->records.size()) {
    if (current_ && current_->last)
      return nullptr;
    std::unique_lock lock(mutex_);
    // The previous batch is recycled only now, so the last returned record stays valid until this
    // call.
    if (current_)
      free_.push_back(std::move(current_));
    changed_.notify_all();
    // Waits for the oldest batch even when later ones are already parsed, which keeps file order.
    changed_.wait(lock, [&] { return !inOrder_.empty() && inOrder_.front()->parsed; });
    current_ = std::move(inOrder_.front());
    inOrder_.pop_front();
    next_ = 0;
  }
  return &current_->records[next_++];
}

} // namespace morvane
