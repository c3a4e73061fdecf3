/*
 * The instrument side of the download protocol: Receive gathers the station's bytes until a 'T',
 * Handle finds the command at the end of that text and answers through SendRecord and SendFrame,
 * which append frames, each ended by '\r', to output_ for TakeOutput to collect. A lone "Z" is
 * handled when another byte follows it, when Poll sees 50 ms of silence, or when LinkClosed runs.
 * Line noise, lost bytes, a damaged record, a stall and a cut follow Behaviour and one seeded
 * generator. Every command, answer and clock change goes to the report as one line.
 */
#include "tools/simulator/SimInstrument.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace zsim {

namespace {
// Bytes outside printable ASCII are shown in hex, so a carriage return becomes "<0d>".
std::string Printable(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "<%02x>", c);
      out += buf;
    }
  }
  return out;
}

bool AllDigits(const std::string& s) {
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

bool AllHex(const std::string& s) {
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

std::string Two(int v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", v);
  return buf;
}
}  // namespace

// timegm normalises out-of-range fields, so comparing them with the copy rejects impossible dates:
// "000000310290" asks for 31 February 1990, comes back as 3 March and is refused.
bool DigitsToTime(const std::string& digits, double& out) {
  if (digits.size() != 12 || !AllDigits(digits)) return false;
  auto field = [&](int i) { return (digits[2 * i] - '0') * 10 + (digits[2 * i + 1] - '0'); };
  std::tm tm{};
  tm.tm_hour = field(0);
  tm.tm_min = field(1);
  tm.tm_sec = field(2);
  tm.tm_mday = field(3);
  tm.tm_mon = field(4) - 1;
  const int yy = field(5);
  // A year of 89 gives 2089, and 90 gives 1990.
  tm.tm_year = (yy < 90 ? 2000 + yy : 1900 + yy) - 1900;
  const std::tm asked = tm;
  const time_t t = timegm(&tm);
  if (tm.tm_mday != asked.tm_mday || tm.tm_mon != asked.tm_mon || tm.tm_hour != asked.tm_hour ||
      tm.tm_min != asked.tm_min || tm.tm_sec != asked.tm_sec)
    return false;
  out = static_cast<double>(t);
  return true;
}

Instrument::Instrument(Image image, Behaviour behaviour, Report report)
    : image_(std::move(image)), behaviour_(std::move(behaviour)), report_(std::move(report)),
      rng_(behaviour_.seed) {
  // The parameter block is made exactly 256 bytes, with zeros added at the end when it is shorter.
  image_.param.resize(256, 0);
  LogClock("start");
}

bool Instrument::Chance(double p) {
  // A zero chance returns before drawing, so it uses up no random numbers and the later draws stay
  // as they were.
  if (p <= 0) return false;
  return std::uniform_real_distribution<double>(0, 1)(rng_) < p;
}

std::string Instrument::ClockDigits(double now) const {
  // The offset is added before flooring: now 100.7 with an offset of 0.5 reads as second 101.
  const time_t t = static_cast<time_t>(std::floor(now + behaviour_.clockOffset));
  std::tm tm{};
  gmtime_r(&t, &tm);
  return Two(tm.tm_hour) + Two(tm.tm_min) + Two(tm.tm_sec) + Two(tm.tm_mday) + Two(tm.tm_mon + 1) +
         Two(tm.tm_year % 100);
}

void Instrument::LogClock(const std::string& why) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "CLOCK %s offset %.3f", why.c_str(), behaviour_.clockOffset);
  Log(buf);
}

void Instrument::Announce() {
  SendFrame(ReplyFrame("S" + behaviour_.paramPrefix + ToHex(image_.param)), "param", false);
}

void Instrument::LinkClosed(double now) {
  // A "Z" still waiting for its silence counts as the lone closing "Z" when the link goes.
  if (input_ == "Z") {
    input_.clear();
    Handle("Z", now);
  }
}

void Instrument::ResetSession() {
  input_.clear();
  position_ = 0;
  started_ = false;
  commands_ = 0;
  hasTarget_ = false;
}

void Instrument::Reopened() {
  if (!behaviour_.repeatOnReopen || image_.records.empty()) return;
  Log("REPEAT newest record on the reopened link");
  SendRecord(0, false);
}

std::string Instrument::TakeOutput() {
  std::string out;
  out.swap(output_);
  return out;
}

void Instrument::SendFrame(std::string frame, const std::string& what, bool damageable, bool damaged) {
  std::string note;
  if (damageable && (damaged || Chance(behaviour_.noise))) {
    // A damaged hex digit (the check no longer matches) and a little garbage before the frame.
    const size_t etb = frame.find('\x17');
    // The flipped digit is drawn from index 2 up to the byte just before the 0x17 byte; then one
    // to three garbage bytes go in front.
    if (etb > 2) {
      const size_t at = 2 + std::uniform_int_distribution<size_t>(0, etb - 3)(rng_);
      frame[at] = frame[at] == '0' ? '1' : '0';
    }
    static const char garbage[] = "#~?!*@";
    const int n = std::uniform_int_distribution<int>(1, 3)(rng_);
    for (int i = 0; i < n; ++i) frame.insert(frame.begin(), garbage[std::uniform_int_distribution<int>(0, 5)(rng_)]);
    note += " noisy";
  }
  if (damageable && Chance(behaviour_.drop)) {
    // The lost byte may be any byte, including the garbage just added.
    frame.erase(std::uniform_int_distribution<size_t>(0, frame.size() - 1)(rng_), 1);
    note += " dropped";
  }
  output_ += frame;
  output_ += '\r';
  Log("SEND " + what + note);
}

void Instrument::SendRecord(size_t index, bool isNew) {
  const size_t count = image_.records.size();
  // With wrap and 12 records, index 13 becomes record 1; without wrap, an index past the end gets
  // an empty record, which never counts as new.
  if (behaviour_.wrap && count > 0) index %= count;
  if (index < count) {
    SendFrame(EventFrame(image_.records[index]), "record " + std::to_string(index), true,
              static_cast<int>(index) == behaviour_.badRecord);
  } else {
    SendFrame(EventFrame(EmptyRecord()), "empty " + std::to_string(index - count), true);
    isNew = false;
  }
  if (!isNew) return;
  ++distinctSent_;
  // The cut and the stall each fire once, only when the count of distinct records equals the
  // setting; the stall is timed from the last input.
  if (distinctSent_ == behaviour_.cutAfter && !cutDone_) {
    cutDone_ = true;
    cutRequested_ = true;
    Log("CUT after " + std::to_string(distinctSent_) + " records");
  }
  if (distinctSent_ == behaviour_.stallAfter && !stallDone_) {
    stallDone_ = true;
    stallUntil_ = lastInput_ + behaviour_.stallSeconds;
    Log("STALL after " + std::to_string(distinctSent_) + " records");
  }
}

void Instrument::Receive(const std::string& bytes, double now) {
  lastInput_ = now;
  for (char c : bytes) {
    // 'T' ends a command, and CR or LF throws away unfinished text.
    if (c == 'T') {
      std::string command;
      command.swap(input_);
      Handle(command + "T", now);
    } else if (c == '\r' || c == '\n') {
      if (!input_.empty()) Log("IGNORED " + Printable(input_));
      input_.clear();
    } else {
      if (input_ == "Z") {  // the lone "Z" after "ZT"
        input_.clear();
        Handle("Z", now);
      }
      input_ += c;
    }
  }
}

void Instrument::Poll(double now) {
  // A lone "Z" that nothing has followed for 50 ms is taken as complete.
  if (input_ == "Z" && now - lastInput_ > 0.05) {
    input_.clear();
    Handle("Z", now);
  }
  if (stallUntil_ > 0 && now >= stallUntil_) {
    stallUntil_ = 0;
    Log("STALL over");
  }
}

void Instrument::Handle(const std::string& command, double now) {
  // The command is recognised at the end of what came, so stray bytes before it do not hide it.
  const size_t n = command.size();
  std::string known;
  // The checks run in this order: "IBA7ST"; "R8461" with 12 digits and 'T'; 'J' with 14 hex digits
  // and 'T'; a lone "Z"; then any two characters whose first is a, j, u, H or Z.
  if (n >= 6 && command.compare(n - 6, 6, "IBA7ST") == 0) {
    known = "IBA7ST";
  } else if (n >= 18 && command.compare(n - 18, 5, "R8461") == 0 && AllDigits(command.substr(n - 13, 12))) {
    known = command.substr(n - 18);
  } else if (n >= 16 && command[n - 16] == 'J' && AllHex(command.substr(n - 15, 14))) {
    known = command.substr(n - 16);
  } else if (n == 1 && command == "Z") {
    known = "Z";
  } else if (n >= 2 && std::string("ajuHZ").find(command[n - 2]) != std::string::npos) {
    known = command.substr(n - 2);
  }
  // Whatever came before the recognised command is reported as ignored.
  if (known.size() < n) Log("IGNORED " + Printable(command.substr(0, n - known.size())));
  if (known.empty()) return;
  // During a stall, commands are logged and get no answer; the first one after it clears
  // stallUntil_.
  if (stallUntil_ > 0 && now < stallUntil_) {
    Log("ASK " + known + " stalled");
    return;
  }
  stallUntil_ = 0;
  Log("ASK " + known);
  if (known != "Z") ++commands_;

  if (known == "aT") {
    position_ = 0;
    started_ = true;
    SendRecord(0, distinctSent_ == 0);
  } else if (known == "jT") {
    // After "aT" has sent record 0 (distinctSent_ 1), "jT" moves to 1 and counts as new, since 1
    // >= 1; asking again for an earlier position does not.
    const bool isNew = static_cast<int>(position_ + 1) >= distinctSent_;
    ++position_;
    SendRecord(position_, isNew);
  } else if (known == "uT") {
    SendRecord(position_, false);
  } else if (known == "IBA7ST") {
    Announce();
  } else if (known == "HT") {
    if (hasTarget_) {
      // The clock set of the "R" command takes effect when the clock is next read.
      behaviour_.clockOffset = target_ - now;
      hasTarget_ = false;
      LogClock("set");
    }
    const std::string d = ClockDigits(now);
    if (behaviour_.noSeconds)
      SendFrame(ReplyFrame("H" + d.substr(0, 4) + d.substr(6)), "clock H" + d.substr(0, 4) + d.substr(6), false);
    else
      SendFrame(ReplyFrame("h" + d), "clock h" + d, false);
  } else if (known[0] == 'J') {
    const int raw = std::stoi(known.substr(1, 2), nullptr, 16);
    // The two hex digits are a signed byte: "FE" is 254, a shift of -2 seconds.
    const int offset = raw >= 128 ? raw - 256 : raw;
    behaviour_.clockOffset += offset;
    LogClock("shift " + std::to_string(offset));
    const std::string echo = known.substr(0, known.size() - 1);
    SendFrame(ReplyFrame(echo), "echo " + echo, false);
  } else if (known[0] == 'R') {
    // The twelve digits follow "R8461" and come before the 'T'.
    const std::string digits = known.substr(5, 12);
    double t = 0;
    if (DigitsToTime(digits, t)) {
      hasTarget_ = true;
      target_ = t;
      Log("CLOCK target " + digits);
    } else {
      Log("CLOCK bad target " + digits);
    }
    SendFrame(ReplyFrame("R" + digits), "echo R" + digits, false);
  } else if (known == "ZT") {
    // "ZT" ends the session and opens the exchange again until the next lone "Z".
    ++sessionsEnded_;
    exchangeClosed_ = false;
    Log("END session " + std::to_string(sessionsEnded_));
    ResetSession();
  }
  // A lone "Z" closes the exchange and needs no answer.
  if (known == "Z" && sessionsEnded_ > 0) exchangeClosed_ = true;
}

}  // namespace zsim
