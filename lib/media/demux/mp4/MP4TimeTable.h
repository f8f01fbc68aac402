// Resolves a sample of an MP4 track to its time and duration (in the
// track's time-scale units) from the time-to-sample table ('stts'), read
// through a buffered reader with a buffer the caller lends. A cursor keeps
// the entry of the last sample asked; the last entry covers every later
// sample. A sample is found by its time run by run, never sample by sample,
// so that seeks cost the same in any track length.
#pragma once

#include <cstdint>

#include "common/types/BufferDescriptor.h"
#include "lib/media/demux/BufferedReader.h"
#include "lib/media/demux/mp4/MP4Demuxer.h"

namespace qrn { namespace media { namespace demux { namespace mp4 {

class MP4TimeTable {
public:
    MP4TimeTable(Reader* file, const MP4Demuxer::Table& timeToSample,
                 qrn::common::types::BufferDescriptor<uint8_t> buffer);

    int64_t getSampleTime(uint32_t n);
    uint32_t getSampleDuration(uint32_t n);
    // The first of the `sampleCount` samples whose time is at least `time`;
    // `sampleCount` when none is.
    uint32_t findFirstSampleFrom(int64_t time, uint32_t sampleCount);

private:
    // An entry that cannot be read reads as 99999 samples of duration 1.
    void readEntry(uint32_t index);
    void moveTo(uint32_t n);
    void restart();

    BufferedReader m_Entries;
    uint32_t m_EntryCount;
    uint32_t m_Count = 0;
    uint32_t m_Delta = 0;
    uint32_t m_Index = 0;
    uint64_t m_FirstSample = 0;
    int64_t m_StartTime = 0;
};

}}}}
