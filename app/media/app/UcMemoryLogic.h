// The layout of the active medium's fast copy in the vehicle
// microcontroller's memory: a header of 8 bytes at 0 and three slices of 40
// bytes at 8, 48 and 88. Two slices hold the current track and time data,
// the third is free, so a new slice is always written to a free place before
// the header points at it. At start it reads the header and the slices; when
// the stored slot's medium becomes ready the last-state memory offers the
// data to its device through handleDevReady; every 5 s tick writes what
// changed, and so does the power-down's save before it stores anything.
// Driven by MediaLSM on the main thread (step on its event 5).
#pragma once

#include <cstdint>

#include "app/media/app/UcMemoryAccess.h"
#include "common/dispatch/SemaphoreEvent.h"
#include "lib/media/common/Loggable.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

class DeviceConnection;

class UcMemoryLogic : public qrn::media::common::Loggable {
public:
    static constexpr uint32_t HEADER_SIZE = 8;
    static constexpr uint32_t SLICE_SIZE = 40;
    static constexpr uint32_t DEVICE_HEADER_SIZE = 6;
    // Device data parts of c_SaveState / c_RestoreState.
    static constexpr int32_t PART_TRACK = 1;
    static constexpr int32_t PART_TIME = 2;
    static constexpr int32_t PART_HEADER = 4;

    enum State {
        LoadHeaderSlice = 0,
        LoadTimeSlice = 1,
        LoadTrackSlice = 2,
        RestoreWait = 3,
        RestoreHeader = 4,
        RestoreTrack = 5,
        RestoreTime = 6,
        Operable = 7,
        SaveTrackSlice = 8,
        SaveTimeSlice = 9,
        SaveNewHeaderSlice = 10,
        SaveNewTrackSlice = 11,
        SaveNewTimeSlice = 12,
        SaveHeaderSlice = 13,
    };

    enum Mark : uint8_t {
        mk_FullSave = 1,
        mk_Track = 2,
        mk_Time = 4,
        mk_UserChange = 8,
        mk_Erased = 16,
    };

    UcMemoryLogic(UcMemoryAccess* access, qrn::common::dispatch::SemaphoreEvent* notify);

    void start() { enter(LoadHeaderSlice); }
    void step();
    bool isLoaded() const { return m_State > LoadTrackSlice; }
    // A save chain (slices and header) is being written.
    bool isWriting() const { return m_State >= SaveTrackSlice; }
    void userChange(uint8_t user);
    void deviceLost(uint8_t slot);
    bool handleDevReady(uint8_t user, uint8_t slot, int32_t mediumIndex, DeviceConnection* connection);
    void tick(uint8_t user, uint8_t slot, int32_t mediumIndex, DeviceConnection* connection);
    void setMark(uint8_t mark) { m_Marks |= mark; }

    State getState() const { return m_State; }
    uint8_t getMarks() const { return m_Marks; }
    uint8_t getTrackSlice() const { return m_TrackSlice; }
    uint8_t getTimeSlice() const { return m_TimeSlice; }
    const uint8_t* getHeader() const { return m_Header; }

    // Offset of slice n (0..3) in the memory; slice 0 ("none") lands at 224.
    static uint32_t sliceOffset(uint8_t slice) { return (slice * SLICE_SIZE - 32) & 0xFF; }
    // The slice neither the track nor the time data occupy.
    static uint8_t nextFreeSlice(uint8_t track, uint8_t time);
    static const char* stateName(State state);

private:
    void enter(State state);
    void headerLoaded();
    void restoreStep(int32_t mediumIndex, DeviceConnection* connection);
    // c_RestoreState of a part: the device's reply (0 ok, 1 failed, 2 wait).
    int32_t restorePart(DeviceConnection& connection, int32_t mediumIndex, int32_t part, const uint8_t* data,
                        uint32_t size);
    // c_SaveState of a part into `destination` (zeros after a shorter
    // record); false, and `destination` untouched, when the device did not
    // answer.
    bool getDeviceData(DeviceConnection& connection, int32_t mediumIndex, int32_t part, uint8_t* destination,
                       uint32_t size);
    void logHeader(const char* label);

    UcMemoryAccess* m_Access;
    qrn::common::dispatch::SemaphoreEvent* m_Notify;
    State m_State = LoadHeaderSlice;
    uint8_t m_TrackSlice = 0;
    uint8_t m_TimeSlice = 0;
    uint8_t m_Header[HEADER_SIZE] = {};
    uint8_t m_TrackData[SLICE_SIZE] = {};
    uint8_t m_TimeData[SLICE_SIZE] = {};
    uint8_t m_User = 0;
    uint8_t m_Slot = 0;
    uint8_t m_Marks = 0;
};

}}}}
