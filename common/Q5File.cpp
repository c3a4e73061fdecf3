/*
 * Holds one Q5 data image in memory and keeps it in step with its event list. Parse reads the
 * parameter block, the two header dates and the records, adding each record to Events; Rebuild
 * goes the other way, writing a fresh image from FParamBloc, the dates and the events. The save
 * methods write Image as it stands, so edits to events reach disk only after a Rebuild. Assign,
 * the merges and the removals act on Events, and the constructor and Assign attach the instrument
 * named by InstrumentId when gInstrumentList exists.
 */
#include "common/Q5File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "common/FileUtils.h"
#include "common/Prompt.h"

#include "common/Instrument.h"
#include "common/ScnType.h"

namespace {

// Header date at `offset`: year - 1900, month, day, hour, minute, second. 0 when absent or impossible.
double HeaderDate(const uint8_t* p, bool* secondsKnown)
{
    // Only the month is checked here; TryEncodeDateTime rejects the other impossible fields. An
    // erased header of 0xFF bytes therefore reads as 0.
    if (p[1] < 1 || p[1] > 12)
        return 0;
    // A seconds byte of 60 or more, such as the 0xFF that PutHeaderDate writes, means the seconds
    // are unknown and is encoded as 0. With a null `secondsKnown` the byte goes to
    // TryEncodeDateTime as it is.
    int second = p[5];
    if (secondsKnown != nullptr) {
        *secondsKnown = second < 60;
        if (second >= 60)
            second = 0;
    }
    double value = 0;
    if (!TryEncodeDateTime(1900 + p[0], p[1], p[2], p[3], p[4], second, 0, value))
        return 0;
    return value;
}

void PutHeaderDate(uint8_t* p, double value, bool secondsKnown)
{
    int y, mo, d, h, mi, s, ms;
    DecodeDateTime(value, y, mo, d, h, mi, s, ms);
    p[0] = static_cast<uint8_t>(y - 1900);
    p[1] = static_cast<uint8_t>(mo);
    p[2] = static_cast<uint8_t>(d);
    p[3] = static_cast<uint8_t>(h);
    p[4] = static_cast<uint8_t>(mi);
    // 0xFF marks the seconds as unknown; HeaderDate reads it back as such.
    p[5] = secondsKnown ? static_cast<uint8_t>(s) : 0xFF;
}

// Erased memory (0xFF) or zeros only.
bool IsBlank(const uint8_t* bytes, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
        if (bytes[i] != 0xFF && bytes[i] != 0x00)
            return false;
    return true;
}

bool DateSet(double value)
{
    // A date whose whole part is 0 or 1 counts as unset, so a 0 from HeaderDate leaves Rebuild's
    // header bytes at zero.
    return std::isfinite(value) && std::floor(value) > 1;
}

// Reads a whole file into a fresh buffer. False when it cannot be opened or read.
bool ReadWholeFile(const std::string& name, std::unique_ptr<uint8_t[]>& data, int32_t& length)
{
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    // Only regular files shorter than INT32_MAX are read, so `length` fits an int32_t.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 && st.st_size < INT32_MAX;
    if (ok) {
        const size_t size = static_cast<size_t>(st.st_size);
        // At least one byte is allocated, so an empty file still yields a non-null Image.
        std::unique_ptr<uint8_t[]> buf(new uint8_t[size == 0 ? 1 : size]);
        size_t done = 0;
        while (done < size) {
            const ssize_t n = ::read(fd, buf.get() + done, size - done);
            // A read interrupted by a signal is retried; an error or end of file stops with what
            // was read.
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        // A file that shrank while being read keeps what was there.
        data = std::move(buf);
        length = static_cast<int32_t>(done);
    }
    ::close(fd);
    return ok;
}

}   // namespace

TQ5File::TQ5File() = default;

TQ5File::TQ5File(const std::string& fileName) : FileName(fileName)
{
    if (!FileExists(fileName))
        return;
    if (!ReadWholeFile(fileName, Image, ImageLength)) {
        Image.reset();
        ImageLength = 0;
        ShowWarning("Unable to open the file! This file is probably used by another application.");
        return;
    }
    Parse();
    // Uses the identifier that Parse set through SetParamBloc.
    if (gInstrumentList != nullptr)
        AttachInstrument(gInstrumentList->FindByID(InstrumentId));
}

TQ5File::~TQ5File()
{
    Clear();
}

void TQ5File::SetParamBloc(const std::string& value)
{
    FParamBloc = value;
    if (FParamBloc.size() < 2)
        return;
    // A block as the instrument sends it carries an 11-character prefix.
    if (FParamBloc[0] == 'S' && FParamBloc.size() > 11)
        FParamBloc.erase(0, 11);
    InstrumentType = HexToByte(FParamBloc);
    InstrumentId.clear();
    // 272 hex characters reach bytes 128-135. The identifier is kept, up to its first NUL, only
    // when it starts with "SP"; otherwise it is built from the type, so type 0x12 gives
    // "SP120000".
    if (FParamBloc.size() >= 272) {
        std::string id;
        for (size_t i = 0; i < 8; ++i)
            id += static_cast<char>(HexToByte(FParamBloc.substr(256 + 2 * i, 2)));
        if (id.compare(0, 2, "SP") == 0)
            InstrumentId = id.substr(0, id.find('\0'));
    }
    if (InstrumentId.empty())
        InstrumentId = "SP" + ByteToHex(InstrumentType) + "0000";
}

bool TQ5File::LoadFromBytes(const uint8_t* data, size_t size)
{
    Clear();
    // Longer input is cut to INT32_MAX bytes so the length fits ImageLength.
    if (size > static_cast<size_t>(INT32_MAX))
        size = INT32_MAX;
    Image.reset(new uint8_t[size == 0 ? 1 : size]);
    if (size > 0)
        std::copy(data, data + size, Image.get());
    ImageLength = static_cast<int32_t>(size);
    return Parse();
}

bool TQ5File::Parse()
{
    Events.Clear();
    UnfinishedRecordAt = -1;
    const uint8_t* img = Image.get();
    const int32_t n = img != nullptr ? ImageLength : 0;
    if (n < Q5ParamBlockSize) {
        TooShort = 1;
        return false;
    }
    TooShort = 0;
    SetParamBloc(BytesToHex(img, Q5ParamBlockSize));
    bool known = false;
    // SecondsKnown needs both a set clock and a valid seconds byte.
    InstrumentClock = HeaderDate(img + 144, &known);
    SecondsKnown = InstrumentClock != 0 && known ? 1 : 0;
    PcUtc = HeaderDate(img + 150, nullptr);

    // Each record is checked and typed as its event would be, from its bytes; its object is made when
    // first asked for.
    TRecordCheck check;
    int32_t p = Q5ParamBlockSize;
    while (p < n) {
        // A record needs its length byte, and a nonzero length must end within the image.
        // Otherwise parsing stops, and UnfinishedRecordAt is set unless only 0xFF or 0x00 bytes
        // remain.
        if (p + 1 >= n || (img[p + 1] != 0 && p + img[p + 1] > n)) {
            // The rest of the image is left: said when it holds more than erased memory.
            if (!IsBlank(img + p, n - p))
                UnfinishedRecordAt = p;
            break;
        }
        const int32_t len = img[p + 1];
        // Zero bytes used as padding are skipped one at a time.
        if (len == 0) {
            ++p;
            continue;
        }
        // The last byte must repeat the length. For len 10 at p, img[p+9] must be 10; if not, the
        // scan moves on one byte to find the next record.
        if (img[p + len - 1] != len) {
            ++p;
            continue;
        }
        const size_t size = static_cast<size_t>(len);
        CheckRecordBytes(img + p, size, check);
        // Empty records are not listed, and only valid ones get a type index from gListScn.
        if (!check.Empty)
            Events.AddRecord(p, check,
                             check.Valid && gListScn != nullptr ? gListScn->FindTypeIndex(img + p, size, InstrumentId) : -1);
        p += len;
    }
    return true;
}

int TQ5File::DataSize() const
{
    return static_cast<int>(std::min<long long>(Events.HexSize(), INT32_MAX - 1024));
}

int TQ5File::NbEvt() const
{
    return Events.ValidCount();
}

bool TQ5File::Rebuild()
{
    if (FParamBloc.empty())
        return false;
    // The tail is prefilled with 0xFF so any unused room reads as erased memory. The parameter
    // block is zeroed, so a short FParamBloc leaves its remaining bytes at 0.
    const int32_t length = DataSize() / 2 + Q5ParamBlockSize;
    std::unique_ptr<uint8_t[]> img(new uint8_t[static_cast<size_t>(length)]);
    std::fill(img.get(), img.get() + length, 0xFF);
    std::fill(img.get(), img.get() + Q5ParamBlockSize, 0);
    const size_t paramBytes = std::min<size_t>(FParamBloc.size() / 2, Q5ParamBlockSize);
    for (size_t i = 0; i < paramBytes; ++i)
        img[i] = HexToByte(FParamBloc.substr(2 * i, 2));
    if (DateSet(InstrumentClock))
        PutHeaderDate(img.get() + 144, InstrumentClock, SecondsKnown != 0);
    if (DateSet(PcUtc))
        PutHeaderDate(img.get() + 150, PcUtc, true);
    // Records of the old image are copied as bytes and keep their place in the new one.
    std::vector<int32_t> offsets(static_cast<size_t>(Events.Count()), -1);
    int32_t p = Q5ParamBlockSize;
    std::string hex;
    for (int e = 0; e < Events.Count(); ++e) {
        offsets[static_cast<size_t>(e)] = p;
        // Events with no object are copied from their stored hex, made ones from Evt(); both are
        // clipped at `length`.
        if (!Events.HasObject(e)) {
            const std::string& record = Events.RecordHex(e, hex);
            const int32_t len = std::min<int32_t>(static_cast<int32_t>(record.size() / 2), length - p);
            for (int32_t i = 0; i < len; ++i)
                img[p + i] = static_cast<uint8_t>(HexCharToNibble(record[2 * i]) << 4 | HexCharToNibble(record[2 * i + 1]));
            p += len;
            continue;
        }
        const std::string& record = Events[e]->Evt();
        for (size_t i = 0; i + 1 < record.size() && p < length; i += 2)
            img[p++] = static_cast<uint8_t>(HexCharToNibble(record[i]) << 4 | HexCharToNibble(record[i + 1]));
    }
    Image = std::move(img);
    ImageLength = length;
    UnfinishedRecordAt = -1;   // the new image holds whole records only
    Events.MoveRecords(offsets);
    return true;
}

bool TQ5File::SaveToFile(const std::string& name)
{
    // FileName changes even when the save fails.
    FileName = name;
    if (!Image)
        return false;
    const std::string dir = ExtractFileDir(name);
    if (!dir.empty() && !DirectoryExists(dir) && !ForceDirectories(dir))
        return false;
    return WriteFileAtomically(name, Image.get(), static_cast<size_t>(ImageLength));
}

bool TQ5File::SaveToNewFile(const std::function<std::string(int)>& nameAt, std::string* error)
{
    // The folder is taken from nameAt(0) only.
    const std::string first = nameAt(0);
    if (!Image) {
        if (error) *error = "no data";
        return false;
    }
    const std::string dir = ExtractFileDir(first);
    if (!dir.empty() && !DirectoryExists(dir) && !ForceDirectories(dir, error))
        return false;
    TAtomicFile file;
    if (!file.Open(first, error))
        return false;
    file.Write(Image.get(), static_cast<size_t>(ImageLength));
    std::filesystem::path taken;
    // CommitAsNew gives the name it actually used in `taken`.
    if (!file.CommitAsNew([&](int i) { return std::filesystem::path(nameAt(i)); }, taken, error))
        return false;
    FileName = taken.string();
    return true;
}

void TQ5File::Assign(TQ5File* other)
{
    Clear();
    if (other == nullptr || other == this)
        return;
    // Rebuilding first makes the copied image carry the other file's edited events. Parse then
    // derives the parameter block and the dates again from those bytes.
    other->Rebuild();
    SetParamBloc(other->FParamBloc);
    FileName = other->FileName;
    if (other->Image) {
        ImageLength = other->ImageLength;
        Image.reset(new uint8_t[static_cast<size_t>(ImageLength == 0 ? 1 : ImageLength)]);
        std::copy(other->Image.get(), other->Image.get() + ImageLength, Image.get());
    }
    Parse();
    if (gInstrumentList != nullptr)
        AttachInstrument(gInstrumentList->FindByID(InstrumentId));
}

void TQ5File::Clear()
{
    Image.reset();
    ImageLength = 0;
    Events.Clear();
    Instrument = nullptr;
    UnfinishedRecordAt = -1;
}

void TQ5File::SetDownloadTimes(bool secondsKnown, double instrumentClock)
{
    PcUtc = NowUTC();
    SecondsKnown = secondsKnown ? 1 : 0;
    InstrumentClock = instrumentClock;
}

bool TQ5File::AttachInstrument(TInstrument* instrument)
{
    if (instrument == nullptr)
        return false;
    Instrument = instrument;
    // Events not made yet resolve their filters when they are made.
    for (int i = 0; i < Events.Count(); ++i)
        if (Events.HasObject(i) && Events.Valid(i))
            Events[i]->ResolveFilters();
    return true;
}

void TQ5File::ApplyParameterTemplate(const std::string& templ)
{
    // Positions are 1-based; the template's last character, the type (1-2) and 81-84 are never applied.
    for (size_t i = 1; i < templ.size(); ++i) {
        // `i` runs from 1 to size-1, so the template's last character is never used; 'X' keeps the
        // current character.
        if (i <= 2 || (i >= 81 && i <= 84))
            continue;
        const char c = templ[i - 1];
        if (c == 'X')
            continue;
        // Only characters the block already has are replaced; it never grows.
        if (FParamBloc.size() >= i)
            FParamBloc[i - 1] = c;
    }
    // Only the image follows the new block; Events are not parsed again.
    Rebuild();
}

bool TQ5File::RemoveDuplicate()
{
    // Count the record texts of the valid events, then take the first event that has a later twin.
    std::unordered_map<std::string_view, int> seen;
    seen.reserve(static_cast<size_t>(Events.Count()));
    for (const TEvenement* event : Events)
        if (event->Valid)
            ++seen[std::string_view(event->Evt())];
    for (int i = 0; i < Events.Count(); ++i) {
        const TEvenement* first = Events[i];
        if (!first->Valid || seen[std::string_view(first->Evt())] < 2)
            continue;
        for (int j = i + 1; j < Events.Count(); ++j) {
            const TEvenement* later = Events[j];
            if (later->Valid && later->Evt() == first->Evt()) {
                // One later twin is deleted per call. The result is true when it was not next to
                // the first: for A,B,A index 2 goes and the call returns true; for A,A index 1
                // goes and it returns false.
                Events.Delete(j);
                return j != i + 1;
            }
        }
    }
    return false;
}

void TQ5File::RemoveInvalidEvents()
{
    // Walking backward keeps the indices not yet visited valid after a Delete.
    for (int i = Events.Count() - 1; i >= 0; --i)
        if (Events.Empty(i) || !Events.Valid(i))
            Events.Delete(i);
}

bool TQ5File::HasEventAt(const TEvenement* event) const
{
    if (event == nullptr || !event->Valid)
        return false;
    for (int i = 0; i < Events.Count(); ++i)
        if (Events.Valid(i) && Events.Date(i) == event->Date)
            return true;
    return false;
}

bool TQ5File::MergeWhere(TQ5File* other, double from, double to)
{
    // A null or self merge moves nothing and still returns true.
    if (other == nullptr || other == this)
        return true;
    // The dates this file holds, kept up to date as events move in (same answer as HasEventAt).
    std::unordered_set<double> dates;
    for (int i = 0; i < Events.Count(); ++i)
        if (Events.Valid(i))
            dates.insert(Events.Date(i));
    // `i` advances only when nothing was taken, because Extract moves the next event into slot i.
    // Adding each taken date to the set keeps two events with the same date from both moving in.
    for (int i = 0; i < other->Events.Count();) {
        TEvenement* event = other->Events[i];
        const bool take = event->Valid && !event->Empty && event->Length > 0 && event->Finished
                          && event->Date >= from && event->Date <= to && dates.count(event->Date) == 0;
        if (!take) {
            ++i;
            continue;
        }
        // The event leaves `other` and joins this list, and its Q5File now points here.
        other->Events.Extract(i);
        event->Q5File = this;
        Events.Add(event);
        dates.insert(event->Date);
    }
    return true;
}

bool TQ5File::MergeAll(TQ5File* other)
{
    return MergeWhere(other, -HUGE_VAL, HUGE_VAL);
}

bool TQ5File::MergeRange(TQ5File* other, double from, double to)
{
    // Up to the last second of the day `to`, half a millisecond of slack for the encoding.
    const double endOfDay = to + (86399.0 + 0.0005) / 86400.0;
    return MergeWhere(other, from, endOfDay);
}

std::string TQ5File::InstruName() const
{
    if (gInstrumentList != nullptr)
        return gInstrumentList->GetInstrumentName(InstrumentId);
    // Used only when no instrument list exists.
    return "Inconnu (" + InstrumentId + ")";
}
