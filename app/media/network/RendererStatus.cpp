/*
 * Stores the last value of each field group and notes in two masks which groups hold a value and
 * which changed. The setters compare first, let mark update the masks, and store only when mark
 * returns true. merge goes through the same setters, so a value taken from another status counts
 * as a change here only if it differs.
 */
#include "app/media/network/RendererStatus.h"

namespace qrn { namespace halden2 { namespace media { namespace network {

bool RendererStatus::mark(uint32_t bit, bool same)
{
    // A group without a value accepts even its member's initial value: the first setVolume(0) sets
    // bit 4 in both masks, a second one does nothing.
    if (isValid(bit) && same) {
        return false;
    }
    m_Valid |= bit;
    m_Changed |= bit;
    return true;
}

void RendererStatus::setTransportStatus(int32_t status)
{
    if (mark(TransportStatus, status == m_TransportStatus))
        m_TransportStatus = status;
}

void RendererStatus::setPlayState(int32_t state)
{
    if (mark(PlayState, state == m_PlayState))
        m_PlayState = state;
}

void RendererStatus::setPlayMode(int32_t mode)
{
    if (mark(PlayMode, mode == m_PlayMode))
        m_PlayMode = mode;
}

void RendererStatus::setVolume(uint16_t volume)
{
    if (mark(Volume, volume == m_Volume))
        m_Volume = volume;
}

void RendererStatus::setMaxVolume(uint16_t maximum)
{
    if (mark(MaxVolume, maximum == m_MaxVolume))
        m_MaxVolume = maximum;
}

void RendererStatus::setTrackTime(uint32_t lengthMs, uint32_t elapsedMs)
{
    // Length and elapsed time form one group, so a change in either stores both.
    if (mark(TrackTime, lengthMs == m_TrackLength && elapsedMs == m_Elapsed)) {
        m_TrackLength = lengthMs;
        m_Elapsed = elapsedMs;
    }
}

void RendererStatus::setTrackDetails(const Details& details)
{
    if (mark(TrackDetails, details == m_Details))
        m_Details = details;
}

void RendererStatus::merge(const RendererStatus& other)
{
    // The changed bits of `other` stay set; until its owner clears them, another merge applies the
    // same groups again.
    if (other.isValidAndChanged(TransportStatus))
        setTransportStatus(other.m_TransportStatus);
    if (other.isValidAndChanged(PlayState))
        setPlayState(other.m_PlayState);
    if (other.isValidAndChanged(PlayMode))
        setPlayMode(other.m_PlayMode);
    if (other.isValidAndChanged(Volume))
        setVolume(other.m_Volume);
    if (other.isValidAndChanged(MaxVolume))
        setMaxVolume(other.m_MaxVolume);
    if (other.isValidAndChanged(TrackTime))
        setTrackTime(other.m_TrackLength, other.m_Elapsed);
    if (other.isValidAndChanged(TrackDetails))
        setTrackDetails(other.m_Details);
}

}}}}
