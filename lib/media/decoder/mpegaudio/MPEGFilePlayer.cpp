/*
 * Decodes MPEG audio one frame at a time for the frame-based player and estimates the play time
 * from sampled frame headers. decodeFrame() looks for a header, asks for more data or skips
 * garbage, and passes a frame at the block's start to tryDecoding(); the last frame goes there
 * through decodeLastFrame() and a padded copy. The estimation reads a block per window, chains its
 * headers in scanBlock() and feeds the records to the estimator. Both paths use the same driver,
 * so the estimation resets it when done.
 */
#include "lib/media/decoder/mpegaudio/MPEGFilePlayer.h"

#include <cmath>
#include <cstring>
#include <exception>
#include <vector>

#include "common/errors/Assert.h"
#include "lib/media/decoder/AudioOut.h"
#include "lib/media/demux/Reader.h"

namespace qrn { namespace media { namespace decoder { namespace mpegaudio {

using qrn::media::codec::mpegaudio::MpegAudioDriver;

namespace {
// Frames skipped after the stream's parameters changed, the changed one
// included.
const int8_t HEADER_CHANGE_FRAMES = 5;
// A successor header counts as adjacent when it starts this close to the
// computed end of the frame.
const uint32_t ADJACENT_SLACK = 10;
}

MPEGFilePlayer::MPEGFilePlayer(qrn::media::demux::Reader* file, const PageBufferDescription& buffer, bool replay,
                               const ResumeInfo& resume, qrn::media::demux::StringDecoder* stringDecoder,
                               uint8_t formatOption, const std::string& /*locatorPrefix*/,
                               qrn::common::types::BufferDescriptor<char> textBuffer, const char* loggerName)
    : FrameBasedFilePlayer(loggerName, file, buffer, replay, resume, stringDecoder, formatOption, textBuffer)
{
    m_Driver.input_bit_stream.SetAcceptMpeg25(formatOption != 0);
}

MPEGFilePlayer::~MPEGFilePlayer() = default;

MPEGFilePlayer::Header MPEGFilePlayer::currentHeader() const
{
    Header h;
    h.m_SampleRate = m_Driver.fr_ps.sample_rate;
    h.m_Version = m_Driver.fr_ps.version;
    h.m_Layer = m_Driver.fr_ps.layer;
    h.m_ErrorProtection = m_Driver.fr_ps.error_protection;
    h.m_SamplesPerFrame = m_Driver.fr_ps.samples_per_frame;
    return h;
}

void MPEGFilePlayer::fillFromHeader(FrameInfo* info) const
{
    info->m_Samples = m_Driver.fr_ps.samples_per_frame;
    info->m_SampleRate = m_Driver.fr_ps.sample_rate;
    info->m_BitRate = m_Driver.fr_ps.bitrate_kbps;
}

// Tells the caller through m_Consumed how far to move on and through the result whether to come
// back with the rest, with more data or with the next frame. A header up to one byte into the
// block is decoded in place; from two bytes on, the garbage before it is dropped first.
int32_t MPEGFilePlayer::decodeFrame(bool write, AudioOut* out, FrameInfo* info, const uint8_t* data, uint32_t size)
{
    m_Driver.have_header = false;
    m_Driver.input_bit_stream.SetBuffer(data, size);
    const int r = m_Driver.ReadHeader();
    const int32_t syncBegin = m_Driver.input_bit_stream.GetSyncBegin();
    if (r == MpegAudioDriver::kNeedMore && isLastData() && syncBegin >= 0) {
        if (syncBegin >= 2) {
            // Come back with the header at the start of the block.
            m_Driver.output.TakeFrame();
            info->m_Consumed = static_cast<uint32_t>(syncBegin);
            fillFromHeader(info);
            return dr_Skip;
        }
        const int32_t last = decodeLastFrame(write, out, info, data + syncBegin, size - syncBegin);
        if (last >= 0)
            return last;
        // The attempt left the driver on m_Tail, so it is put back on the caller's data and the
        // header read again for fillFromHeader(). The values of r and syncBegin still stand, so
        // the request for more data follows.
        m_Driver.have_header = false;
        m_Driver.input_bit_stream.SetBuffer(data, size);
        m_Driver.ReadHeader();
    }
    if (r == MpegAudioDriver::kNeedMore) {
        info->m_Consumed = syncBegin >= 0 ? static_cast<uint32_t>(syncBegin) : m_Driver.input_bit_stream.GetByteIndex();
        m_Driver.output.TakeFrame();
        fillFromHeader(info);
        return dr_NeedMore;
    }
    // The first header becomes the reference, otherwise the start of the stream would count as a
    // change of parameters and cost five frames.
    if (m_FirstFrame) {
        m_Reference = currentHeader();
        m_FirstFrame = false;
    }
    if (syncBegin >= 2) {
        // Come back with the header at the start of the block.
        m_Driver.output.TakeFrame();
        info->m_Consumed = static_cast<uint32_t>(syncBegin);
        fillFromHeader(info);
        return dr_Skip;
    }
    return tryDecoding(write, out, info);
}

int32_t MPEGFilePlayer::decodeLastFrame(bool write, AudioOut* out, FrameInfo* info, const uint8_t* frame,
                                        uint32_t size)
{
    // The room for the frame itself is 2896 bytes. A 417-byte frame gives a buffer of 417 + 4 + 32
    // = 453 bytes, in which the copied header plays the part of the next frame's.
    const uint32_t room = sizeof m_Tail - TAIL_HEADER_BYTES - TAIL_ZEROS;
    if (size < TAIL_HEADER_BYTES || size > room)
        return -1;
    std::memcpy(m_Tail, frame, size);
    std::memcpy(m_Tail + size, frame, TAIL_HEADER_BYTES);
    std::memset(m_Tail + size + TAIL_HEADER_BYTES, 0, TAIL_ZEROS);
    m_Driver.have_header = false;
    m_Driver.input_bit_stream.SetBuffer(m_Tail, size + TAIL_HEADER_BYTES + TAIL_ZEROS);
    // The header must sit at the very start and its computed length must fit in the bytes given,
    // or a cut-off frame would be decoded into the copied header and the zeros.
    if (m_Driver.ReadHeader() != MpegAudioDriver::kOk || m_Driver.input_bit_stream.GetSyncBegin() != 0 ||
        m_Driver.fr_ps.frameBytes() > size)
        return -1;
    if (m_FirstFrame) {
        m_Reference = currentHeader();
        m_FirstFrame = false;
    }
    return tryDecoding(write, out, info);
}

int32_t MPEGFilePlayer::tryDecoding(bool write, AudioOut* out, FrameInfo* info)
{
    const int32_t syncBegin = m_Driver.input_bit_stream.GetSyncBegin();
    QRN_ASSERT_FATAL(syncBegin >= 0);
    const Header header = currentHeader();
    const bool changed = !(header == m_Reference);
    if (changed) {
        m_Reference = header;
        m_HeaderChangeCountdown = HEADER_CHANGE_FRAMES;
    }
    // The test uses the countdown before it is lowered. After a change it stands at 5; the next
    // four matching frames find 5, 4, 3 and 2 and are skipped, and the fifth finds 1 and is
    // decoded.
    const bool skip = changed || m_HeaderChangeCountdown > 1;
    if (!changed && m_HeaderChangeCountdown > 0)
        --m_HeaderChangeCountdown;
    if (skip) {
        m_Driver.output.TakeFrame();
        // One byte past the header is enough to keep the search from finding the same one again.
        info->m_Consumed = static_cast<uint32_t>(syncBegin) + 1;
        return dr_Skip;
    }
    const uint32_t frameBytes = m_Driver.fr_ps.frameBytes();
    const uint32_t samplesPerFrame = m_Driver.fr_ps.samples_per_frame;
    const int result = m_Driver.DecodeFrame();
    // The number of sample pairs is read before TakeFrame() is called, and a frame counts as
    // decoded only when it is complete.
    const uint32_t pairs = m_Driver.output.m_Index;
    if (result == MpegAudioDriver::kOk && pairs == samplesPerFrame) {
        int32_t outcome = dr_Decoded;
        // With write false the output is left out and takeDiscontinuity() is not called, so a
        // pending mark stays for a frame that is written.
        if (write && !out->write(m_Driver.output.pairs(), pairs, m_Driver.fr_ps.sample_rate, 2, takeDiscontinuity()))
            outcome = dr_Fatal;
        info->m_Consumed = m_Driver.input_bit_stream.GetByteIndex();
        info->m_Samples = pairs;
        info->m_SampleRate = m_Driver.fr_ps.sample_rate;
        info->m_Channels = 2;
        info->m_BitRate = m_Driver.fr_ps.bitrate_kbps;
        m_Driver.output.TakeFrame();
        return outcome;
    }
    m_Driver.output.TakeFrame();
    if (result == MpegAudioDriver::kNoOutput) {
        // Main data not yet in the reservoir: search again 2 bytes before the
        // computed end of this frame.
        info->m_Consumed = static_cast<uint32_t>(syncBegin) + (frameBytes > 2 ? frameBytes - 2 : 1);
        return dr_Skip;
    }
    info->m_Consumed = static_cast<uint32_t>(syncBegin) + 1;
    return dr_Skip;
}

bool MPEGFilePlayer::readSample(int64_t position, uint8_t* block)
{
    uint32_t got = 0;
    try {
        // A read may return less than asked, so it is repeated until the block is full or nothing
        // more comes. An exception ends in the same length check and makes the result false.
        while (got < ESTIMATION_BLOCK) {
            const uint32_t n = m_Reader->read(position + got, block + got, ESTIMATION_BLOCK - got);
            if (n == 0)
                break;
            got += n;
        }
    } catch (const std::exception& e) {
        logLevelColour(4, 2, "play time estimation: read failed: %s", e.what());
    }
    return got >= ESTIMATION_BLOCK;
}

// Follows headers from frame to frame: the computed end of one must lead to another with the same
// parameters before the first is recorded. The bit rate is not part of the comparison, so frames
// of varying bit rate still form a chain. The last frame in the block has no successor there and
// is not recorded.
void MPEGFilePlayer::scanBlock(const uint8_t* block)
{
    uint32_t o = 0;
    while (o < ESTIMATION_BLOCK) {
        m_Driver.Reset();
        m_Driver.input_bit_stream.SetBuffer(block + o, ESTIMATION_BLOCK - o);
        if (m_Driver.ReadHeader() == MpegAudioDriver::kNeedMore)
            return;
        const uint32_t t = o + static_cast<uint32_t>(m_Driver.input_bit_stream.GetSyncBegin());
        const Header header = currentHeader();
        const auto& f = m_Driver.fr_ps;
        const uint32_t slotBytes = f.slot_bits / 8u;
        if (slotBytes == 0 || f.sample_rate == 0)
            return;
        // With 1152 samples, one-byte slots, 128 kbit/s and 44100 Hz this is 144 * 128000 / 44100,
        // rounded down to 417 slots; a padded frame has 418.
        const uint32_t slots = static_cast<uint32_t>(
            std::floor(std::floor(f.samples_per_frame / 8.0 / slotBytes) * 1000.0 * f.bitrate_kbps / f.sample_rate));
        const uint32_t frameLength = slotBytes * (slots + f.padding);
        // f refers to the driver's current header, so the record is made before the next
        // ReadHeader() replaces it.
        const FrameRecord record = {t, frameLength, f.samples_per_frame, f.sample_rate, f.bitrate_kbps,
                                    f.version, f.layer, f.error_protection};
        const uint32_t n = t + frameLength;
        if (n >= ESTIMATION_BLOCK || frameLength == 0)
            return;
        m_Driver.Reset();
        m_Driver.input_bit_stream.SetBuffer(block + n, ESTIMATION_BLOCK - n);
        if (m_Driver.ReadHeader() == MpegAudioDriver::kNeedMore)
            return;
        if (m_Driver.input_bit_stream.GetByteIndex() <= ADJACENT_SLACK && currentHeader() == header) {
            m_Frames.push_back(record);
            o = n;
        } else {
            // A broken chain: what was gathered before it is not trusted.
            m_Frames.clear();
            o = t + 1;
        }
    }
}

void MPEGFilePlayer::measureWindow(int64_t start, int64_t length, uint8_t* sampledChunks)
{
    m_Estimation.addPart(start, length);
    std::vector<uint8_t> block(ESTIMATION_BLOCK, 0);
    // The part is registered even when its block cannot be read; then it has no frames and is not
    // counted as sampled.
    const int64_t position = start + length / 2;
    if (!readSample(position, block.data()))
        return;
    scanBlock(block.data());
    for (const FrameRecord& r : m_Frames) {
        m_Estimation.addBytes(r.m_SamplesPerFrame, r.m_SampleRate, r.m_Length, r.m_BitRate, position + r.m_Offset,
                              static_cast<float>(r.m_Length) * 20.0f / ESTIMATION_BLOCK);
    }
    ++*sampledChunks;
}

void MPEGFilePlayer::doPlaytimeEstimation(uint8_t* sampledChunks)
{
    m_Estimation.setSize(m_AudioEnd - m_AudioStart);
    for (uint32_t k = 0; k < ESTIMATION_PARTS; ++k) {
        // Records of the previous window must go, or measureWindow() would add them again at
        // positions of this one.
        m_Frames.clear();
        const int64_t start = m_AudioStart + static_cast<int64_t>(k) * ESTIMATION_WINDOW;
        const int64_t length = std::min<int64_t>(m_AudioEnd - start, ESTIMATION_WINDOW);
        if (start >= m_AudioEnd || length < ESTIMATION_BLOCK)
            break;
        measureWindow(start, length, sampledChunks);
    }
    m_Frames.clear();
    if (*sampledChunks > 0) {
        const auto& last = m_Estimation.getPart(m_Estimation.getPartCount() - 1);
        const int64_t end = last.StartingPos + last.Size;
        // The windows reach at most 10 MiB into the audio. Whatever follows is added as one part
        // without samples, so that the parts cover the audio to its end.
        if (end < m_AudioEnd)
            m_Estimation.addPart(end, m_AudioEnd - end);
        m_Estimation.computeEstimation();
        if (m_Estimation.isVbr()) {
            m_Tags.setVbr(true);
            setEstimationActive(true);
        }
        m_Tags.setPlayTime(static_cast<int32_t>(m_Estimation.getEstimation() / 1000));
    } else {
        m_Tags.setVbr(true);
        setEstimationActive(true);
        // No window was sampled, so the play time is set from the size alone, one unit per 16384
        // bytes: 4,000,000 bytes give 244.
        m_Tags.setPlayTime(static_cast<int32_t>((m_AudioEnd - m_AudioStart) >> 14));
    }
    m_Driver.Reset();
}

}}}}
