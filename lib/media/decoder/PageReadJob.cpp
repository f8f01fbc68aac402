/*
 * Passes one read job between the page ring and the decoder's worker, with m_Pending set from the
 * post until the job is taken back, so two reads are never out together.
 */
#include "lib/media/decoder/PageReadJob.h"

#include "common/dispatch/TransmissionController.h"
#include "lib/media/decoder/AudioOut.h"
#include "lib/media/decoder/Decoder.h"

namespace qrn { namespace media { namespace decoder {

using qrn::common::dispatch::TransmissionController;

namespace {
const uint32_t WAIT_FOREVER = 0xFFFFFFFFu;
}

PageReadJob::PageReadJob(qrn::media::demux::Reader* file, const PageBufferDescription& buffer)
    : m_Pages(file, &m_Job, buffer)
{
}

void PageReadJob::collect(Decoder* decoder)
{
    if (m_Pending && decoder->workerCheck() == &m_Job) {
        // Taking the read can prepare the next one, which a following post then sends.
        m_Pages.onReadComplete();
        m_Pending = false;
    }
}

void PageReadJob::post(Decoder* decoder)
{
    // m_Pending is tested first because takeReadRequest clears the request: asking while a read is
    // out would lose it.
    if (!m_Pending && m_Pages.takeReadRequest()) {
        decoder->workerPost(&m_Job);
        m_Pending = true;
    }
}

bool PageReadJob::drain(bool& endIssued)
{
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    m_Pages.getContiguousData(&data, &length);
    m_Pages.consume(length);
    // The first call returns false even with nothing left to drop, as the end record may have to
    // wait for a read still out.
    if (!endIssued) {
        m_Pages.endStream();
        endIssued = true;
        return false;
    }
    return m_Pages.handleIncompleteData(0, 0) < 0;
}

void PageReadJob::finish(AudioOut* audioOut, Decoder* decoder, bool discard)
{
    if (discard)
        audioOut->discard();
    audioOut->flush();
    // The job's completion may already have been dispatched by the last
    // wait between steps, so look first.
    while (m_Pending) {
        if (decoder->workerCheck() == &m_Job) {
            m_Pending = false;
            break;
        }
        TransmissionController::waitForTransmission(WAIT_FOREVER);
    }
}

}}}
