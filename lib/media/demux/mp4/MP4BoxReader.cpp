/*
 * Shifts reads by the payload's start and cuts them at its end. The range is fixed when the object
 * is built, so later skips on the iterator do not move it.
 */
#include "lib/media/demux/mp4/MP4BoxReader.h"

#include <algorithm>

#include "lib/media/demux/LocatorBuilder.h"
#include "lib/media/demux/mp4/MP4BoxIterator.h"

namespace qrn { namespace media { namespace demux { namespace mp4 {

MP4BoxReader::MP4BoxReader(const MP4BoxIterator& box)
    : m_Start(box.getPayloadPosition()), m_Length(box.getPayloadLeft()), m_File(box.getFile())
{
}

uint32_t MP4BoxReader::read(int64_t position, void* buffer, uint32_t length)
{
    if (position < 0 || position >= m_Length)
        return 0;
    const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(length, m_Length - position));
    return m_File->read(m_Start + position, buffer, n);
}

bool MP4BoxReader::describe(LocatorBuilder& builder)
{
    if (!m_File->describe(builder))
        return false;
    // m_Start counts from the start of m_File, so the file's own description must come first.
    builder.addRange(m_Start, m_Length);
    return true;
}

}}}}
