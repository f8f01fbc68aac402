/*
 * Models a drive as a state machine moved by its caller: each time-dependent call is handed the
 * current time, and nothing happens between calls. Disc changes and requests only set state and,
 * for a load or an eject, a due time. advance() later completes the status change, turns elapsed
 * time into whole frames and lets playFrames() move the position, copy audio to the WAV and notice
 * track changes. What the listener should learn passes through one queue, emptied in order by
 * takeEvent(), so a load or eject finishes only if advance() keeps being called.
 */
#include "tools/cdm/CdDrive.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "common/ipc/RpcBuffer.h"
#include "common/utils/MD5.h"

namespace qrn { namespace tools { namespace cdm {

using qrn::common::ipc::RpcBuffer;

namespace {

// Status values as sent in event 2 and answered by request 11. A scan status replaces READY, so
// requests that test for READY have no effect until request 3 or a newly loaded disc brings it
// back.
const int32_t NO_DISC = 1;
const int32_t LOADING = 2;
const int32_t READY = 7;
const int32_t EJECTING = 8;
const int32_t SCAN_FORWARD = 15;
const int32_t SCAN_BACKWARD = 16;
const int64_t EJECT_MS = 300;
// Twelve leading bytes and the 4-byte slots 0 to 99 end at byte 412; the last four bytes stay
// zero.
const uint32_t TOC_SIZE = 416;

// Texts go out as UTF-8; a byte of the sheet that is not UTF-8 as U+ED00
// plus the byte.
std::string asAnswerText(const std::string& bytes)
{
    std::string out;
    for (size_t i = 0; i < bytes.size();) {
        const uint8_t b = static_cast<uint8_t>(bytes[i]);
        // Number of continuation bytes the lead byte announces; -1 for a byte that cannot lead,
        // such as 0x80 to 0xBF.
        const int extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
        bool valid = extra >= 0 && i + static_cast<size_t>(extra) < bytes.size() + (extra == 0 ? 1 : 0);
        for (int k = 1; valid && k <= extra; ++k) {
            valid = i + k < bytes.size() && (static_cast<uint8_t>(bytes[i + k]) & 0xC0) == 0x80;
        }
        if (valid) {
            out.append(bytes, i, static_cast<size_t>(extra) + 1);
            i += static_cast<size_t>(extra) + 1;
        } else {
            // Only the one bad byte is replaced, and the next one is judged afresh. A lone 0xE9
            // becomes U+EDE9, written as EE B7 A9.
            const uint32_t cp = 0xED00 + b;
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
            ++i;
        }
    }
    return out;
}

// Packs the two-integer answer that several calls share.
std::string ints(int32_t a, int32_t b)
{
    RpcBuffer r;
    r.storeInt(a);
    r.storeInt(b);
    return std::string(reinterpret_cast<const char*>(r.getData()), r.getSize());
}

}

CdDrive::CdDrive(const std::string& wavPath, uint32_t speed, uint32_t loadMs)
    : m_WavPath(wavPath), m_Speed(speed), m_LoadMs(loadMs), m_Audio(nullptr), m_Data(false), m_NewDisc(false),
      m_Status(NO_DISC), m_DueMs(0), m_DueStatus(0), m_Playing(false), m_Silent(false), m_ScanDirection(0),
      m_ScanSpeed(4), m_Track(0), m_Frame(0), m_PlayedUntilMs(0), m_Carry(0)
{
    // Without a path m_Wav stays null, and playFrames() still moves the position and queues events
    // but writes nothing. At 44100 Hz, two channels and 16 bits, 1/75 s is 2352 bytes, one frame
    // of the cue sheet.
    if (!wavPath.empty()) {
        m_Wav.reset(new qrn::tools::audiosvc::WavFileWriter(44100, 2));
        m_Wav->open(wavPath);
    }
}

CdDrive::~CdDrive()
{
    if (m_Wav) {
        m_Wav->close();
    }
    if (m_Audio != nullptr) {
        std::fclose(m_Audio);
    }
}

// Prints when the event is queued, not when it is taken, and flushes so that a reader on a pipe
// sees it at once.
void CdDrive::queueEvent(int32_t event, int32_t value)
{
    m_Events.emplace_back(event, value);
    std::printf("event %d %d\n", event, value);
    std::fflush(stdout);
}

// With an empty queue both outputs are left untouched.
bool CdDrive::takeEvent(int32_t& event, int32_t& value)
{
    if (m_Events.empty()) {
        return false;
    }
    event = m_Events.front().first;
    value = m_Events.front().second;
    m_Events.pop_front();
    return true;
}

void CdDrive::setStatus(int32_t status)
{
    m_Status = status;
    queueEvent(2, status);
}

// The sheet is loaded into a separate object first, so a failure leaves the present disc, its
// status and its play position as they were.
bool CdDrive::insert(const std::string& cuePath, int64_t nowMs)
{
    std::unique_ptr<CueSheet> disc(new CueSheet());
    if (!disc->load(cuePath)) {
        m_Error = disc->error();
        return false;
    }
    if (m_Audio != nullptr) {
        std::fclose(m_Audio);
    }
    // A failed open leaves m_Audio null: play then runs with positions and events, but no samples
    // reach the WAV.
    m_Audio = std::fopen(disc->audioPath().c_str(), "rb");
    m_Disc = std::move(disc);
    m_Data = false;
    m_NewDisc = true;
    m_Playing = false;
    // No track has number 0, so the first track started on this disc counts as a change, which
    // also ends an earlier silence().
    m_Track = 0;
    m_Frame = 0;
    setStatus(LOADING);
    // There is one due slot: this replaces a pending eject or load, whose final status is then
    // never reported.
    m_DueMs = nowMs + m_LoadMs;
    m_DueStatus = READY;
    return true;
}

// No CueSheet exists for a data disc, so play requests do nothing even at READY and the table of
// contents has no tracks.
void CdDrive::insertData(int64_t nowMs)
{
    m_Disc.reset();
    m_Data = true;
    m_NewDisc = true;
    m_Playing = false;
    setStatus(LOADING);
    m_DueMs = nowMs + m_LoadMs;
    m_DueStatus = READY;
}

// m_Disc stays until advance() reaches the due time, but leaving READY already blocks new play,
// seek and scan requests.
void CdDrive::eject(int64_t nowMs)
{
    m_Playing = false;
    setStatus(EJECTING);
    m_DueMs = nowMs + EJECT_MS;
    m_DueStatus = NO_DISC;
}

uint32_t CdDrive::idleMs(int64_t nowMs) const
{
    if (m_Playing && !m_Silent) {
        return 5;
    }
    if (m_DueMs != 0) {
        // A change due in 300 ms gives 50, one due in 20 ms gives 20, and an overdue one gives 1,
        // never a negative wait.
        return static_cast<uint32_t>(std::max<int64_t>(1, std::min<int64_t>(50, m_DueMs - nowMs)));
    }
    return 50;
}

// The last track that starts at or before the frame wins, which relies on the sheet listing tracks
// in ascending order. With starts 0 and 4500, frame 4499 is in track 1 and 4500 in track 2. Before
// the first start the result is 0. Needs m_Disc, as do the two methods below.
int CdDrive::trackAt(uint32_t frame) const
{
    int track = 0;
    for (const CueSheet::Track& t : m_Disc->tracks()) {
        if (t.start <= frame) {
            track = t.number;
        }
    }
    return track;
}

uint32_t CdDrive::trackStart(int track) const
{
    for (const CueSheet::Track& t : m_Disc->tracks()) {
        if (t.number == track) {
            return t.start;
        }
    }
    return 0;
}

// The end is exclusive: the start of the first listed track with a higher number, or the disc's
// frame count for the last one.
uint32_t CdDrive::trackEnd(int track) const
{
    for (const CueSheet::Track& t : m_Disc->tracks()) {
        if (t.number > track) {
            return t.start;
        }
    }
    return m_Disc->frames();
}

void CdDrive::startTrack(int track, uint32_t frame, bool play)
{
    const bool changed = track != m_Track;
    m_Track = track;
    m_Frame = frame;
    m_Playing = play;
    // A silent track stays silent when it is asked for again.
    m_Silent = m_Silent && !changed;
    m_ScanDirection = 0;
    m_Carry = 0;
    if (m_Status == SCAN_FORWARD || m_Status == SCAN_BACKWARD) {
        setStatus(READY);
    }
    // A seek within the current track while paused reports nothing; a new track or a start of play
    // does.
    if (changed || play) {
        queueEvent(4, track);
    }
}

// Slot 0 at byte 12 holds the disc's total frames, and track n sits at 12 + 4 * n, so track 3 is
// at byte 24. Slots without a track keep -1. Values are stored in the machine's own byte order.
std::string CdDrive::tocBytes() const
{
    std::vector<uint8_t> toc(TOC_SIZE, 0);
    auto put = [&](uint32_t at, int32_t v) { std::memcpy(&toc[at], &v, 4); };
    for (int t = 0; t <= 99; ++t) {
        put(12 + 4 * t, -1);
    }
    if (m_Disc) {
        toc[0] = 1;
        put(12, static_cast<int32_t>(m_Disc->frames()));
        for (const CueSheet::Track& t : m_Disc->tracks()) {
            // The two top bits mark a track that is not audio; the rest is its start frame.
            put(12 + 4 * t.number, static_cast<int32_t>(t.start | (t.audio ? 0u : 0xC0000000u)));
        }
    }
    return std::string(toc.begin(), toc.end());
}

// The answer always ends in a zero byte, which is all there is without a disc or for an unknown
// track.
std::string CdDrive::text(int32_t req, int32_t argument) const
{
    if (!m_Disc) {
        return std::string(1, '\0');
    }
    std::string bytes;
    if (req == 20) {
        bytes = m_Disc->title();
    } else {
        for (const CueSheet::Track& t : m_Disc->tracks()) {
            if (t.number == argument) {
                bytes = req == 21 ? t.title : t.performer;
            }
        }
    }
    return asAnswerText(bytes) + std::string(1, '\0');
}

// Pure commands return an empty string, also when the current state makes them have no effect.
std::string CdDrive::request(int32_t req, int32_t argument, int64_t nowMs)
{
    const bool audio = m_Disc != nullptr && m_Status == READY;
    switch (req) {
    case 0:
        if (m_Status != NO_DISC && m_Status != EJECTING) {
            eject(nowMs);
        }
        return "";
    case 1:
        if (audio) {
            startTrack(argument, trackStart(argument), true);
            // Play counts from now; otherwise the time since the last advance() would be played
            // too.
            m_PlayedUntilMs = nowMs;
        }
        return "";
    case 2:
    case 37:
        if (audio) {
            const uint32_t frame = static_cast<uint32_t>(argument);
            // Both seek to an absolute frame: 2 keeps playing or paused as it was, 37 always
            // pauses.
            startTrack(trackAt(frame), frame, req == 2 ? m_Playing : false);
            m_PlayedUntilMs = nowMs;
        }
        return "";
    case 3:
        if (m_Status == SCAN_FORWARD || m_Status == SCAN_BACKWARD) {
            setStatus(READY);
        }
        // Tested after a scan has been put back to READY, so this request also resumes normal play
        // from a scan.
        m_Playing = m_Disc != nullptr && m_Status == READY;
        m_ScanDirection = 0;
        m_PlayedUntilMs = nowMs;
        return "";
    case 4:
        m_Playing = false;
        return "";
    case 6:
    case 7:
        if (audio) {
            m_ScanDirection = req == 6 ? 1 : -1;
            m_Playing = true;
            m_PlayedUntilMs = nowMs;
            setStatus(req == 6 ? SCAN_FORWARD : SCAN_BACKWARD);
        }
        return "";
    case 38:
        m_ScanSpeed = argument > 0 ? argument : 1;
        return "";
    case 9:
        return ints(0, m_Status != READY ? 0 : m_Data ? 1 : 2);
    case 10:
        return tocBytes();
    case 11:
        return ints(0, m_Status);
    case 15: {
        // The new-disc flag is reported once: reading it clears it until the next insert.
        const bool fresh = m_NewDisc;
        m_NewDisc = false;
        return ints(fresh ? 1 : 0, 0);
    }
    case 19: {
        uint8_t digest[16];
        qrn::common::utils::MD5 md5;
        md5.init();
        // A cue sheet is identified by its own bytes, every data disc by the same fixed text.
        // Without a disc the answer is empty; otherwise it is the first 10 of the 16 digest bytes.
        const std::string identity = m_Disc ? m_Disc->bytes() : std::string(m_Data ? "data disc" : "");
        md5.update(identity.data(), identity.size());
        md5.final(digest);
        return identity.empty() ? std::string() : std::string(reinterpret_cast<const char*>(digest), 10);
    }
    case 20:
    case 21:
    case 35:
        return text(req, argument);
    case 27: {
        std::string diag(18, '\0');
        for (int i = 0; i < 18; ++i) {
            diag[static_cast<size_t>(i)] = static_cast<char>(i + 1);
        }
        return diag;
    }
    default:
        return "";
    }
}

void CdDrive::playFrames(uint32_t count)
{
    std::vector<uint8_t> block(CueSheet::FRAME_BYTES);
    for (uint32_t i = 0; i < count && m_Playing; ++i) {
        if (m_ScanDirection < 0) {
            // Checked before the decrement, so the unsigned m_Frame cannot wrap below 0.
            if (m_Frame <= trackStart(m_Track)) {
                // Scanning back past the start: the drive is on the track before.
                const int before = trackAt(m_Frame == 0 ? 0 : m_Frame - 1);
                m_Track = before != m_Track ? before : m_Track;
                queueEvent(4, m_Track);
                m_ScanDirection = 0;
                return;
            }
            --m_Frame;
        } else {
            if (m_Frame >= trackEnd(m_Track)) {
                // At the disc's end 0 stands for no track: play stops, and event {4, 0} is the
                // last one.
                const int next = m_Frame >= m_Disc->frames() ? 0 : trackAt(m_Frame);
                m_Track = next;
                if (next == 0) {
                    m_Playing = false;
                }
                queueEvent(4, next);
                if (next == 0) {
                    return;
                }
            }
            // Scanned frames are skipped in the WAV. A short read drops its frame too, but the
            // position still moves on.
            if (m_ScanDirection == 0 && m_Wav && m_Audio != nullptr) {
                const uint64_t at = m_Disc->dataOffset() + static_cast<uint64_t>(m_Frame) * CueSheet::FRAME_BYTES;
                if (::fseeko(m_Audio, static_cast<off_t>(at), SEEK_SET) == 0 &&
                    std::fread(block.data(), 1, block.size(), m_Audio) == block.size()) {
                    m_Wav->append(block.data(), static_cast<uint32_t>(block.size()));
                }
            }
            ++m_Frame;
        }
        // Counted from the track's start: for a track starting at 150, frame 225 reports 75.
        const uint32_t since = m_Frame - trackStart(m_Track);
        if (since % 75 == 0) {
            queueEvent(3, static_cast<int32_t>(since));
        }
    }
}

void CdDrive::advance(int64_t nowMs)
{
    if (m_DueMs != 0 && nowMs >= m_DueMs) {
        m_DueMs = 0;
        if (m_DueStatus == NO_DISC) {
            m_Disc.reset();
            m_Data = false;
        }
        setStatus(m_DueStatus);
    }
    if (!m_Playing || m_Silent || !m_Disc) {
        // Uses up idle time, so that a pause is not played in one burst on resuming.
        m_PlayedUntilMs = nowMs;
        return;
    }
    // Frames per millisecond: 0.075 at speed 1, or 0.3 while scanning at factor 4.
    const double rate = 75.0 * m_Speed * (m_ScanDirection != 0 ? m_ScanSpeed : 1) / 1000.0;
    m_Carry += static_cast<double>(nowMs - m_PlayedUntilMs) * rate;
    m_PlayedUntilMs = nowMs;
    // Only whole frames are played and the rest is carried over: 20 ms at speed 1 make 1.5 frames,
    // one now and 0.5 kept, so frequent short calls lose no time.
    const uint32_t frames = static_cast<uint32_t>(m_Carry);
    m_Carry -= frames;
    playFrames(frames);
}

}}}
