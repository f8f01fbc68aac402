// Makes the player for a decoder job (by its file type) together with the
// readers it needs. Implemented by the decoder thread; the engine calls it on
// its worker when a job opens.
#pragma once

#include <cstdint>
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
    // On the decoder thread, before a job's opening is handed to the
    // worker: the job's reads may wait for their data.
    virtual void allowReads() {}
    // The job is being stopped (or the decoder shut down), any thread: the
    // reads of the job that wait on the network end at once with an error,
    // and so do its later ones, so that the worker and the player come back
    // without waiting for the data.
    virtual void abortReads() {}
    // Any thread: a count of the answers the network reads of the jobs got
    // (a response head, a read served); it moves while a server answers,
    // however slowly. Readers that never wait on a network do not count.
    virtual uint32_t getReadAnswers() { return 0; }
};

}}}
