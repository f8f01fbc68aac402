// One job's player with everything it reads through: the base reader (a
// local file's reader or the HTTP reader), the block cache over it and the
// file descriptor of a local file. Destruction closes the file first, with
// a bound so that a vanished medium cannot block the decoder, then deletes
// the block cache, the base reader and last the player.
#pragma once

#include <memory>

#include "lib/media/decoder/FilePlayerContainer.h"
#include "lib/media/demux/ReblockReader.h"
#include "lib/media/demux/Reader.h"

namespace qrn { namespace halden2 { namespace media { namespace decoder {

class PlayerContainer : public qrn::media::decoder::FilePlayerContainer {
public:
    static constexpr uint32_t CLOSE_TIMEOUT_MS = 2000;

    // `fd` is -1 for a network location.
    PlayerContainer(std::unique_ptr<qrn::media::decoder::FilePlayer> player,
                    std::unique_ptr<qrn::media::demux::Reader> baseReader,
                    std::unique_ptr<qrn::media::demux::ReblockReader> blockCache, int fd);
    ~PlayerContainer() override;

private:
    std::unique_ptr<qrn::media::demux::Reader> m_BaseReader;
    std::unique_ptr<qrn::media::demux::ReblockReader> m_BlockCache;
    int m_Fd;
};

// Closes the descriptor within the close time-out; logs a close that hangs.
void closeJobFile(int fd);

}}}}
