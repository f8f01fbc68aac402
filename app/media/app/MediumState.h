// The application's record of one medium that a source can present: whether
// it is there and reported, what type it is, what it plays and where. The
// application keeps ten (index 0 of every device, index 1 of both USB
// ports); the device-message handling writes them from the sources' messages
// and replies, the HMI services, the handlers and the last-state memory read
// them. All use happens under the application mutex.
#pragma once

#include <cstdint>
#include <string>

namespace qrn { namespace halden2 { namespace media { namespace app {

class MediumState {
public:
    // Presence states.
    enum Presence {
        pr_None = 0,
        pr_Examined = 1,
        pr_Known = 2,
        pr_Ready = 3,
        pr_Changed = 4,
    };

    // Status bits.
    static constexpr uint32_t ST_STOPPED = 0x1;
    static constexpr uint32_t ST_DB_READY = 0x8;
    static constexpr uint32_t ST_SOURCE_TYPE_12 = 0x400;
    static constexpr uint32_t ST_KNOWN_DEVICE = 0x2000;
    static constexpr uint32_t ST_DB_AVAILABLE = 0x20000;
    static constexpr uint32_t ST_DB_READY2 = 0x40000;
    static constexpr uint32_t ST_SELECTION = 0x400000;
    static constexpr uint32_t ST_DB_FULL = 0x4000000;

    // Track lengths from this many seconds on give the largest length in ms.
    static constexpr int32_t LONGEST_TRACK_S = 2147484;

    // Presence 3 or 4 stays (only the type changes); otherwise presence 4
    // when usable or gone (type 1), 1 for a medium being checked (type 3)
    // that was not there, 2 for a known medium not yet usable.
    void setMediumType(int32_t type, bool usable);
    void markChanged();
    void markReported();
    bool isReady() const { return m_Presence == pr_Ready || m_Presence == pr_Changed; }
    // Whether the source has a medium here: one being examined or known
    // counts, an empty slot (nothing reported) or a medium gone does not.
    bool hasMedium() const;

    // The type while ready, else 0.
    int32_t getMediumType() const;
    // 10 while not ready, 1 for a type beyond the table.
    int32_t getHmiMediumType() const;
    int32_t getAudioSource() const;
    int32_t getHmiSubType() const;
    int32_t getHmiSubType2() const;
    // Milliseconds plus one, so that a length of 0 s still reads as known.
    int32_t getTrackLengthMs() const;
    // `restored` marks a mode set by the last-state restore (status 0x400000).
    void setPlayMode(int32_t mode, bool restored);

    bool isPlayableMediumType() const { return isPlayableType(m_MediumType); }
    bool isUsbMediumType() const;
    bool isRemoteType() const;
    bool isAppleMediumType() const { return isRemoteType(); }
    bool isFileMediumType() const;
    bool isFileSystemType() const;
    bool featureAvailable1() const { return featureAvailable(1); }
    bool featureAvailable2() const { return featureAvailable(2); }
    bool featureAvailable4() const { return featureAvailable(4); }
    bool featureAvailable8() const { return featureAvailable(8); }
    bool hasModes() const { return m_Modes != 0; }
    bool hasPlayModes() const { return hasModes(); }
    bool hasPath() const { return !m_Path.empty(); }

    // The track number of an entry id of this medium; false when the type
    // numbers no tracks or the id is no track (a folder, for example).
    bool entryIdToTrack(int64_t entryId, int32_t& track) const;
    // The entry id of a track number on the current track's level.
    bool trackToEntryId(int32_t track, int64_t& entryId) const;

    static bool isPlayableType(int32_t type);

    int32_t m_Presence = pr_None;
    int32_t m_MediumType = 0;
    // The HMI medium type reported last for this medium (255: none yet).
    uint8_t m_LastHmiMediumType = 255;
    uint8_t m_PlayState = 0;
    int64_t m_EntryId = 0;
    int32_t m_Position = 0;
    int32_t m_TrackLength = 0;
    int32_t m_Modes = 0;
    int32_t m_Capabilities = 0;
    uint32_t m_Status = 0;
    int32_t m_PlayMode = 0;
    bool m_HasChapters = false;
    int32_t m_ChapterCount = 0;
    int32_t m_Chapter = 0;
    int64_t m_ChapterStart = 0;
    int64_t m_ChapterLength = 0;
    int32_t m_DbState = 0;
    int32_t m_DbState2 = 0;
    // The browser instance whose selection plays, -1 when none.
    int32_t m_Reserved = -1;
    std::string m_Path;
    std::string m_Identifier;
    std::string m_Name;
    std::string m_PortIdentifier;
    bool m_SameDevice = false;
    bool m_EjectedInPowerDown = true;
    uint32_t m_EjectTime = 0;

private:
    bool featureAvailable(int32_t bit) const;
    // Types 4, 6 and 7 number their tracks in the entry id's low word.
    bool numbersTracksInId() const;
};

}}}}
