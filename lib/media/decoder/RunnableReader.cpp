/*
 * Performs one prepared range read, looping over short reads, and leaves a byte count and a
 * success flag for the poster.
 */
#include "lib/media/decoder/RunnableReader.h"

#include <cstddef>

#include "common/errors/Assert.h"

namespace qrn { namespace media { namespace decoder {

void RunnableReader::set(qrn::media::demux::Reader* reader, int64_t position, uint32_t size, uint8_t* destination)
{
    QRN_ASSERT_FATAL(this->m_Reader == NULL);
    m_Reader = reader;
    m_Position = position;
    m_Size = size;
    m_Destination = destination;
    m_BytesDone = 0;
    m_Success = false;
}

void RunnableReader::run()
{
    if (m_Reader == nullptr) {
        m_Success = false;
        return;
    }
    try {
        while (m_BytesDone < m_Size) {
            // If 1000 of 4096 bytes arrive, the next call asks for 3096.
            uint32_t got = m_Reader->read(m_Position + m_BytesDone, m_Destination + m_BytesDone, m_Size - m_BytesDone);
            if (got == 0) {
                break;
            }
            m_BytesDone += got;
        }
        // Also reached at an early end, so a short read counts as success; getBytesDone against
        // getSize tells them apart.
        m_Success = true;
    } catch (...) {
        // The page stays incomplete; the player decides what a short page means.
        m_Success = false;
    }
    // Cleared after a failure too, since set asserts a null reader.
    m_Reader = nullptr;
}

}}}
