// A Reader over the unread payload of an iterator's current box: lets a
// reader made for whole files (the ID3v2 reader of an 'ID32' box) read a
// box, and describes itself as the file's locator with the payload range.
#pragma once

#include <cstdint>

#include "lib/media/demux/Reader.h"

namespace qrn { namespace media { namespace demux { namespace mp4 {

class MP4BoxIterator;

class MP4BoxReader : public Reader {
public:
    explicit MP4BoxReader(const MP4BoxIterator& box);

    // Cut to the payload; 0 at or beyond its end.
    uint32_t read(int64_t position, void* buffer, uint32_t length) override;
    int64_t getSize() override { return m_Length; }
    bool describe(LocatorBuilder& builder) override;

private:
    int64_t m_Start;
    int64_t m_Length;
    Reader* m_File;
};

}}}}
