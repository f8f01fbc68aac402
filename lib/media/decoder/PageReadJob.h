// The read-ahead of the players that decode from one contiguous run of
// bytes (the frame-based players and the simple player): the circular page
// reader over the player's buffer and its one read job, which runs on the
// decoder's worker. A player builds one on the decoder thread for each
// play, lets it collect and post the job between its steps, drains the old
// stream with it before a jump, and ends the play with `finish`, which does
// not return while the job is still out on the worker.
#pragma once

#include "lib/media/decoder/CircularPageReader.h"
#include "lib/media/decoder/RunnableReader.h"

namespace qrn { namespace media { namespace decoder {

class AudioOut;
class Decoder;

class PageReadJob {
public:
    PageReadJob(qrn::media::demux::Reader* file, const PageBufferDescription& buffer);
    PageReadJob(const PageReadJob&) = delete;
    PageReadJob& operator=(const PageReadJob&) = delete;

    CircularPageReader& pages() { return m_Pages; }
    // The job has been posted to the worker and not collected yet.
    bool isPending() const { return m_Pending; }
    // When the worker has handed the job back, the page reader takes the
    // read; nothing otherwise.
    void collect(Decoder* decoder);
    // Posts the page reader's read request, if it has one and no read is
    // out.
    void post(Decoder* decoder);
    // Drops the data at the read point and ends the stream; true once the
    // old stream has drained. Called again until then; `endIssued` keeps
    // whether the end has been asked.
    bool drain(bool& endIssued);
    // The end of a play: the audio output's pending samples are discarded
    // when `discard`, the rest is flushed, and the job is waited for.
    void finish(AudioOut* audioOut, Decoder* decoder, bool discard);

private:
    RunnableReader m_Job;
    CircularPageReader m_Pages;
    bool m_Pending = false;
};

}}}
