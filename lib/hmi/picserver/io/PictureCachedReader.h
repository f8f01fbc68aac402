// A small look-ahead buffer in front of another picture reader: the format
// handlers sniff and read headers through it without losing bytes. Reads
// that the buffer cannot serve go to the wrapped reader straight into the
// caller's memory; a read at least as large as the buffer is not buffered.
#pragma once

#include <cstdint>
#include <string>

#include "common/logging/Logger.h"
#include "common/props/Uncopyable.h"
#include "lib/hmi/picserver/IPictureReader.h"

namespace qrn { namespace hmi { namespace picserver { namespace io {

class PictureCachedReader : public IPictureReader, private common::props::Uncopyable {
public:
    // reader may be null and is not owned.
    PictureCachedReader(IPictureReader* reader, unsigned size);
    ~PictureCachedReader() override;

    void setReader(IPictureReader* reader) { m_Reader = reader; }

    using IPictureReader::open;
    bool available() override;
    bool open(std::string id) override;
    bool close() override;
    int getImageType() override;
    unsigned read(void* dst, unsigned n) override;
    unsigned skip(unsigned n) override;
    bool reset() override;

private:
    void emptyBuffer();

    IPictureReader* m_Reader;
    uint8_t* m_Buffer;
    unsigned m_Position;
    unsigned m_Fill;
    unsigned m_Size;
    common::logging::Logger m_Log;
};

}}}}
