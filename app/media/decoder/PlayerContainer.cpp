/*
 * Holds a job's player and readers and takes them down in a fixed order, with a time limit on
 * closing the file.
 */
#include "app/media/decoder/PlayerContainer.h"

#include "app/media/decoder/BoundedClose.h"
#include "lib/media/common/Loggable.h"

namespace qrn { namespace halden2 { namespace media { namespace decoder {

PlayerContainer::PlayerContainer(std::unique_ptr<qrn::media::decoder::FilePlayer> player,
                                 std::unique_ptr<qrn::media::demux::Reader> baseReader,
                                 std::unique_ptr<qrn::media::demux::ReblockReader> blockCache, int fd)
    : FilePlayerContainer(std::move(player)),
      m_BaseReader(std::move(baseReader)),
      m_BlockCache(std::move(blockCache)),
      m_Fd(fd)
{
}

PlayerContainer::~PlayerContainer()
{
    closeJobFile(m_Fd);
    // The cache was built on a raw pointer to the base reader, so it must go first; the player,
    // held by the base class, outlasts both.
    m_BlockCache.reset();
    m_BaseReader.reset();
}

void closeJobFile(int fd)
{
    // A negative descriptor, as for a network location, is skipped.
    if (fd >= 0 && !closeBounded(fd, PlayerContainer::CLOSE_TIMEOUT_MS)) {
        qrn::media::common::Loggable::logStatic("closing file %d did not return within %u ms, going on", fd,
                                                PlayerContainer::CLOSE_TIMEOUT_MS);
    }
}

}}}}
