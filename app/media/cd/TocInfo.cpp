/*
 * Keeps a disc's raw track table and answers questions about its audio tracks. assign() starts
 * from a fresh table, copies the raw bytes in and runs normalise(), which derives the flags and
 * cuts the table; the queries then read the same byte array. An entry of zero or more is audio,
 * one with both top bits set is data and -1 is an empty slot, so a test for data must exclude
 * NO_TRACK first.
 */
#include "app/media/cd/TocInfo.h"

#include <cstdio>
#include <cstring>

namespace qrn { namespace halden2 { namespace media { namespace cd {

namespace {

const uint32_t ENTRIES = 12;
const uint32_t ALTERNATIVE_END = 412;
const uint8_t DISC_TYPE_PSEUDO_ROM = 3;

}

TocInfo::TocInfo() { reset(); }

void TocInfo::reset()
{
    std::memset(m_Bytes, 0, sizeof m_Bytes);
    for (int t = 0; t <= LAST_TRACK; ++t) {
        setEntry(t, NO_TRACK);
    }
}

int32_t TocInfo::entry(int t) const
{
    int32_t value;
    // Copying with memcpy needs no aligned address; entry 99 lies at 12 + 396 = 408 and so ends
    // right where the alternative end begins.
    std::memcpy(&value, m_Bytes + ENTRIES + 4 * t, 4);
    return value;
}

void TocInfo::setEntry(int t, int32_t value) { std::memcpy(m_Bytes + ENTRIES + 4 * t, &value, 4); }

int32_t TocInfo::alternativeEnd() const
{
    int32_t value;
    std::memcpy(&value, m_Bytes + ALTERNATIVE_END, 4);
    return value;
}

void TocInfo::assign(const uint8_t* data, uint32_t length, bool pseudoRom)
{
    reset();
    if (data != nullptr && length > 0) {
        std::memcpy(m_Bytes, data, length < SIZE ? length : SIZE);
    }
    normalise(pseudoRom);
}

void TocInfo::normalise(bool pseudoRom)
{
    m_Bytes[1] = m_Bytes[2] = m_Bytes[7] = m_Bytes[8] = 0;
    if (pseudoRom && m_Bytes[5] == DISC_TYPE_PSEUDO_ROM) {
        int adjusted = 0;
        for (int t = 0; t <= LAST_TRACK; ++t) {
            const uint32_t e = static_cast<uint32_t>(entry(t));
            // -1 lies outside the range, so empty slots stay empty; 0xC0001000 becomes 0x40001000,
            // which counts as audio below.
            if (e >= 0x80000000u && e <= 0xFFFFFFFEu) {
                setEntry(t, static_cast<int32_t>(e & 0x7FFFFFFFu));
                ++adjusted;
            }
        }
        if (adjusted > 0) {
            std::printf("qrn.media.cd.TocInfo: %d pseudo-ROM tracks adjusted.\n", adjusted);
            m_Bytes[6] = 1;
        }
    }
    bool discarding = false;
    for (int t = 1; t <= LAST_TRACK; ++t) {
        const int32_t e = entry(t);
        if (discarding) {
            setEntry(t, NO_TRACK);
        } else if (e != NO_TRACK && isData(e)) {
            m_Bytes[2] = 1;
            // The first data track after an audio track ends the audio part: its start becomes the
            // lead-out, read before the entry is wiped, and later entries are dropped. Data ahead
            // of the audio stays.
            if (m_Bytes[1] != 0) {
                std::printf("qrn.media.cd.TocInfo: discarding track %d ff.\n", t);
                setEntry(0, static_cast<int32_t>(start(t)));
                setEntry(t, NO_TRACK);
                discarding = true;
            }
        } else if (isAudio(e)) {
            m_Bytes[1] = 1;
            m_Bytes[8] = static_cast<uint8_t>(t);
            if (m_Bytes[7] == 0) {
                m_Bytes[7] = static_cast<uint8_t>(t);
            }
        }
    }
    const int last = lastAudioTrack();
    if (discarding && last != 0 && alternativeEnd() > static_cast<int32_t>(start(last))) {
        std::printf("qrn.media.cd.TocInfo: adjusting size %d -> %d\n", leadOut(), alternativeEnd());
        setEntry(0, alternativeEnd());
    }
    std::fflush(stdout);
}

int TocInfo::audioTrackCount() const
{
    if (!valid()) {
        return 0;
    }
    int count = 0;
    for (int t = 1; t <= LAST_TRACK; ++t) {
        count += isAudio(entry(t)) ? 1 : 0;
    }
    return count;
}

int TocInfo::trackByIndex(int i) const
{
    for (int t = 1; t <= LAST_TRACK; ++t) {
        // i counts down on audio tracks only, since the && skips the decrement for other slots.
        if (isAudio(entry(t)) && i-- == 0) {
            return t;
        }
    }
    return 0;
}

int TocInfo::indexOfTrack(int t) const
{
    int count = 0;
    for (int u = 1; u < t && u <= LAST_TRACK; ++u) {
        count += isAudio(entry(u)) ? 1 : 0;
    }
    return count;
}

int TocInfo::step(int from, int direction) const
{
    int t = from;
    for (int i = 0; i < LAST_TRACK; ++i) {
        t += direction;
        if (t < 1) {
            t = LAST_TRACK;
        } else if (t > LAST_TRACK) {
            t = 1;
        }
        if (isAudio(entry(t))) {
            return t;
        }
    }
    return from;
}

uint32_t TocInfo::trackLength(int t) const
{
    if (t < 1 || t > LAST_TRACK || entry(t) == NO_TRACK) {
        return 0;
    }
    int32_t end = leadOut();
    for (int u = t + 1; u <= LAST_TRACK; ++u) {
        if (entry(u) != NO_TRACK) {
            end = entry(u);
            break;
        }
    }
    // Masking drops the flag bits that a following data entry carries; a start of 10000 and a next
    // entry of 25000 give 15000 frames, 200 seconds.
    return ((static_cast<uint32_t>(end) & 0xFFFFFFu) - start(t)) & 0xFFFFFFu;
}

}}}}
