/*
 * Takes over the player and asserts that it exists.
 */
#include "lib/media/decoder/FilePlayerContainer.h"

#include "common/errors/Assert.h"

namespace qrn { namespace media { namespace decoder {

FilePlayerContainer::FilePlayerContainer(std::unique_ptr<FilePlayer> player)
    : m_FilePlayer(std::move(player))
{
    // The member is checked because the move emptied the parameter.
    QRN_ASSERT_FATAL(m_FilePlayer.get() != NULL);
}

FilePlayerContainer::~FilePlayerContainer() = default;

}}}
