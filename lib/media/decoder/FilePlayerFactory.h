// Makes the player for a decoder job (by its file type) together with the
// readers it needs. Implemented by the decoder thread; the engine calls it on
// its worker when a job opens.
#pragma once

#include <memory>

#include "lib/media/decoder/FilePlayerContainer.h"

namespace qrn { namespace media { namespace decoder {

class DecoderJob;

class FilePlayerFactory {
public:
    virtual ~FilePlayerFactory() = default;
    // Null when no player can be made (unknown file type, no reader, a file
    // refused at once).
    virtual std::unique_ptr<FilePlayerContainer> createFilePlayer(const DecoderJob& job) = 0;
};

}}}
