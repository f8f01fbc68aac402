// The shuffle memory of an audio disc in mix mode: which tracks of the
// current cycle were played and the last six picks, with a cursor that
// previous() walks back and next() forward again before it draws a new
// unplayed track. Saved and restored through the task's state blob.
#pragma once

#include <cstdint>

#include "app/media/cd/TocInfo.h"
#include "common/ipc/RpcBuffer.h"

namespace qrn { namespace halden2 { namespace media { namespace cd {

class RandomHistory {
public:
    static constexpr uint32_t MAGIC = 0x43444441;   // "CDDA"
    static constexpr uint8_t SET_BYTES = 14;
    static constexpr uint8_t DEPTH = 6;

    RandomHistory();
    // Clears the played set and the history and reseeds the generator.
    void reset();
    void markPlayed(int t);
    int next(const TocInfo& toc, int current);
    int previous(const TocInfo& toc, int current);
    void write(qrn::common::ipc::RpcBuffer& out) const;
    // Takes the saved form over only when all of it checks out.
    bool read(qrn::common::ipc::RpcBuffer& in);

    bool isPlayed(int t) const;
    uint8_t count() const { return m_Count; }
    uint8_t cursor() const { return m_Cursor; }
    int entry(int i) const { return m_History[i]; }

private:
    void clear();
    int unplayedCount(const TocInfo& toc) const;

    uint16_t m_Played[SET_BYTES / 2];
    uint8_t m_History[DEPTH];
    uint8_t m_Count;
    uint8_t m_Cursor;
};

}}}}
