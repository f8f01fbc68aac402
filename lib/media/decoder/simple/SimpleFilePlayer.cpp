/*
 * Plays RIFF wave files by passing whole blocks of the data chunk through a codec that the factory
 * picks for the format. open() parses the header and creates the codec, and must succeed before
 * play(). play() sets up the page reads and the state container on its own stack and runs the
 * state machine; its steps take contiguous data, decode and write it, or move the stream for a
 * seek or a search. finishState() saves the position after a step, which serves both a later
 * resume and the next search jump.
 */
#include "lib/media/decoder/simple/SimpleFilePlayer.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "lib/media/decoder/AudioOut.h"
#include "lib/media/decoder/CircularPageReader.h"
#include "lib/media/decoder/Decoder.h"
#include "lib/media/decoder/DecoderInfo.h"
#include "lib/media/decoder/PageReadJob.h"
#include "lib/media/decoder/decoderstates/DecoderStateVarContainer.h"
#include "lib/media/demux/RIFFChunkIterator.h"
#include "lib/media/demux/Reader.h"

namespace qrn { namespace media { namespace decoder { namespace simple {

using qrn::media::codec::simple::SimpleFormat;
using decoderstates::DecoderStateVarContainer;

namespace {
const int32_t TRICK_STEP_FACTOR = 500;
const int32_t TRICK_STEP_OFFSET = -500;
// Below this much contiguous data a pending read after a jump is awaited.
const uint32_t JUMP_WAIT_BYTES = 16384;
const uint32_t READ_AHEAD_GOOD_BYTES = 131072;
const uint32_t MAX_TOTAL_SECONDS = 0xFFFFFE;
}

SimpleFilePlayer::SimpleFilePlayer(qrn::media::demux::Reader* file, const PageBufferDescription& buffer, bool replay,
                                   const ResumeInfo& resume, qrn::media::codec::simple::SimpleCodecFactory* factory,
                                   qrn::common::types::BufferDescriptor<char> textBuffer, const char* loggerName)
    : FilePlayer(loggerName),
      DecoderStateMachine(this, TRICK_STEP_FACTOR, TRICK_STEP_OFFSET, true),
      m_Reader(file),
      m_Buffer(buffer),
      m_Parser(textBuffer),
      m_Resume(resume),
      m_ResumeValid(replay),
      m_Factory(factory)
{
}

SimpleFilePlayer::~SimpleFilePlayer() = default;

// A parse or read error that throws becomes result 3, while openFile() returns 2 for a file it
// understood but cannot play.
int32_t SimpleFilePlayer::open()
{
    try {
        return openFile();
    } catch (const std::exception& e) {
        logLevelColour(4, 2, "open failed: %s", e.what());
        return 3;
    }
}

int32_t SimpleFilePlayer::openFile()
{
    qrn::media::demux::RIFFChunkIterator file(m_Reader, 0, static_cast<uint64_t>(m_Reader->getSize()));
    m_Parser.read(file);
    if (!m_Parser.isValid()) {
        logLevel(4, "** refusing, no audio data");
        return 2;
    }
    const auto& f = m_Parser.getFormat();
    // The play time and seek arithmetic divide by the rate; the audio output
    // takes nothing outside this range.
    if (f.m_SampleRate < MIN_RATE || f.m_SampleRate > MAX_RATE) {
        logLevel(4, "** refusing, sample rate %u", static_cast<unsigned>(f.m_SampleRate));
        return 2;
    }
    SimpleFormat format;
    format.m_FormatTag = isExtensiblePcm(f) ? SimpleFormat::FORMAT_PCM : f.m_FormatTag;
    format.m_Channels = f.m_Channels;
    format.m_SampleRate = f.m_SampleRate;
    format.m_AvgBytesPerSecond = f.m_AvgBytesPerSecond;
    format.m_BlockAlign = f.m_BlockAlign;
    format.m_BitsPerSample = f.m_BitsPerSample;
    m_Codec.reset();
    m_CodecName.clear();
    m_Factory->createCodec(m_Codec, format, m_CodecName);
    if (!m_Codec) {
        logLevel(4, "** refusing, codec doesn't accept it");
        return 2;
    }
    // The check needs the codec's block size, so it has to follow the codec's creation.
    if (m_ResumeValid && !resumeFits())
        m_ResumeValid = false;
    // Later arithmetic divides by the block size and the samples per block, so a codec that
    // reports zero for either is refused here.
    return m_Codec->getSamplesPerBlock() * m_Codec->getChannels() == 0 || m_Codec->getBlockSize() == 0 ? 2 : 0;
}

bool SimpleFilePlayer::isExtensiblePcm(const qrn::media::demux::WAVDemuxer::Format& f)
{
    // WAVE_FORMAT_EXTENSIBLE names its coding by a GUID in the extension:
    // linear PCM is 00000001-0000-0010-8000-00aa00389b71.
    static const uint8_t PCM_GUID[16] = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    // The GUID starts at byte 6 of the extension and takes 16 bytes, hence the least length of 22.
    return f.m_FormatTag == FORMAT_EXTENSIBLE && f.m_ExtensionLength >= 22 &&
           std::memcmp(f.m_Extension + 6, PCM_GUID, sizeof PCM_GUID) == 0;
}

// A saved position is an offset in the file and must lie in the data chunk, its end included, on a
// block boundary. With data from 44 and blocks of 4 bytes, 4044 fits and 4046 does not. The range
// is tested before the subtraction, which is unsigned.
bool SimpleFilePlayer::resumeFits() const
{
    const uint64_t position = m_Resume.get64(0);
    const uint64_t start = m_Parser.getDataOffset();
    const uint32_t blockSize = m_Codec ? m_Codec->getBlockSize() : 0;
    return static_cast<uint32_t>(m_Resume.getMagic()) == RESUME_MAGIC && position >= start &&
           position <= start + m_Parser.getDataSize() && blockSize != 0 && (position - start) % blockSize == 0;
}

int32_t SimpleFilePlayer::play(AudioOut* audioOut, Decoder* decoder)
{
    // A block larger than CHUNK_BYTES gives zero blocks per chunk, and no step could decode
    // anything.
    m_BlocksPerChunk = CHUNK_BYTES / m_Codec->getBlockSize();
    if (m_BlocksPerChunk == 0) {
        log("Refusing, takes too much bandwidth");
        return 2;
    }
    PageReadJob reads(m_Reader, m_Buffer);
    // m_Reads, m_PageReader and the container point to locals of this call, so they are valid
    // during play only and are cleared before it returns.
    m_Reads = &reads;
    m_PageReader = &reads.pages();
    DecoderStateVarContainer container(audioOut, decoder);
    setContainer(&container);

    decoder->setTags(m_Parser.getMetadata());
    const uint64_t dataSize = m_Parser.getDataSize();
    // Whole blocks are counted first, so a partial block at the end adds nothing. 1,764,000 bytes
    // in 4-byte blocks of one sample at 44100 Hz give 10 seconds.
    const uint64_t total =
        dataSize / m_Codec->getBlockSize() * m_Codec->getSamplesPerBlock() / m_Codec->getSampleRate();
    if (total <= MAX_TOTAL_SECONDS)
        decoder->sendEvent(makeDecoderEvent(ds_TotalTime, static_cast<uint32_t>(total)));
    // The saved position is checked again because finishState() also sets it, so it may come from
    // an earlier play of this object.
    if (m_ResumeValid && resumeFits()) {
        setStreamAt(m_Resume.get64(0) - m_Parser.getDataOffset());
        container.m_PlayTime.setPositionMs(static_cast<uint32_t>(m_Resume.getWord(1)), true);
    } else {
        setStreamAt(0);
        m_ResumeValid = false;
        container.m_PlayTime.setPosition(0, 0, true);
    }
    container.m_BitRate.setTotalBytes(static_cast<int64_t>(dataSize));

    setPlayAfterSeek(true);
    DecoderStateMachine::setSpeed(decoder->isPaused() ? 0 : 256);
    decoder->sendEvent(makeDecoderEvent(ds_Playing, 0));
    scheduleNewState();

    // The read job may not outlive this play.
    reads.finish(audioOut, decoder, isStopRequested());
    const int32_t result = getResultFlag();
    m_PageReader = nullptr;
    setContainer(nullptr);
    m_Reads = nullptr;
    log("Stream playback ends.");
    return result;
}

// The length handed over ends the stream with the data chunk, so chunks behind it are not played.
// Callers keep the offset within the data size, since the difference is unsigned.
void SimpleFilePlayer::setStreamAt(uint64_t offset)
{
    m_PageReader->setStream(static_cast<int64_t>(m_Parser.getDataOffset() + offset),
                            static_cast<int64_t>(m_Parser.getDataSize() - offset));
}

void SimpleFilePlayer::setSpeed(int32_t speed)
{
    // Back at normal speed the mark is cleared, so that the next pause can report a full buffer
    // again.
    if (speed == 256)
        m_BufferFullSent = false;
    DecoderStateMachine::setSpeed(speed);
}

bool SimpleFilePlayer::getResumeInfo(ResumeInfo* info)
{
    if (!m_ResumeValid)
        return false;
    *info = m_Resume;
    return true;
}

void SimpleFilePlayer::getInfo(DecoderInfo* info)
{
    if (!m_Codec) {
        log("onGetConfig() called, but no codec was set until now. Giving dummy values.");
        info->m_BitRate = 0;
        info->m_Channels = 0;
        info->m_SampleRate = 0;
        info->setCodec("NONE");
        return;
    }
    const uint32_t spb = std::max<uint32_t>(m_Codec->getSamplesPerBlock(), 1);
    // For 4-byte blocks of one sample at 44100 Hz this is 4 * 44100 * 8 = 1,411,200 bits per
    // second. The product is formed in 64 bits to keep it from overflowing.
    info->m_BitRate = static_cast<int32_t>(static_cast<uint64_t>(m_Codec->getBlockSize()) *
                                           m_Codec->getSampleRate() * 8 / spb);
    info->m_Channels = static_cast<int32_t>(m_Codec->getChannels());
    info->m_SampleRate = static_cast<int32_t>(m_Codec->getSampleRate());
    info->setCodec(m_CodecName.substr(0, DecoderInfo::CODEC_NAME_SIZE - 1).c_str());
}

// The outputs are preset because the steps pass uninitialised variables. The result is what
// chunkStep() hands on to handleIncompleteData().
uint32_t SimpleFilePlayer::contiguous(const uint8_t** data, uint32_t* length)
{
    *data = nullptr;
    *length = 0;
    return m_PageReader->getContiguousData(data, length);
}

// Decodes and writes as many whole blocks as are at hand, up to one chunk. With less than a block,
// or too little after a jump while a read is pending, it decodes nothing and leaves the data for a
// later step.
void SimpleFilePlayer::chunkStep(const uint8_t* data, uint32_t length, uint32_t pages)
{
    DecoderStateVarContainer& c = *m_Container;
    const uint32_t blockSize = m_Codec->getBlockSize();
    uint32_t blocks = length / blockSize;
    if (blocks == 0 ||
        (m_Reads->isPending() && m_Discontinuity && m_PageReader->getContiguousDataSize() < JUMP_WAIT_BYTES)) {
        // Zero counts against the quality, a negative result ends the track, and a positive one
        // just means trying again. Poor quality stops the play only as long as nothing has been
        // decoded.
        const int32_t r = m_PageReader->handleIncompleteData(pages, 0);
        if (r == 0)
            c.m_Quality.noteBad();
        else if (r < 0)
            stop(sf_EndOfTrack);
        if (!c.m_FrameDecoded && c.m_Quality.isLimitExceeded()) {
            logLevel(4, "Aborting wave playback, audio data is damaged or quality too bad.");
            stop(sf_BadQuality);
        }
        return;
    }
    // The cap keeps the input of one decode within CHUNK_BYTES. Bytes of an unfinished block are
    // not consumed: 4099 bytes in 4-byte blocks use 4096 when the cap allows, and 3 remain.
    blocks = std::min(blocks, m_BlocksPerChunk);
    c.m_Quality.noteGood();
    const uint32_t bytes = blocks * blockSize;
    const uint32_t spb = m_Codec->getSamplesPerBlock();
    const uint32_t rate = m_Codec->getSampleRate();
    m_Codec->decode(data, bytes, m_Output);
    if (!c.m_AudioOut->write(m_Output, blocks * spb, rate, m_Codec->getChannels(), takeDiscontinuity())) {
        stop(sf_Error);
        return;
    }
    setGoodData();
    const uint32_t before = c.m_PlayTime.getPositionMs();
    c.m_PlayTime.advance(static_cast<uint64_t>(blocks) * spb, rate, m_State != Searching && m_NextState != Seeking);
    // Adds up how much has been played since the last search jump; doSearchState() jumps again
    // once this reaches SNIPPET_MS.
    m_SnippetMs += c.m_PlayTime.getPositionMs() - before;
    c.m_BitRate.add(bytes, blocks * spb, rate);
    m_PageReader->consume(bytes);
    c.m_FrameDecoded = true;
}

void SimpleFilePlayer::prepareState()
{
    m_Reads->collect(m_Container->m_Decoder);
    m_Reads->post(m_Container->m_Decoder);
}

void SimpleFilePlayer::doPlayState()
{
    const uint8_t* data;
    uint32_t length;
    const uint32_t pages = contiguous(&data, &length);
    chunkStep(data, length, pages);
    m_StepDone = true;
}

void SimpleFilePlayer::doPauseState()
{
    // With all pages filled nothing more can be read during the pause, so the buffer is reported
    // good, once per filling.
    if (m_PageReader->getNumData() == m_PageReader->getPageCount() && !m_BufferFullSent) {
        m_Container->m_BufferState.forceGood();
        m_BufferFullSent = true;
    }
    m_Container->m_Quality.noteGood(); // a pause does not count against the quality
    m_StepDone = true;
}

void SimpleFilePlayer::doSeekState()
{
    if (m_StateChanged)
        m_SeekEndIssued = false;
    // Until the reads have drained the step returns without m_StepDone, and the seek goes on in a
    // later step. The stream may only be moved after that.
    if (!m_Reads->drain(m_SeekEndIssued))
        return;
    m_SeekEndIssued = false;
    const uint64_t rate = m_Codec->getSampleRate();
    const uint64_t samples = rate * static_cast<uint64_t>(m_SeekSeconds) +
                             rate * static_cast<uint64_t>(m_SeekMilliseconds) / 1000;
    // Dividing first rounds down to a whole block. 2.5 seconds at 44100 Hz are 110250 samples;
    // with 505 samples in a 256-byte block that is block 218, at offset 55808.
    const uint64_t offset = samples / m_Codec->getSamplesPerBlock() * m_Codec->getBlockSize();
    if (offset >= m_Parser.getDataSize()) {
        stop(sf_EndOfTrack);
        return;
    }
    setStreamAt(offset);
    m_Container->m_PlayTime.setPositionMs(static_cast<uint32_t>(m_SeekSeconds * 1000 + m_SeekMilliseconds), false);
    m_SeekSeconds = 0;
    m_SeekMilliseconds = 0;
    markDiscontinuity();
    m_StepDone = true;
}

// Alternates between playing a snippet through chunkStep() and jumping by the trick step. The
// snippet counter stays at its limit while the reads drain, so later steps return to the
// unfinished jump.
void SimpleFilePlayer::doSearchState()
{
    if (m_StateChanged) {
        m_SnippetMs = SNIPPET_MS; // jump at once
    } else if (m_SnippetMs < SNIPPET_MS) {
        const uint8_t* data;
        uint32_t length;
        const uint32_t pages = contiguous(&data, &length);
        chunkStep(data, length, pages);
        return;
    }
    if (!m_Reads->drain(m_SearchStopIssued))
        return;
    const int64_t step = getTrickStep();
    const int64_t rate = m_Codec->getSampleRate();
    const int64_t blockSize = m_Codec->getBlockSize();
    // The jump starts from the position finishState() saved last. A step of -500 ms at 44100 Hz is
    // -22050 samples, or -88200 bytes with 4-byte blocks of one sample. Multiplying by the block
    // size last keeps the offset on a block boundary.
    const int64_t offset = static_cast<int64_t>(m_Resume.get64(0) - m_Parser.getDataOffset()) +
                           step * rate / 1000 / static_cast<int64_t>(m_Codec->getSamplesPerBlock()) * blockSize;
    // A negative offset turns into a huge unsigned value, so this one comparison catches both ends
    // of the data, and the sign of the step tells which it was.
    if (static_cast<uint64_t>(offset) >= m_Parser.getDataSize()) {
        stop(step < 0 ? sf_BeginOfTrack : sf_EndOfTrack);
        return;
    }
    DecoderStateVarContainer& c = *m_Container;
    c.m_PlayTime.setPositionMs(static_cast<uint32_t>(static_cast<int64_t>(c.m_PlayTime.getPositionMs()) + step),
                               m_NextState != Seeking);
    m_SearchStopIssued = false;
    m_SnippetMs = 0;
    setStreamAt(static_cast<uint64_t>(offset));
    markDiscontinuity();
    m_StepDone = true;
}

void SimpleFilePlayer::finishState()
{
    DecoderStateVarContainer& c = *m_Container;
    // The whole rest of the stream has been read ahead: nothing can run low.
    if (!m_PageReader->isStreamSet() && !m_PageReader->isRunning()) {
        // The good state is forced once when the reading reaches the end, not again at later
        // steps.
        if (!m_EndReported) {
            c.m_BufferState.forceGood();
            m_BufferFullSent = true;
        }
        m_EndReported = true;
    } else if (m_PageReader->getContiguousDataSize() >= READ_AHEAD_GOOD_BYTES) {
        c.m_BufferState.forceGood();
        m_BufferFullSent = true;
    } else {
        c.m_BufferState.update(0);
        m_BufferFullSent = false;
    }
    // A requested stop keeps the position saved by the step before. While a search jump is
    // draining its reads, the saved position must also stay, as the jump is computed from it.
    if (getStopFlag() == sf_Requested || m_SearchStopIssued)
        return;
    m_Resume.setMagic(static_cast<int32_t>(RESUME_MAGIC));
    m_Resume.setWord(1, static_cast<int32_t>(c.m_PlayTime.getPositionMs()));
    // The read position moves by whole blocks as they are consumed, so it meets the block test in
    // resumeFits() and belongs to the play time stored with it.
    m_Resume.set64(0, static_cast<uint64_t>(m_PageReader->getReadPosition()));
    m_ResumeValid = true;
}

}}}}
