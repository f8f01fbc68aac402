// The last known state of a remote renderer, by field group, with a mask of
// the groups that hold a value and a mask of those that changed since their
// owner last cleared them. The renderer instance keeps one that the tablet
// status handler maintains and into which the renderer list puts the
// maximum volume, and one filled from the renderer's events. A value.
#pragma once

#include <cstdint>
#include <string>

namespace qrn { namespace halden2 { namespace media { namespace network {

class RendererStatus {
public:
    // Field groups, as bits of both masks.
    static constexpr uint32_t PlayState = 1;
    static constexpr uint32_t PlayMode = 2;
    static constexpr uint32_t Volume = 4;
    static constexpr uint32_t TrackTime = 8;
    static constexpr uint32_t TrackDetails = 16;
    static constexpr uint32_t MaxVolume = 32;
    static constexpr uint32_t TransportStatus = 64;
    static constexpr uint32_t AllGroups = 127;

    struct Details {
        std::string itemId, title, album, artist, genre, coverLocator;
        bool operator==(const Details& o) const
        {
            return itemId == o.itemId && title == o.title && album == o.album && artist == o.artist &&
                   genre == o.genre && coverLocator == o.coverLocator;
        }
    };

    // Each setter marks its group valid and changed unless the group was
    // valid with the same values already.
    void setTransportStatus(int32_t status);
    void setPlayState(int32_t state);
    void setPlayMode(int32_t mode);
    void setVolume(uint16_t volume);
    void setMaxVolume(uint16_t maximum);
    void setTrackTime(uint32_t lengthMs, uint32_t elapsedMs);
    void setTrackDetails(const Details& details);

    bool isValid(uint32_t bits) const { return (m_Valid & bits) == bits; }
    bool isValidAndChanged(uint32_t bits) const { return (m_Valid & m_Changed & bits) == bits; }
    void clearChanged(uint32_t bits) { m_Changed &= ~bits; }
    uint32_t getValidMask() const { return m_Valid; }
    uint32_t getChangedMask() const { return m_Changed; }

    // Takes every group that is valid and changed in `other`.
    void merge(const RendererStatus& other);

    int32_t getTransportStatus() const { return m_TransportStatus; }
    int32_t getPlayState() const { return m_PlayState; }
    int32_t getPlayMode() const { return m_PlayMode; }
    uint16_t getVolume() const { return m_Volume; }
    uint16_t getMaxVolume() const { return m_MaxVolume; }
    uint32_t getTrackLength() const { return m_TrackLength; }
    uint32_t getElapsed() const { return m_Elapsed; }
    const Details& getTrackDetails() const { return m_Details; }

private:
    // True when the group is to take the new values.
    bool mark(uint32_t bit, bool same);

    uint32_t m_Valid = 0;
    uint32_t m_Changed = 0;
    int32_t m_TransportStatus = 0;
    int32_t m_PlayState = 0;
    int32_t m_PlayMode = 0;
    uint16_t m_Volume = 0;
    uint16_t m_MaxVolume = 1;
    uint32_t m_TrackLength = 0;
    uint32_t m_Elapsed = 0;
    Details m_Details;
};

}}}}
