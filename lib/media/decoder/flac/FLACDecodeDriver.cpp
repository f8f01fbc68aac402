/*
 * Opens a FLAC file, then plays it by letting the state machine ask the library for one block at a
 * time. The library calls back into the driver: read_callback() pulls bytes from the background
 * reader, and write_callback() trims each block and passes it on to the audio output. open() must
 * succeed before play(), as it supplies the stream parameters, tags and resume position.
 * m_Container is set only during play(), and the callbacks use it to tell the two phases apart:
 * without it they write no audio and report errors through m_Ok, with it they also set a stop
 * reason.
 */
#include "lib/media/decoder/flac/FLACDecodeDriver.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>

#include "common/dispatch/TransmissionController.h"
#include "common/errors/Assert.h"
#include "lib/media/common/Loggable.h"
#include "lib/media/decoder/AudioOut.h"
#include "lib/media/decoder/Decoder.h"
#include "lib/media/decoder/DecoderInfo.h"
#include "lib/media/decoder/decoderstates/DecoderStateVarContainer.h"
#include "lib/media/demux/Reader.h"

namespace qrn { namespace media { namespace decoder { namespace flac {

using qrn::common::dispatch::TransmissionController;
using qrn::media::demux::TrackMetadata;
using decoderstates::DecoderStateVarContainer;

namespace {
const int32_t TRICK_STEP_FACTOR = 500;
const int32_t TRICK_STEP_OFFSET = -500;
// The library is fed in multiples of this many bytes.
const uint32_t READ_UNIT = 128;
}

// The replay flag only makes the resume data a candidate; open() still checks its magic.
FLACDecodeDriver::FLACDecodeDriver(qrn::media::common::Loggable* owner, qrn::media::demux::Reader* file,
                                   const PageBufferDescription& buffer, bool replay, const ResumeInfo& resume,
                                   qrn::common::types::BufferDescriptor<char> textBuffer)
    : DecoderStateMachine(owner, TRICK_STEP_FACTOR, TRICK_STEP_OFFSET, false),
      m_Owner(owner),
      m_File(file),
      m_Reader(file, buffer),
      m_Resume(resume),
      m_ResumeValid(replay),
      m_TextBuffer(textBuffer)
{
}

FLACDecodeDriver::~FLACDecodeDriver() = default;

int32_t FLACDecodeDriver::open()
{
    // The callbacks clear this flag when the stream is damaged or the data runs out, so it is set
    // before the library starts.
    m_Ok = true;
    if (!m_Reader.hasSize()) {
        m_Owner->logLevelColour(4, 2, "file size unknown");
        return sf_Error;
    }
    // The library accepts these choices only before init(), and it does not deliver Vorbis
    // comments unless asked.
    set_metadata_respond(FLAC__METADATA_TYPE_STREAMINFO);
    set_metadata_respond(FLAC__METADATA_TYPE_VORBIS_COMMENT);
    init();
    process_until_end_of_metadata();
    // A rate of zero means that no usable STREAMINFO block arrived. Later code divides by the
    // rate.
    if (!m_Ok || m_SampleRate == 0)
        return sf_Error;
    // Metadata that runs to the end of the file leaves no frame to play.
    if (get_state() == FLAC__STREAM_DECODER_END_OF_STREAM) {
        m_Owner->logLevelColour(4, 2, "no audio: the metadata runs to the end of the file");
        return sf_Error;
    }
    // Pictures are optional: if they cannot be read, the file still plays.
    try {
        readPictureBlocks(*m_File, m_Tags);
    } catch (const std::exception& e) {
        m_Owner->logLevelColour(4, 2, "picture blocks unreadable: %s", e.what());
    }
    if (m_Tags.getTagState() == TrackMetadata::TAGS_NOT_READ)
        m_Tags.setTagState(TrackMetadata::TAGS_NONE);
    // Resume data with a different magic is ignored and the track starts at sample 0.
    if (m_ResumeValid && static_cast<uint32_t>(m_Resume.getMagic()) == RESUME_MAGIC) {
        m_Position = m_Resume.get64(0);
        m_Owner->log("Saved Position: %llu samples played", static_cast<unsigned long long>(m_Position));
        // The library hands over the block it seeks to; the jump waits for
        // play, where that block can be written.
        m_ResumePending = true;
    } else {
        m_ResumeValid = false;
        m_Position = 0;
    }
    // The result is not checked, because a short file may hold fewer bytes than the prefill asks
    // for.
    if (m_Ok)
        m_Reader.waitBuffered(PREFILL_BYTES);
    return m_Ok ? 0 : sf_Error;
}

int32_t FLACDecodeDriver::play(AudioOut* audioOut, Decoder* decoder)
{
    // The container lives on this stack frame, so it is attached before anything can call back and
    // detached again before the return.
    DecoderStateVarContainer container(audioOut, decoder);
    setContainer(&container);
    m_Reader.setQualitySignal(&container.m_Quality);
    // The reader must leave synchronous mode before it is posted, as from then on the worker does
    // the reading.
    m_Reader.setSynchronousMode(false);
    m_Reader.post(decoder);
    decoder->setTags(m_Tags);
    // Stamps the magic that open() looks for when this data comes back for a replay.
    m_Resume.setMagic(static_cast<int32_t>(RESUME_MAGIC));
    container.m_PlayTime.setPosition(0, 0, !m_ResumePending);
    // The jump is made only now because the library hands over a block during the seek, and
    // write_callback() needs the container to write it.
    if (m_ResumePending) {
        m_ResumePending = false;
        seekToSample(m_Position);
    }
    decoder->sendEvent(makeDecoderEvent(ds_TotalTime, m_TotalSeconds));
    setPlayAfterSeek(true);
    // A speed given before the play started (trick play included) holds.
    DecoderStateMachine::setSpeed(decoder->isPaused() ? 0 : decoder->isTrickPlay() ? decoder->getSpeed() : 256);
    decoder->sendEvent(makeDecoderEvent(ds_Playing, 0));
    scheduleNewState();

    if (isStopRequested() || !m_Ok)
        audioOut->discard();
    // The order matters: the worker has to hand the reader back before the quality signal is taken
    // away, because process() uses that signal and it lives in the container on this stack.
    m_Reader.requestStop();
    m_Reader.collect(decoder);
    audioOut->flush();
    m_Reader.setQualitySignal(nullptr);
    // A stream error overrides the stop reason, except that a stop for bad quality is kept.
    if (!m_Ok && getStopFlag() != sf_BadQuality)
        stop(sf_Error);
    // Has to be read before the container is detached, since the stop reason is stored there.
    const int32_t result = getResultFlag();
    setContainer(nullptr);
    return result;
}

// Leaves *info untouched when it returns false, which is the case after a failed seek until a
// later step saves a position again.
bool FLACDecodeDriver::getResumeInfo(ResumeInfo* info) const
{
    if (!m_ResumeValid)
        return false;
    *info = m_Resume;
    return true;
}

// The bit rate is that of the unpacked samples, not of the file: 16 bits at 44100 Hz in 2 channels
// give 1411200.
void FLACDecodeDriver::getInfo(DecoderInfo* info)
{
    // All channels count, as the stream carries them.
    info->m_BitRate = static_cast<int32_t>(m_Bits * m_SampleRate * m_Channels);
    info->m_Channels = static_cast<int32_t>(m_Channels);
    info->m_SampleRate = static_cast<int32_t>(m_SampleRate);
    info->setCodec("FLAC");
}

// Does nothing once a stop has been requested, so the earlier reason is not replaced from here.
void FLACDecodeDriver::checkQuality()
{
    if (!isStopRequested() && m_Container->m_Quality.isLimitExceeded()) {
        stop(sf_BadQuality);
        m_Owner->logLevel(4, "FLACDecodeDriver::play: audio quality too bad, ending playback");
    }
}

void FLACDecodeDriver::decodeOne()
{
    // process_single() can return true at the end of the stream as well, so the decoder state is
    // checked too. The read and write callbacks run inside this call.
    if (process_single() && get_state() != FLAC__STREAM_DECODER_END_OF_STREAM &&
        get_state() != FLAC__STREAM_DECODER_ABORTED) {
        setGoodData();
        return;
    }
    // An end of stream is a normal end. Otherwise an error is recorded only if read_callback() has
    // not already reported bad quality and no stop was requested.
    if (get_state() == FLAC__STREAM_DECODER_END_OF_STREAM)
        stop(sf_EndOfTrack);
    else if (!isBadQuality() && !isStopRequested())
        stop(sf_Error);
}

void FLACDecodeDriver::doPlayState()
{
    // Leaves snippet mode, so that write_callback() writes whole blocks again.
    m_SnippetMs = -1;
    decodeOne();
    checkQuality();
    m_Container->m_FrameDecoded = true;
    m_StepDone = true;
}

void FLACDecodeDriver::doPauseState()
{
    m_Container->m_Quality.noteGood(); // a pause does not count as damage
    m_StepDone = true;
}

void FLACDecodeDriver::doSeekState()
{
    const int64_t rate = m_SampleRate;
    // The 64-bit rate keeps the products from overflowing. At 44100 Hz, 2 s and 500 ms give 88200
    // + 22050 = 110250 samples.
    const int64_t target = rate * m_SeekSeconds + rate * m_SeekMilliseconds / 1000;
    // A target outside the track is dropped without an error and play goes on where it was. This
    // holds for every target when the total number of samples is 0.
    if (rate != 0 && target >= 0 && static_cast<uint64_t>(target) < m_TotalSamples) {
        seekToSample(static_cast<uint64_t>(target));
        m_Reader.wakeWorker();
        m_Reader.prefill(30);
        markDiscontinuity();
    }
    // The request is cleared even when it was dropped, so it cannot add to the next one.
    m_SeekSeconds = 0;
    m_SeekMilliseconds = 0;
    m_Container->m_FrameDecoded = true;
    m_StepDone = true;
}

void FLACDecodeDriver::doSearchState()
{
    // The unsigned comparison turns -1 into a huge value, so the first search step jumps at once.
    // From 0 to 499 the current snippet is still being played.
    if (static_cast<uint32_t>(m_SnippetMs) >= static_cast<uint32_t>(SNIPPET_MS)) {
        // The trick step may be negative. From 3000 ms a step of -4000 gives -1000, which ends at
        // the beginning of the track.
        const int64_t t = static_cast<int64_t>(m_Container->m_PlayTime.getPositionMs()) + getTrickStep();
        if (t < 0) {
            stop(sf_BeginOfTrack);
        } else if (t / 1000 >= m_TotalSeconds) {
            stop(sf_EndOfTrack);
        } else {
            // Milliseconds become samples in 64 bits: 12500 ms at 44100 Hz is sample 551250.
            seekToSample(static_cast<uint64_t>(t) * m_SampleRate / 1000);
            m_SnippetMs = 0;
            markDiscontinuity();
            m_StepDone = true;
        }
    } else {
        decodeOne();
        checkQuality();
    }
    m_Container->m_FrameDecoded = true;
}

void FLACDecodeDriver::finishState()
{
    if (get_state() == FLAC__STREAM_DECODER_END_OF_STREAM)
        stop(sf_EndOfTrack);
    updateBufferState();
    // A step that did some work only serves waiting commands; an idle one, such as a pause, waits
    // up to 200 so that the loop does not spin.
    TransmissionController::waitForTransmission(m_Container->m_FrameDecoded ? 0 : 200);
    // After a stop request the values saved by the previous step are kept.
    if (isStopRequested())
        return;
    m_ResumeValid = true;
    m_Resume.setWord(1, static_cast<int32_t>(m_Container->m_PlayTime.getPositionMs()));
    m_Resume.set64(0, m_Position);
}

// Returns true when the library reached the target. On failure decoding restarts at sample 0, the
// resume data becomes invalid and the result is false.
bool FLACDecodeDriver::seekToSample(uint64_t sample)
{
    flush();
    if (m_Container != nullptr)
        m_Container->m_BufferState.update(0);
    // Starts one largest block early and drops the difference. With blocks of 4096, sample 100000
    // gives target 95904 and a skip of 4096; sample 1000 is sought directly with a skip of 0. The
    // skip has to be set before seek_absolute(), which already calls write_callback().
    const uint64_t target = sample >= m_LargestBlock ? sample - m_LargestBlock : sample;
    m_Skip = static_cast<uint32_t>(sample - target);
    if (seek_absolute(target)) {
        m_Position = target;
        m_ResumeValid = true;
    } else {
        m_Owner->log("failed to seek to position %llu / %llu \n", static_cast<unsigned long long>(sample),
                     static_cast<unsigned long long>(m_TotalSamples));
        // A failed seek leaves the library in an error state in which it decodes nothing more
        // until it is flushed or reset.
        reset();
        m_ResumeValid = false;
        m_Skip = 0;
        // The failed seek may have cleared the flag through error_callback(), and play() would
        // then report an error.
        m_Ok = true;
        seek_absolute(0);
        m_Position = 0;
    }
    // There is no play time to correct outside play(). The product is formed in 64 bits: sample
    // 441000 at 44100 Hz gives 10000 ms.
    if (m_Container != nullptr && m_SampleRate != 0)
        m_Container->m_PlayTime.setPositionMs(static_cast<uint32_t>(m_Position * 1000 / m_SampleRate),
                                              m_NextState != Seeking);
    return m_ResumeValid;
}

// Keeps the read-ahead going and reports how much play time is buffered. It runs after each step
// and also after each read by the library, as one block may need several reads.
void FLACDecodeDriver::updateBufferState()
{
    if (m_Container == nullptr)
        return;
    DecoderStateVarContainer& c = *m_Container;
    const bool running = m_Reader.isRunning();
    if (running && m_Reader.isRunningPaused()) {
        // Paused because its pages are full.
        const uint32_t fill = m_Reader.getBufferFill();
        if (m_State != Paused) {
            // The worker is woken only when the fill has dropped to 70 percent, not for every
            // freed page. Above that the full buffer is reported once, guarded by
            // m_BufferFullSent.
            if (fill <= 70) {
                m_Reader.wakeWorker();
            } else if (!m_BufferFullSent) {
                c.m_BufferState.forceGood();
                m_BufferFullSent = true;
            }
        } else if (isStateChanged() && fill <= 99 && m_Reader.canProduce()) {
            m_Reader.wakeWorker();
            m_BufferFullSent = false;
        }
    } else if (!running && !m_BufferFullSent) {
        // The whole file is read, or reading has ended with an error.
        c.m_BufferState.forceGood();
        m_BufferFullSent = true;
    }
    const uint64_t fileSize = m_Reader.getFileSize();
    if (fileSize == 0)
        return;
    // While paused with no reading under way the buffer will not grow, so it is reported as good
    // instead of by an estimate.
    if (m_State == Paused && (!m_Reader.isRunning() || m_Reader.isRunningPaused())) {
        c.m_BufferState.forceGood();
        return;
    }
    const uint32_t buffered = m_Reader.getBufferedBytes();
    // Estimates the buffered time from the share of the file. With 1000000 of 30000000 bytes
    // buffered there are 30 parts, and a track of 180 s gives 180000 / 30 = 6000 ms. An empty
    // buffer reports 0 and avoids the division.
    const uint64_t parts = buffered == 0 ? 0 : fileSize / buffered;
    c.m_BufferState.update(parts == 0 ? 0 : static_cast<uint32_t>(uint64_t(m_TotalSeconds) * 1000 / parts));
}

::FLAC__StreamDecoderReadStatus FLACDecodeDriver::read_callback(FLAC__byte buffer[], size_t* bytes)
{
    QRN_ASSERT_FATAL(bytes != nullptr && "bytes != NULL");
    // The result is not needed: near the end of the file fewer bytes remain, and getBuffer() below
    // returns what there is.
    m_Reader.waitBuffered(READ_UNIT);
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    if (m_Reader.getBuffer(&data, &length)) {
        // The library is fed in whole units straight from the pages.
        size_t n = std::min<size_t>(*bytes, length);
        // Rounds down to whole units, so 1000 bytes become 896. Less than one unit is passed on as
        // it is, otherwise the tail of the file would never be delivered.
        if (n > READ_UNIT)
            n -= n % READ_UNIT;
        // The copy has to come before the release, after which the worker may fill the page again.
        std::memcpy(buffer, data, n);
        m_Reader.release(static_cast<uint32_t>(n));
        *bytes = n;
        updateBufferState();
        return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }
    *bytes = 0;
    // Only a read position at the end of the file counts as the end; the cases below are aborts.
    if (eof_callback())
        return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    // A stop ends the read-ahead: the play ends as requested.
    if (isStopRequested())
        return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
    // A gap before the end of the file: the read-ahead failed.
    m_Owner->logLevelColour(4, 2, "FLACDecodeDriver::read_callback: no data at %llu",
                            static_cast<unsigned long long>(m_Reader.getReadPosition()));
    // Without a container there is nowhere to put a stop reason, so open() learns of the failure
    // through m_Ok.
    if (m_Container == nullptr)
        m_Ok = false;
    else
        stop(sf_BadQuality);
    return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
}

::FLAC__StreamDecoderSeekStatus FLACDecodeDriver::seek_callback(FLAC__uint64 absolute_byte_offset)
{
    // A larger offset would turn negative in the cast to a signed number.
    if (absolute_byte_offset > static_cast<FLAC__uint64>(INT64_MAX) ||
        !m_Reader.seekTo(static_cast<int64_t>(absolute_byte_offset)))
        return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
    if (m_Container == nullptr)
        return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
    // A reader that has ended must be collected from the worker before it can be posted again.
    if (!m_Reader.isRunning()) {
        // It had read to the end or stopped: it reads on from here.
        m_Reader.collect(m_Container->m_Decoder);
        m_Reader.post(m_Container->m_Decoder);
    }
    m_Container->m_Quality.halve();
    return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
}

::FLAC__StreamDecoderTellStatus FLACDecodeDriver::tell_callback(FLAC__uint64* absolute_byte_offset)
{
    // Reports the bytes handed to the library, not those already read ahead, since the library
    // derives its own position from this.
    QRN_ASSERT_FATAL(absolute_byte_offset != nullptr && "absolute_byte_offset != NULL");
    *absolute_byte_offset = m_Reader.getReadPosition();
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

::FLAC__StreamDecoderLengthStatus FLACDecodeDriver::length_callback(FLAC__uint64* stream_length)
{
    // The size was fixed when the reader was built, and open() has already refused a file without
    // one.
    QRN_ASSERT_FATAL(stream_length != nullptr && "stream_length != NULL");
    *stream_length = m_Reader.getFileSize();
    return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
}

bool FLACDecodeDriver::eof_callback()
{
    // Bytes still buffered do not count as read, so the end is not reported before the library has
    // taken them.
    return m_Reader.getReadPosition() >= m_Reader.getFileSize();
}

void FLACDecodeDriver::fillAudioOutputBuffer(int16_t* out, const FLAC__int32* const buffer[], uint32_t first,
                                             uint32_t frames, uint32_t bits, uint32_t sourceChannels,
                                             uint32_t targetChannels)
{
    QRN_ASSERT_FATAL(sourceChannels >= targetChannels && "sourceChannels >= targetChannels");
    QRN_ASSERT_FATAL(targetChannels <= 2 && "targetChannels <= 2");
    for (uint32_t i = 0; i < frames; ++i) {
        for (uint32_t c = 0; c < targetChannels; ++c) {
            // Deeper samples lose their low bits without rounding, so 0x123456 at 24 bits becomes
            // 0x1234. Shallower ones are scaled up, so -3 at 8 bits becomes -768; multiplying
            // avoids a left shift of a negative number.
            const FLAC__int32 s = buffer[c][first + i];
            *out++ = static_cast<int16_t>(bits >= 16 ? s >> (bits - 16) : s * (1 << (16 - bits)));
        }
    }
}

// Needs a container and a header with non-zero rate and channels, which write_callback() checks.
// False means that the output refused the samples; being cut short by a state change still returns
// true.
bool FLACDecodeDriver::writeBlock(const ::FLAC__Frame* frame, const FLAC__int32* const buffer[], uint32_t first,
                                  uint32_t out)
{
    DecoderStateVarContainer& c = *m_Container;
    const uint32_t rate = frame->header.sample_rate;
    const uint32_t channels = std::min<uint32_t>(frame->header.channels, 2);
    // The chunk is limited by the buffer and by 100 ms. Stereo at 44100 Hz takes min(2048, 4410) =
    // 2048 frames, at 8000 Hz min(2048, 800) = 800. The lower bound of 1 keeps the loop moving at
    // rates below 10 Hz.
    const uint32_t chunk = std::max<uint32_t>(1, std::min(CHUNK_BYTES / (2 * channels), rate / 10));
    int16_t pcm[CHUNK_BYTES / 2];
    while (out > 0 && m_NextState == m_State) {
        const uint32_t n = std::min(out, chunk);
        fillAudioOutputBuffer(pcm, buffer, first, n, frame->header.bits_per_sample, frame->header.channels,
                              channels);
        if (!c.m_AudioOut->write(pcm, n, rate, channels, takeDiscontinuity()))
            return false;
        c.m_PlayTime.advance(n, rate, getTrickStep() == 0 && m_NextState != Seeking);
        c.m_Quality.noteGood();
        first += n;
        out -= n;
        // Commands served here can change m_NextState, which ends the loop before the next chunk.
        if (out > 0)
            TransmissionController::waitForTransmission(0);
    }
    return true;
}

::FLAC__StreamDecoderWriteStatus FLACDecodeDriver::write_callback(const ::FLAC__Frame* frame,
                                                                  const FLAC__int32* const buffer[])
{
    const uint32_t block = frame->header.blocksize;
    // While the file is being opened there is no output, so a block is only counted.
    if (m_Container == nullptr) {
        m_Position += block;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }
    // Zero values would lead to divisions by zero in the snippet and chunk calculations.
    bool valid = frame->header.sample_rate != 0 && frame->header.channels != 0 &&
                 frame->header.bits_per_sample != 0;
    m_LargestBlock = std::max(m_LargestBlock, block);
    // After a seek the library hands over the block trimmed to the target:
    // drop no more than it holds.
    const uint32_t dropped = std::min(block, m_Skip);
    // The rest of the skip carries over to the next block: a skip of 4096 and a block of 1000
    // leave 3096.
    m_Skip -= dropped;
    uint32_t out = block - dropped;
    if (!valid) {
        stop(sf_Error);
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    const uint32_t rate = frame->header.sample_rate;
    if (m_SnippetMs >= 0) {
        // The samples left in the snippet: at 450 ms and 44100 Hz the remaining 50 ms are 2205
        // samples.
        const uint32_t window = static_cast<uint32_t>(static_cast<uint64_t>(rate) * (SNIPPET_MS - m_SnippetMs) / 1000);
        if (out <= window) {
            m_SnippetMs += static_cast<int32_t>(static_cast<uint64_t>(out) * 1000 / rate);
        } else {
            out = window;
            m_SnippetMs = SNIPPET_MS;
        }
    }
    // After a jump, output resumes only once enough is buffered or nothing more can come, which
    // makes a gap right after the jump less likely.
    if (m_Discontinuity)
        m_Reader.waitBuffered(PREFILL_BYTES);
    const uint64_t before = m_Position;
    valid = writeBlock(frame, buffer, block - out, out);
    // A state change in mid-snippet marks the snippet as complete, so a following search step
    // jumps at once.
    if (m_SnippetMs >= 0 && m_NextState != m_State)
        m_SnippetMs = SNIPPET_MS;
    if (!valid) {
        stop(sf_Error);
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    // Samples cut off by a state change still count as passed.
    m_Position = before + out;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void FLACDecodeDriver::metadata_callback(const ::FLAC__StreamMetadata* metadata)
{
    if (metadata->type == FLAC__METADATA_TYPE_STREAMINFO) {
        const FLAC__StreamMetadata_StreamInfo& si = metadata->data.stream_info;
        m_SampleRate = si.sample_rate;
        m_Channels = si.channels;
        m_Bits = si.bits_per_sample;
        m_TotalSamples = si.total_samples;
        // Whole seconds, rounded down. With a rate of zero the length stays 0, and open() rejects
        // the file.
        if (si.sample_rate != 0)
            m_TotalSeconds = static_cast<uint32_t>(si.total_samples / si.sample_rate);
        // A first value for the pre-roll of a seek; write_callback() raises it if a larger block
        // turns up.
        m_LargestBlock = si.max_blocksize;
    } else if (metadata->type == FLAC__METADATA_TYPE_VORBIS_COMMENT) {
        const FLAC__StreamMetadata_VorbisComment& vc = metadata->data.vorbis_comment;
        TrackMetadata::applyVorbisCommentList(vc.num_comments, vc.comments, m_Tags, m_TextBuffer);
    }
}

// Any stream error ends the play. During open() only the flag is set; during play the stop reason
// is recorded too.
void FLACDecodeDriver::error_callback(::FLAC__StreamDecoderErrorStatus status)
{
    m_Owner->logLevel(4, "stream decoder error: %s", FLAC__StreamDecoderErrorStatusString[status]);
    m_Ok = false;
    if (m_Container != nullptr)
        stop(sf_Error);
}

}}}}
