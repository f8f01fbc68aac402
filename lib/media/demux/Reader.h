// The random-access byte source through which every container reader, tag
// reader and player reads its file: local files, windows of other readers,
// the block cache and network locations all implement it.
#pragma once

#include <cstdint>

namespace qrn { namespace media { namespace demux {

class LocatorBuilder;

class Reader {
public:
    virtual ~Reader() {}
    // Bytes read into the buffer; 0 only at the end of the data. A short
    // count is not an end: callers read again from the new position.
    // Throws IOError when the source cannot deliver.
    virtual uint32_t read(int64_t position, void* buffer, uint32_t length) = 0;
    virtual int64_t getSize() = 0;
    // True when the reader has put the base of a cover locator into the
    // builder.
    virtual bool describe(LocatorBuilder& builder) = 0;

    // Reads exactly `length` bytes at `position`, reading again after short
    // counts; throws FormatError when the reader ends first. IOError of the
    // reader passes through. The container and tag readers read their fixed
    // fields with it.
    static void readT(Reader& reader, uint64_t position, void* buffer, uint32_t length);
};

}}}
