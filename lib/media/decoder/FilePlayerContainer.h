// Owner of one player and of whatever else its job needs (the decoder
// thread's container adds the readers and the file handle). The subclass part
// is destroyed first, the player last, so a player's destructor must not read.
#pragma once

#include <memory>

#include "lib/media/decoder/FilePlayer.h"

namespace qrn { namespace media { namespace decoder {

class FilePlayerContainer {
public:
    // Takes the player; it must not be null.
    explicit FilePlayerContainer(std::unique_ptr<FilePlayer> player);
    virtual ~FilePlayerContainer();

    FilePlayer* getPlayer() const { return m_FilePlayer.get(); }

    FilePlayerContainer(const FilePlayerContainer&) = delete;
    FilePlayerContainer& operator=(const FilePlayerContainer&) = delete;

protected:
    std::unique_ptr<FilePlayer> m_FilePlayer;
};

}}}
