/*
 * Locates ADTS frames by their sync word, decodes them during play, and samples the file to
 * estimate its play time. decodeFrame() reports in m_Consumed how far the caller may move on, also
 * past damaged data. doPlaytimeEstimation() gets its windows through readWindow() and has
 * measureWindow() decode their frames silently. Both paths share findFrame() and the one decoder
 * binding, which is therefore reopened when the estimation ends.
 */
#include "lib/media/decoder/mp4/ADTSFilePlayer.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "lib/media/decoder/AudioOut.h"
#include "lib/media/demux/Reader.h"

namespace qrn { namespace media { namespace decoder { namespace mp4 {

namespace {
// Shorter sync candidates are not frames: an ADTS header alone has 7 bytes.
const uint32_t MIN_FRAME_BYTES = 10;
}

ADTSFilePlayer::ADTSFilePlayer(qrn::media::demux::Reader* file, const PageBufferDescription& buffer, bool replay,
                               const ResumeInfo& resume, qrn::media::demux::StringDecoder* stringDecoder,
                               qrn::common::types::BufferDescriptor<char> textBuffer, const char* loggerName)
    : FrameBasedFilePlayer(loggerName, file, buffer, replay, resume, stringDecoder, 0, textBuffer),
      m_Aac(this, false)
{
}

ADTSFilePlayer::~ADTSFilePlayer() = default;

ADTSFilePlayer::FrameLocation ADTSFilePlayer::findFrame(const uint8_t* data, uint32_t size)
{
    uint32_t skipped = 0;
    while (size - skipped > MIN_FRAME_BYTES) {
        const uint8_t* p = data + skipped;
        // The mask leaves the MPEG version and CRC bits free and demands zero layer bits: FF F1
        // and FF F9 pass, while FF FB, an MP3 header, is masked to F2 and fails.
        if (p[0] == 0xFF && (p[1] & 0xF6) == 0xF0) {
            // The 13-bit length spans three bytes: with the two low bits of p[3] at 0, 0x2E in
            // p[4] and 0x60 in p[5] it is 368 + 3 = 371.
            const uint32_t length = (static_cast<uint32_t>(p[3] & 0x03) << 11) | (static_cast<uint32_t>(p[4]) << 3) |
                                    (static_cast<uint32_t>(p[5]) >> 5);
            const bool found = length > MIN_FRAME_BYTES && size - skipped >= length;
            // A length beyond the data gives neither a found frame nor a bad length, which lets
            // the caller keep the bytes and wait for more.
            return {found, skipped, found ? length : 0, length <= MIN_FRAME_BYTES};
        }
        ++skipped;
    }
    return {false, skipped, 0, false};
}

int32_t ADTSFilePlayer::decodeFrame(bool write, AudioOut* out, FrameInfo* info, const uint8_t* data, uint32_t size)
{
    const FrameLocation frame = size > 0 ? findFrame(data, size) : FrameLocation{false, 0, 0, false};
    if (!frame.m_Found) {
        // A frame cut by the end of the data, and the last bytes that may
        // start one, stay for the next read; only a false sync word is
        // stepped over.
        info->m_Consumed = frame.m_Skipped + (frame.m_BadLength ? 1 : 0);
        return dr_NeedMore;
    }
    const bool discontinuity = write ? takeDiscontinuity() : false;
    const int32_t r = m_Aac.decode(data + frame.m_Skipped, frame.m_Length, !write, out, 0, discontinuity);
    if (r == AACDec::r_Fatal) {
        info->m_Consumed = frame.m_Skipped + 1;
        return dr_Fatal;
    }
    if (r == AACDec::r_Nothing) {
        // Going on one byte after the start of the sync word, not after the whole length, lets the
        // next scan find a real frame inside a false one.
        info->m_Consumed = frame.m_Skipped + 1;
        return dr_Skip;
    }
    const uint32_t samples = static_cast<uint32_t>(m_Aac.getFrameSize());
    const uint32_t rate = static_cast<uint32_t>(m_Aac.getSampleRate());
    info->m_Consumed = frame.m_Skipped + frame.m_Length;
    info->m_Samples = samples;
    info->m_SampleRate = rate;
    info->m_Channels = 2;
    info->m_BitRate = samples == 0 ? 0 : frame.m_Length * rate * 8 / (samples * 1000);
    return dr_Decoded;
}

// Turns a read exception into false, so a failed read costs the estimation one window and not the
// whole run.
bool ADTSFilePlayer::readWindow(int64_t position, uint8_t* window, uint32_t size)
{
    try {
        qrn::media::demux::Reader::readT(*m_Reader, static_cast<uint64_t>(position), window, size);
        return true;
    } catch (const std::exception& e) {
        logLevelColour(4, 2, "play time estimation: read failed: %s", e.what());
        return false;
    }
}

void ADTSFilePlayer::measureWindow(int64_t position, const uint8_t* window, uint32_t size)
{
    uint32_t offset = 0;
    while (offset < size) {
        // Each round looks at no more than ESTIMATION_SCAN bytes, so a frame that does not end
        // within them is stepped over. The offset grows by at least one byte either way, so the
        // loop ends.
        const uint32_t scan = std::min(ESTIMATION_SCAN, size - offset);
        const FrameLocation frame = findFrame(window + offset, scan);
        if (frame.m_Found &&
            m_Aac.decode(window + offset + frame.m_Skipped, frame.m_Length, true, nullptr, 0, false) ==
                AACDec::r_Decoded) {
            // A frame below 1 kbit/s (near-silence at a low rate) has no bit
            // rate the estimation can weigh.
            const uint32_t kbps = static_cast<uint32_t>(m_Aac.getBitRate() / 1000);
            if (kbps > 0 && m_Aac.getFrameSize() > 0)
                m_Estimation.addBytes(static_cast<uint32_t>(m_Aac.getFrameSize()),
                                      static_cast<uint32_t>(m_Aac.getSampleRate()), frame.m_Length, kbps,
                                      position + offset + frame.m_Skipped,
                                      static_cast<float>(frame.m_Length) * 2.0f / ESTIMATION_BLOCK);
            offset += frame.m_Skipped + frame.m_Length;
        } else {
            offset += frame.m_Skipped + 1;
        }
    }
}

void ADTSFilePlayer::doPlaytimeEstimation(uint8_t* sampledChunks)
{
    m_Estimation.setSize(m_AudioEnd - m_AudioStart);
    int32_t last = -1;
    std::vector<uint8_t> window(ESTIMATION_BLOCK);
    // With 5 MiB of audio the loop takes chunks 0 to 3 and stops at 4, whose start has reached the
    // last megabyte; the rest part then covers 4 to 5 MiB. A chunk's part is added even when its
    // read fails.
    for (uint32_t i = 0; i < ESTIMATION_CHUNKS; ++i) {
        const int64_t o = m_AudioStart + static_cast<int64_t>(i) * ESTIMATION_CHUNK;
        // The last megabyte is never sampled.
        if (m_AudioEnd < static_cast<int64_t>(ESTIMATION_CHUNK) || o >= m_AudioEnd - ESTIMATION_CHUNK)
            break;
        m_Estimation.addPart(o, ESTIMATION_CHUNK);
        last = static_cast<int32_t>(i);
        const int64_t middle = o + ESTIMATION_CHUNK / 2;
        if (readWindow(middle, window.data(), ESTIMATION_BLOCK)) {
            measureWindow(middle, window.data(), ESTIMATION_BLOCK);
            ++*sampledChunks;
        }
    }
    const int64_t rest =
        last < 0 ? m_AudioStart : m_Estimation.getPart(static_cast<uint32_t>(last)).StartingPos + ESTIMATION_CHUNK;
    m_Estimation.addPart(rest, m_AudioEnd - rest);
    if (last < 0) {
        // A file too short for a chunk is measured in its middle, so that it
        // has a play time and can be sought.
        const uint32_t size = static_cast<uint32_t>(std::min<int64_t>(ESTIMATION_BLOCK, m_AudioEnd - m_AudioStart));
        // Centres the window: 100000 bytes of audio give an offset of (100000 - 8192) / 2 = 45904.
        const int64_t middle = m_AudioStart + (m_AudioEnd - m_AudioStart - size) / 2;
        if (size > 0 && readWindow(middle, window.data(), size)) {
            measureWindow(middle, window.data(), size);
            ++*sampledChunks;
        }
    }
    m_Estimation.computeEstimation();
    if (m_Estimation.isVbr()) {
        m_Tags.setVbr(true);
        setEstimationActive(true);
    }
    m_Tags.setPlayTime(static_cast<int32_t>(m_Estimation.getEstimation() / 1000));
    // The measured frames came from scattered places; a fresh decoder keeps their state out of the
    // playback that follows.
    m_Aac.reopen(false);
}

}}}}
