/*
 * Keeps the presence of one medium and derives answers about it from its type and status fields.
 * setMediumType brings a medium to a ready presence; from then on markChanged and markReported
 * swap it between the two ready values. Several type properties come from tables indexed by the
 * medium type, with inTable guarding each lookup. The two entry id functions convert in opposite
 * directions and must keep the same bit layout.
 */
#include "app/media/app/MediumState.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

namespace {

const int32_t TYPE_COUNT = 18;
const int32_t TYPE_GONE = 1;
const int32_t TYPE_CHECKING = 3;
const int32_t TYPE_AUDIO_DISC = 5;

// Per application medium type 0..17.
const int32_t HMI_TYPES[TYPE_COUNT] = {10, 10, 12, 13, 5, 1, 7, 9, 8, 8, 17, 19, 11, 15, 20, 9, 9, 9};
const int32_t AUDIO_SOURCES[TYPE_COUNT] = {0, 0, 0, 0, 6, 7, 6, 6, 0, 13, 0, 0, 0, 0, 6, 0, 13, 6};
const bool PLAYABLE[TYPE_COUNT] = {false, false, false, false, true, true, true, true, true,
                                   true, false, false, false, false, true, true, true, true};
// Both HMI sub-type tables hold the same bytes.
const uint8_t SUB_TYPES[TYPE_COUNT] = {0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1};

const int32_t HMI_TYPE_NONE = 10;
const int32_t HMI_TYPE_UNKNOWN = 1;

bool inTable(int32_t type)
{
    return type >= 0 && type < TYPE_COUNT;
}

}

void MediumState::setMediumType(int32_t type, bool usable)
{
    m_MediumType = type;
    if (isReady()) {
        return;
    }
    if (usable || type == TYPE_GONE) {
        m_Presence = pr_Changed;
    } else if (type == TYPE_CHECKING) {
        // A new check of a medium already pr_Known does not throw it back to pr_Examined.
        if (m_Presence == pr_None) {
            m_Presence = pr_Examined;
        }
    } else if (m_Presence == pr_None || m_Presence == pr_Examined) {
        m_Presence = pr_Known;
    }
}

void MediumState::markChanged()
{
    if (m_Presence == pr_Ready) {
        m_Presence = pr_Changed;
    }
}

void MediumState::markReported()
{
    if (m_Presence == pr_Changed) {
        m_Presence = pr_Ready;
    }
}

bool MediumState::hasMedium() const
{
    // A medium that is gone can still have presence pr_Changed, which setMediumType gives it, so
    // the type is tested as well.
    return m_Presence != pr_None && m_MediumType != TYPE_GONE;
}

int32_t MediumState::getMediumType() const
{
    return isReady() ? m_MediumType : 0;
}

int32_t MediumState::getHmiMediumType() const
{
    if (!isReady()) {
        return HMI_TYPE_NONE;
    }
    return inTable(m_MediumType) ? HMI_TYPES[m_MediumType] : HMI_TYPE_UNKNOWN;
}

int32_t MediumState::getAudioSource() const
{
    return inTable(m_MediumType) ? AUDIO_SOURCES[m_MediumType] : 0;
}

int32_t MediumState::getHmiSubType() const
{
    return inTable(m_MediumType) ? SUB_TYPES[m_MediumType] : 0;
}

int32_t MediumState::getHmiSubType2() const
{
    return inTable(m_MediumType) ? SUB_TYPES[m_MediumType] : 0;
}

int32_t MediumState::getTrackLengthMs() const
{
    // 2147483 s gives 2147483001 ms, which still fits in 32 bits; one second more would overflow.
    if (m_TrackLength >= LONGEST_TRACK_S) {
        return 0x7FFFFFFF;
    }
    return static_cast<int32_t>(static_cast<int64_t>(m_TrackLength) * 1000 + 1);
}

void MediumState::setPlayMode(int32_t mode, bool restored)
{
    m_PlayMode = mode;
    // A mode set without `restored` leaves an earlier ST_SELECTION bit standing.
    if (restored) {
        m_Status |= ST_SELECTION;
    }
}

bool MediumState::isPlayableType(int32_t type)
{
    return inTable(type) && PLAYABLE[type];
}

bool MediumState::isUsbMediumType() const
{
    return m_MediumType == 6 || m_MediumType == 7;
}

bool MediumState::isRemoteType() const
{
    return m_MediumType >= 14 && m_MediumType <= 16;
}

bool MediumState::isFileMediumType() const
{
    return isFileSystemType() || m_MediumType == 14;
}

bool MediumState::isFileSystemType() const
{
    return m_MediumType == 4 || m_MediumType == 6 || m_MediumType == 7 || m_MediumType == 17;
}

bool MediumState::featureAvailable(int32_t bit) const
{
    if ((m_MediumType >= 4 && m_MediumType <= 7) || m_MediumType == 17) {
        return true;
    }
    if (isRemoteType()) {
        // For remote types the capability bits count the other way round: a set bit means the
        // feature is not available.
        return (m_Capabilities & bit) == 0;
    }
    return false;
}

bool MediumState::numbersTracksInId() const
{
    return m_MediumType == 4 || m_MediumType == 6 || m_MediumType == 7;
}

// The low word holds (track - 1) << 2 with 1 in its two lowest bits, which marks a track. A low
// word of 21 passes, since 21 & 3 is 1, and gives (21 >> 2) + 1 = track 6. On false, `track` is
// left untouched.
bool MediumState::entryIdToTrack(int64_t entryId, int32_t& track) const
{
    if (numbersTracksInId()) {
        const uint32_t low = static_cast<uint32_t>(entryId);
        if ((low & 3) != 1) {
            return false;
        }
        track = static_cast<int32_t>(low >> 2) + 1;
        return true;
    }
    if (m_MediumType == TYPE_AUDIO_DISC) {
        track = static_cast<int32_t>(entryId);
        return true;
    }
    return false;
}

bool MediumState::trackToEntryId(int32_t track, int64_t& entryId) const
{
    if (numbersTracksInId()) {
        // The high word is borrowed from the current entry, so that entry must itself be a track.
        // Track 6 gets the low word (5 << 2) | 1 = 21; a track of 0 or less has no id.
        if ((m_EntryId & 3) != 1 || track <= 0) {
            return false;
        }
        const uint64_t high = static_cast<uint64_t>(m_EntryId) & 0xFFFFFFFF00000000ull;
        const uint32_t low = (static_cast<uint32_t>(track - 1) << 2) | 1u;
        entryId = static_cast<int64_t>(high | low);
        return true;
    }
    if (m_MediumType == TYPE_AUDIO_DISC) {
        entryId = track;
        return true;
    }
    return false;
}

}}}}
