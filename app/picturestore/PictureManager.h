// The slot table of the picture store: a fixed number of numbered slots in
// one folder, each free or holding one recoded picture file ("f0000" ...),
// with the HMI's reference count, the id the picture was imported under and
// a generation that grows each time the slot is taken. The table lives in
// "index.dat" beside the slot files and is written whole after every change.
// Only the picture-store service's worker thread uses it; it has no lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/logging/Logger.h"

namespace qrn { namespace halden2 { namespace picturestore {

class PictureManager {
public:
    static constexpr uint32_t INDEX_MAGIC = 0x16F6D7AA;
    static constexpr int32_t INDEX_VERSION = 2;
    // The slots of the unit's picture store.
    static constexpr int32_t STORE_SLOTS = 400;

    // One slot, as it lies in memory and in the index file.
    struct Slot {
        int32_t refCounter;   // 0: free
        int32_t id;           // the import's context; 0 when free
        int32_t generation;   // kept when the slot is freed
    };

    // Makes `slotCount` free slots and loads the index file of `directory`.
    PictureManager(const std::string& directory, int32_t slotCount);

    // Reads the index file; a missing or invalid one leaves every slot free.
    void load();
    // Writes the index file whole through a shadow copy; false when it could
    // not be written (the old file then stays as it was).
    bool save();

    // The first free slot, taken for `id` with the next generation; -1 when
    // every slot is used.
    int32_t allocate(int32_t id);
    // Removes the slot file and frees a used slot; a free slot stays as it is.
    void releaseSlot(int32_t slot);
    // Adds delta to the counter, kept within 0 .. INT32_MAX; 0 frees the slot.
    void changeReferenceCounter(int32_t slot, int32_t delta);

    int32_t getReferenceCounter(int32_t slot) const;
    int32_t getId(int32_t slot) const;
    int32_t getGeneration(int32_t slot) const;
    bool isUsed(int32_t slot) const { return getReferenceCounter(slot) != 0; }
    int32_t getSlotCount() const { return static_cast<int32_t>(m_Data.size()); }

    int32_t findId(int32_t id) const { return findUsed(0, id, ~0); }
    int32_t findNextId(int32_t after, int32_t id) const { return findUsed(after + 1, id, ~0); }
    int32_t findFirstUsed() const { return findUsed(0, 0, 0); }
    int32_t findNextUsed(int32_t after) const { return findUsed(after + 1, 0, 0); }

    // The directory followed by "/f%04d".
    std::string slotPath(int32_t slot) const;
    // The slot whose file is exactly `path`, or -1.
    int32_t findSlotByPath(const std::string& path) const;

    const std::string& getDirectory() const { return m_Directory; }
    std::string indexPath() const { return m_Directory + "/index.dat"; }

private:
    // The first used slot at or after `from` whose id masked equals value.
    int32_t findUsed(int32_t from, int32_t value, int32_t mask) const;
    void checkSlot(int32_t slot) const;

    std::string m_Directory;
    std::vector<Slot> m_Data;
    common::logging::Logger m_Log;
};

}}}
