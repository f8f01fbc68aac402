/*
 * Keeps the playing state of one device in the controller's memory, as a state machine that loads
 * it, hands it back to the device and later saves it again. The load chain runs from
 * LoadHeaderSlice to RestoreWait; handleDevReady then restores header, track and time in that
 * order, and from Operable on tick starts the save chains. enter starts the work of a state and
 * step, called when a transfer has ended, picks the next state. The header names the slices that
 * hold the track and time data, so an ordinary save writes to an unused slice and switches over by
 * writing the header last. Nothing here takes a lock, so calls must not overlap.
 */
#include "app/media/app/UcMemoryLogic.h"

#include <cstring>

#include "app/media/app/DeviceCommand.h"
#include "app/media/app/DeviceConnection.h"
#include "common/ipc/RpcBuffer.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

using qrn::common::ipc::RpcBuffer;

namespace {

// Indexed directly by State, so the names must stand in the order of the enum and a new state
// needs its name at the same position.
const char* const STATE_NAMES[] = {"LoadHeaderSlice", "LoadTimeSlice",      "LoadTrackSlice",    "RestoreWait",
                                   "RestoreHeader",   "RestoreTrack",       "RestoreTime",       "Operable",
                                   "SaveTrackSlice",  "SaveTimeSlice",      "SaveNewHeaderSlice", "SaveNewTrackSlice",
                                   "SaveNewTimeSlice", "SaveHeaderSlice"};

bool usable(const DeviceConnection* connection)
{
    return connection != nullptr && connection->getHealth() != ch_Away && connection->getHealth() != ch_Dead;
}

}

UcMemoryLogic::UcMemoryLogic(UcMemoryAccess* access, qrn::common::dispatch::SemaphoreEvent* notify)
    : Loggable("qrn.media.UCM", 0), m_Access(access), m_Notify(notify)
{
}

const char* UcMemoryLogic::stateName(State state)
{
    return STATE_NAMES[state];
}

// Returns a slice from 1 to 3 that neither argument occupies; 0 means that part has none. For
// example, track 1 and time 2 give 3, track 3 and time 1 give 2, and track 2 and time 3 give 1.
uint8_t UcMemoryLogic::nextFreeSlice(uint8_t track, uint8_t time)
{
    if (time == 1) {
        return track == 2 ? 3 : 2;
    }
    if (track == 1) {
        return time == 2 ? 3 : 2;
    }
    return 1;
}

void UcMemoryLogic::logHeader(const char* label)
{
    log("%s=%i %i %i %i %i %i %i %i", label, m_Header[0], m_Header[1], m_Header[2], m_Header[3], m_Header[4],
        m_Header[5], m_Header[6], m_Header[7]);
}

// The work each state does on entry; the transfers it starts end in step.
void UcMemoryLogic::enter(State state)
{
    m_State = state;
    log("%s", stateName(state));
    switch (state) {
    case LoadHeaderSlice:
        m_Access->read(0, m_Header, HEADER_SIZE, m_Notify);
        break;
    case LoadTimeSlice:
        // Slice 0 lies outside the layout: its data is zeros, not read.
        if (m_TimeSlice == 0) {
            std::memset(m_TimeData, 0, SLICE_SIZE);
            // No transfer runs in this case, so the semaphore is released here to give the load
            // chain the same signal that a finished read would.
            m_Notify->release();
        } else {
            m_Access->read(sliceOffset(m_TimeSlice), m_TimeData, SLICE_SIZE, m_Notify);
        }
        break;
    case LoadTrackSlice:
        m_Access->read(sliceOffset(m_TrackSlice), m_TrackData, SLICE_SIZE, m_Notify);
        break;
    case Operable:
        // The user-change and erased marks survive this; only the save requests are dropped. Code
        // that wants a save after entering Operable must therefore set its mark afterwards.
        m_Marks &= static_cast<uint8_t>(~(mk_FullSave | mk_Track | mk_Time));
        break;
    case SaveTrackSlice:
    // Both states write the same data and differ only in what step enters next: the header after
    // SaveTrackSlice, the time slice after SaveNewTrackSlice.
    case SaveNewTrackSlice:
        m_Access->write(sliceOffset(m_TrackSlice), m_TrackData, SLICE_SIZE, m_Notify);
        break;
    case SaveTimeSlice:
    case SaveNewTimeSlice:
        m_Access->write(sliceOffset(m_TimeSlice), m_TimeData, SLICE_SIZE, m_Notify);
        break;
    case SaveNewHeaderSlice:
        // A first byte of 0 makes the stored header invalid while a full save overwrites slices 1
        // and 2, which the old header may still refer to. If the chain breaks off, the next load
        // finds nothing to restore instead of a mix of old and new data.
        m_Header[0] = 0;
        logHeader("save new before");
        m_Header[1] = static_cast<uint8_t>(m_User + m_Slot * 8);
        logHeader("save new after");
        m_Access->write(0, m_Header, HEADER_SIZE, m_Notify);
        break;
    case SaveHeaderSlice:
        logHeader("save before");
        // Packs the track slice into bits 0 and 1 and the time slice into bits 2 and 3: track 1
        // and time 2 give 9. This write makes the new slices count.
        m_Header[0] = static_cast<uint8_t>(m_TrackSlice + m_TimeSlice * 4);
        // The user takes the low three bits and the slot the five above, so user 2 in slot 4 gives
        // 34. A user above 7 would spill into the slot.
        m_Header[1] = static_cast<uint8_t>(m_User + m_Slot * 8);
        logHeader("save  after");
        m_Access->write(0, m_Header, HEADER_SIZE, m_Notify);
        break;
    // The restore states start no transfer; handleDevReady moves them on.
    default:
        break;
    }
}

void UcMemoryLogic::headerLoaded()
{
    logHeader("load headerslice");
    m_TrackSlice = m_Header[0] & 3;
    m_TimeSlice = (m_Header[0] >> 2) & 3;
    m_Slot = m_Header[1] >> 3;
    m_User = m_Header[1] & 7;
    // A track slice is required, while a time slice of 0 is allowed and means no stored time. Two
    // equal numbers cannot come from a save: a first byte of 0xFF, for instance, yields 3 and 3
    // and is rejected.
    const bool valid = m_TrackSlice != 0 && m_TrackSlice != m_TimeSlice;
    if (!valid) {
        m_TrackSlice = 0;
        m_TimeSlice = 0;
        m_Header[1] = 0;
    }
    logLevel(3, "track=%d, time=%d, medium=$%02X,user=%u, succes=%u", m_TrackSlice, m_TimeSlice, m_Slot, m_User,
             valid ? 1u : 0u);
    enter(m_TrackSlice != 0 ? LoadTimeSlice : Operable);
}

// A transfer ended. A failed load leaves nothing to restore (as an invalid
// header); a failed save chain keeps the full-save mark so the next tick
// writes everything again.
void UcMemoryLogic::step()
{
    // With time slice 0 no transfer was started, so lastFailed would speak of an earlier one and
    // is not asked.
    if (m_State != LoadTimeSlice || m_TimeSlice != 0) {
        if (m_Access->lastFailed()) {
            // These range tests depend on the enum order: load states first, then restore,
            // Operable and the save states.
            if (m_State <= LoadTrackSlice) {
                m_TrackSlice = 0;
                m_TimeSlice = 0;
                m_Header[1] = 0;
                enter(Operable);
            } else if (m_State >= SaveTrackSlice) {
                enter(Operable);
                // Has to follow enter(Operable), which clears this very mark.
                m_Marks |= mk_FullSave;
            }
            return;
        }
    }
    switch (m_State) {
    case LoadHeaderSlice:
        headerLoaded();
        break;
    case LoadTimeSlice:
        enter(LoadTrackSlice);
        break;
    case LoadTrackSlice:
        enter(RestoreWait);
        break;
    case SaveTrackSlice:
    case SaveTimeSlice:
    case SaveNewTimeSlice:
        enter(SaveHeaderSlice);
        break;
    case SaveNewHeaderSlice:
        enter(SaveNewTrackSlice);
        break;
    case SaveNewTrackSlice:
        enter(SaveNewTimeSlice);
        break;
    case SaveHeaderSlice:
        enter(Operable);
        break;
    default:
        break;
    }
}

void UcMemoryLogic::userChange(uint8_t user)
{
    if (user != m_User) {
        log("user change indicated, current %u, new %u", m_User, user);
        m_Marks |= mk_UserChange;
    }
}

void UcMemoryLogic::deviceLost(uint8_t slot)
{
    // Only the device whose state is being restored ends the restore; the loss of another slot
    // changes nothing. Going to Operable lets tick save again.
    if (m_State >= RestoreWait && m_State <= RestoreTime && slot == (m_Header[1] >> 3)) {
        logLevel(3, "device lost");
        enter(Operable);
    }
}

// Returns the device's answer: 2 means not yet, ask again, and 1 means failed; restoreStep takes
// other values as success.
int32_t UcMemoryLogic::restorePart(DeviceConnection& connection, int32_t mediumIndex, int32_t part,
                                   const uint8_t* data, uint32_t size)
{
    RpcBuffer request(64);
    request.storeInt(c_RestoreState);
    request.storeInt(mediumIndex);
    request.storeInt(part);
    request.storeBlob(data, size);
    RpcBuffer reply;
    connection.call(request, reply);
    return reply.getInt();
}

// Runs through as many parts as the device accepts in one call. An answer of 2 leaves m_State
// where it is, so the next call repeats that part and not the ones before it. The connection must
// not be null.
void UcMemoryLogic::restoreStep(int32_t mediumIndex, DeviceConnection* connection)
{
    if (m_State == RestoreWait) {
        enter(RestoreHeader);
    }
    if (m_State == RestoreHeader) {
        const int32_t result = restorePart(*connection, mediumIndex, PART_HEADER, m_Header + 2, DEVICE_HEADER_SIZE);
        if (result == 2) {
            log("(header, wait)");
            return;
        }
        if (result == 1) {
            log("(header, fail)");
            // Without its header accepted, the device is offered neither track nor time.
            enter(Operable);
            return;
        }
        log("(header, ok)");
        enter(RestoreTrack);
    }
    if (m_State == RestoreTrack) {
        if (m_TrackSlice != 0) {
            const int32_t result = restorePart(*connection, mediumIndex, PART_TRACK, m_TrackData, SLICE_SIZE);
            if (result == 2) {
                log("(track, wait)");
                return;
            }
            if (result == 1) {
                log("(track, fail)");
                enter(Operable);
                return;
            }
            log("(track, ok)");
        } else {
            log("(track, skip)");
        }
        enter(RestoreTime);
    }
    if (m_State == RestoreTime) {
        if (m_TimeSlice != 0) {
            // Only a wait matters here: as the last part, a failed time ends the restore just like
            // an accepted one.
            if (restorePart(*connection, mediumIndex, PART_TIME, m_TimeData, SLICE_SIZE) == 2) {
                log("(time, wait)");
                return;
            }
            log("(time, done)");
        } else {
            log("(time, skip)");
        }
        enter(Operable);
    }
}

// Returns false while the caller has to come again, because loading is not finished or the device
// asked to wait. True means there is nothing more to do for this device, also when the stored
// state belongs to another slot.
bool UcMemoryLogic::handleDevReady(uint8_t user, uint8_t slot, int32_t mediumIndex, DeviceConnection* connection)
{
    const uint8_t headerSlot = m_Header[1] >> 3;
    log("qrn.media.LSM: handleDevReady, curr=%i, medium=%i, userChanged=%i, conn=%p", headerSlot, slot,
        (m_Marks & mk_UserChange) ? 1 : 0, static_cast<void*>(connection));
    if (m_State < RestoreWait) {
        return false;
    }
    if (m_Marks & mk_UserChange) {
        // After a user change, the first ready call from the stored slot only takes over the user
        // and clears the mark; this call restores nothing.
        if (slot == headerSlot && connection != nullptr) {
            m_User = user;
            m_Marks &= static_cast<uint8_t>(~mk_UserChange);
        }
        log("qrn.media.LSM: %i not ours %i", headerSlot, slot);
        return true;
    }
    if (slot != headerSlot || connection == nullptr) {
        log("qrn.media.LSM: %i not ours %i", headerSlot, slot);
        return true;
    }
    m_User = user;
    log("qrn.media.LSM: ours, medium=%i", slot);
    restoreStep(mediumIndex, connection);
    return m_State > RestoreTime;
}

bool UcMemoryLogic::getDeviceData(DeviceConnection& connection, int32_t mediumIndex, int32_t part,
                                  uint8_t* destination, uint32_t size)
{
    RpcBuffer request(64);
    request.storeInt(c_SaveState);
    request.storeInt(mediumIndex);
    request.storeInt(part);
    RpcBuffer reply;
    if (!connection.call(request, reply)) {
        return false;
    }
    // A reply larger than its buffer counts only up to the capacity. A shorter one leaves zeros
    // behind it: 5 bytes for a size of 8 end in three zeros.
    const uint32_t available = reply.fits() ? reply.getSize() : reply.getCapacity();
    const uint32_t count = available < size ? available : size;
    std::memset(destination, 0, size);
    if (count > 0) {
        std::memcpy(destination, reply.getData(), count);
    }
    return true;
}

void UcMemoryLogic::tick(uint8_t user, uint8_t slot, int32_t mediumIndex, DeviceConnection* connection)
{
    // Outside Operable a load, restore or save is under way, and a save now would change the
    // slices and buffers it uses.
    if (m_State != Operable || !usable(connection)) {
        return;
    }
    // The stored state belongs to one slot and user, so a change of either replaces all of it.
    if (slot != m_Slot) {
        m_Slot = slot;
        m_Marks |= mk_FullSave;
    }
    if (user != m_User || (m_Marks & mk_UserChange)) {
        log("tick user change indicated, current %u, new %u", m_User, user);
        m_User = user;
        m_Marks |= mk_FullSave;
    }
    if (m_Marks & mk_Erased) {
        m_Marks |= mk_FullSave;
    }
    // The device's data is fetched first and taken over only when every part
    // came: a device that did not answer leaves the slices as they are and
    // the marks for the next tick.
    uint8_t header[DEVICE_HEADER_SIZE];
    uint8_t track[SLICE_SIZE];
    uint8_t time[SLICE_SIZE];
    const bool full = (m_Marks & mk_FullSave) != 0;
    const bool wantTrack = full || (m_Marks & mk_Track);
    // A track save also settles a pending time mark, since it drops the stored time.
    const bool wantTime = full || (!wantTrack && (m_Marks & mk_Time));
    if (!wantTrack && !wantTime) {
        m_Marks &= static_cast<uint8_t>(~(mk_UserChange | mk_Erased));
        return;
    }
    if (!getDeviceData(*connection, mediumIndex, PART_HEADER, header, DEVICE_HEADER_SIZE) ||
        (wantTrack && !getDeviceData(*connection, mediumIndex, PART_TRACK, track, SLICE_SIZE)) ||
        (wantTime && !getDeviceData(*connection, mediumIndex, PART_TIME, time, SLICE_SIZE))) {
        // m_Slot and m_User already hold the new values here, so the next tick sees no change; the
        // kept full-save mark is what makes it try again.
        logLevel(4, "Device of slot %u did not answer, vehicle memory kept", m_Slot);
        return;
    }
    // The first two header bytes belong to this class; the device's own part starts at the third.
    std::memcpy(m_Header + 2, header, DEVICE_HEADER_SIZE);
    State next = Operable;
    if (full) {
        m_TrackSlice = 0;
        m_TimeSlice = 0;
        // Starting from 0 and 0, the first call gives track slice 1 and the second, seeing track
        // 1, gives time slice 2.
        m_TrackSlice = nextFreeSlice(m_TrackSlice, m_TimeSlice);
        m_TimeSlice = nextFreeSlice(m_TrackSlice, m_TimeSlice);
        m_Header[1] = static_cast<uint8_t>(m_User + m_Slot * 8);
        std::memcpy(m_TrackData, track, SLICE_SIZE);
        std::memcpy(m_TimeData, time, SLICE_SIZE);
        next = SaveNewHeaderSlice;
    } else if (wantTrack) {
        const uint8_t free = nextFreeSlice(m_TrackSlice, m_TimeSlice);
        // The old time belongs to the previous track. With slice 0 a later load fills in zeros and
        // the restore skips the time. From track 1 and time 2, the new track goes to slice 3 and
        // the header byte becomes 3.
        m_TimeSlice = 0;
        m_TrackSlice = free;
        std::memcpy(m_TrackData, track, SLICE_SIZE);
        next = SaveTrackSlice;
    } else {
        // The track slice stays, and successive time saves alternate between the other two: with
        // track 3 the time goes to 1, then 2, then 1.
        m_TimeSlice = nextFreeSlice(m_TrackSlice, m_TimeSlice);
        std::memcpy(m_TimeData, time, SLICE_SIZE);
        next = SaveTimeSlice;
    }
    m_Marks &= static_cast<uint8_t>(~(mk_FullSave | mk_Track | mk_Time | mk_UserChange | mk_Erased));
    enter(next);
}

}}}}
