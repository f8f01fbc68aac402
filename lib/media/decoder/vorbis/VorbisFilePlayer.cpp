/*
 * Decodes Ogg Vorbis packets with Tremor and writes them to the audio output as 16-bit samples,
 * mono or stereo. open has to run first: it works synchronously and fixes the data start and first
 * granule that every later seek relies on. play then hands the provider to the decoder's worker,
 * sets up Tremor, runs the state machine and takes the provider back before it returns. The states
 * share m_Position, m_SkipCount and m_PacketCounter: seekTo sets them, decodeAudioPacket uses them
 * up, and finishState turns them into the resume point.
 */
#include "lib/media/decoder/vorbis/VorbisFilePlayer.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "common/dispatch/TransmissionController.h"
#include "common/errors/Assert.h"
#include "lib/media/decoder/AudioOut.h"
#include "lib/media/decoder/Decoder.h"
#include "lib/media/decoder/QualitySignal.h"
#include "lib/media/decoder/decoderstates/DecoderStateVarContainer.h"
#include "lib/media/demux/IOError.h"

namespace qrn { namespace media { namespace decoder { namespace vorbis {

using qrn::common::dispatch::TransmissionController;
using decoderstates::DecoderStateVarContainer;

namespace {
const uint32_t WAIT_FOREVER = 0xFFFFFFFFu;
// Counts single 16-bit values over both channels, so a stereo write holds at most 2048 sample
// pairs.
const uint32_t OUTPUT_SAMPLES = 4096;
// Applies to the bytes of failed packets since the last audible output, because decodeAudioPacket
// resets the sum whenever a packet gets past the skip.
const uint32_t BAD_BYTES_LIMIT = 32768;
// Every reposition in seekTo costs at least 8192, so a search ends after 16 jumps at the latest.
const int64_t SEEK_COST_LIMIT = 131072;
}

VorbisFilePlayer::VorbisFilePlayer(qrn::media::demux::Reader* file, const PageBufferDescription& buffer,
                                   bool replay, const ResumeInfo& resume,
                                   qrn::common::types::BufferDescriptor<char> textBuffer, const char* loggerName)
    : FilePlayer(loggerName),
      DecoderStateMachine(this, 500, -500, false),
      m_Provider(file, buffer.m_Pages, buffer.m_PageSize * buffer.m_PageCount, textBuffer, this),
      m_Resume(resume),
      m_ResumeValid(replay),
      m_Output(OUTPUT_SAMPLES)
{
    std::memset(&m_DspState, 0, sizeof m_DspState);
    std::memset(&m_Block, 0, sizeof m_Block);
}

VorbisFilePlayer::~VorbisFilePlayer() = default;

// Rounds down to whole 10 ms steps: at 44100 Hz, 100000 samples give 100000 / 441 = 226, so 2260
// ms. Rates below 100 and sample counts that are not positive give 0.
uint32_t VorbisFilePlayer::samplesToMs(int64_t samples) const
{
    uint32_t per10ms = sampleRate() / 100;
    return per10ms == 0 || samples <= 0 ? 0 : static_cast<uint32_t>(samples / per10ms * 10);
}

// Returns 0, sf_BadQuality when reading raised an IOError, or sf_Error for a file that can't be
// played.
int32_t VorbisFilePlayer::open()
{
    try {
        m_Provider.setSynchronousMode(true);
        bool ok = m_Provider.parseMetadata();
        if (ok && sampleRate() < 100) {
            // The millisecond conversions divide by rate / 100.
            logLevel(4, "VorbisFilePlayer::init: sample rate %u too low", sampleRate());
            ok = false;
        }
        m_DataStart = static_cast<int64_t>(m_Provider.getLogicalPosition());
        if (ok) {
            // Without a resume the accessor keeps this packet, and decodeAudioPacket begins with
            // it. A resume seek clears the accessor and positions the provider anew.
            m_Accessor.set(m_Provider.getNextPacket());
            if (m_Accessor.hasPacket())
                m_FirstGranule = m_Accessor.getGranulePos();
            // The first packet's data start is where its page begins.
            if (m_Accessor.hasValidContainer())
                m_DataStart = std::min<int64_t>(m_DataStart, static_cast<int64_t>(m_Accessor.getPagePosition()));
        }
        if (ok && m_ResumeValid) {
            // A record with another magic isn't an error: the file then simply plays from its
            // beginning.
            if (static_cast<uint32_t>(m_Resume.getMagic()) == RESUME_MAGIC) {
                int64_t target = static_cast<int64_t>(m_Resume.get64(0));
                log("VorbisFilePlayer::init: TargetSample: %lld", static_cast<long long>(target));
                // A search that missed its target is still accepted if it landed somewhere
                // (m_Position not negative). Otherwise the start of the file is tried, and open
                // fails only if that fails too.
                if (!seekTo(target, nullptr, nullptr) && m_Position < 0 && !seekTo(0, nullptr, nullptr))
                    ok = false;
            } else {
                m_ResumeValid = false;
            }
        }
        if (!ok)
            m_ResumeValid = false;
        log("VorbisFilePlayer::init: ValidFile: %s", ok ? "true" : "false");
        m_Info.setCodec("Vorbis");
        if (!ok)
            return sf_Error;
        m_Provider.prefill(30);
        return 0;
    } catch (const qrn::media::demux::IOError& e) {
        logLevel(4, "VorbisFilePlayer::init: %s", e.what());
        return sf_BadQuality;
    } catch (const std::exception& e) {
        logLevel(4, "VorbisFilePlayer::init: %s", e.what());
        return sf_Error;
    }
}

// Blocks for the whole playback and returns the result flag. The state container lives on this
// stack frame, so the pointers to it, in the provider and in the state machine, must be reset
// before the return.
int32_t VorbisFilePlayer::play(AudioOut* audioOut, Decoder* decoder)
{
    DecoderStateVarContainer container(audioOut, decoder);
    setContainer(&container);
    m_Decoder = decoder;
    m_Provider.setQualitySignal(&container.m_Quality);
    log("Starting Audio decoding");
    // The provider must leave synchronous mode before it is posted, since from then on the worker
    // does the producing.
    m_Provider.setSynchronousMode(false);
    m_Provider.postWorker(decoder);
    m_WorkerOut = true;
    decoder->setTags(m_Provider.getParser().getMetadata());
    // Marks the record as one that open will accept when it is handed back for a resume.
    m_Resume.setMagic(static_cast<int32_t>(RESUME_MAGIC));

    m_VorbisInfo = m_Provider.getVorbisInfo();
    if (m_ResumeValid)
        container.m_PlayTime.advance(static_cast<uint64_t>(std::max<int64_t>(m_Position, 0)), sampleRate(), true);
    // m_DecoderReady is set only when both calls succeed. It guards the cleanup below and the
    // restart of the synthesis in seekTo.
    if (processSynthesisState(vorbis_synthesis_init(&m_DspState, m_VorbisInfo), "vorbis_synthesis_init") < 0 ||
        processSynthesisState(vorbis_block_init(&m_DspState, &m_Block), "vorbis_block_init") < 0)
        m_Provider.markUnusable();
    else
        m_DecoderReady = true;
    m_TotalPlayTime = samplesToMs(m_Provider.getLastGranule());
    decoder->sendEvent(makeDecoderEvent(ds_TotalTime, m_TotalPlayTime / 1000));
    setPlayAfterSeek(true);
    DecoderStateMachine::setSpeed(decoder->isPaused() ? 0 : 256);
    decoder->sendEvent(makeDecoderEvent(ds_Playing, 0));
    if (m_Provider.isUsable())
        scheduleNewState();

    // Output is discarded only after a requested stop or for an unusable file. After a normal end
    // it goes straight to the flush below.
    if (isStopRequested() || !m_Provider.isUsable())
        audioOut->discard();
    // The stop request has to come first, because collectProvider waits without a time limit. Only
    // once the worker has given the provider back may the quality signal be detached and the
    // Tremor state cleared.
    m_Provider.requestStop();
    collectProvider(decoder);
    audioOut->flush();
    m_Provider.setQualitySignal(nullptr);
    m_VorbisInfo = nullptr;
    m_Accessor.clear();
    if (m_DecoderReady) {
        vorbis_block_clear(&m_Block);
        vorbis_dsp_clear(&m_DspState);
        m_DecoderReady = false;
    }
    log("Vorbis file playback ended");
    // Turns the way the provider ended into a stop reason. This must happen before getResultFlag
    // is read. An unusable file yields sf_Error unless checkQuality has already recorded
    // sf_BadQuality.
    if (m_Provider.isUsable()) {
        int32_t state = m_Provider.getLastProcessState();
        if (state == BackgroundDataProvider::ps_Stalled)
            logLevel(4, "BackgroundDataProvider ended playback with a general error.");
        else if (state == BackgroundDataProvider::ps_Kept)
            DecoderStateMachine::stop(sf_Error);
        else if (state == 3)
            DecoderStateMachine::stop(sf_BadQuality);
    } else if (getStopFlag() != sf_BadQuality) {
        DecoderStateMachine::stop(sf_Error);
    }
    int32_t result = getResultFlag();
    setContainer(nullptr);
    m_Decoder = nullptr;
    return result;
}

// Waits until the decoder's worker has handed the provider back.
void VorbisFilePlayer::collectProvider(Decoder* decoder)
{
    // Anything other than this provider coming back from workerCheck just leads to another wait.
    while (m_WorkerOut) {
        if (decoder->workerCheck() == &m_Provider) {
            m_WorkerOut = false;
            break;
        }
        TransmissionController::waitForTransmission(WAIT_FOREVER);
    }
}

// Both sides need the request: the state machine to leave its current state, and the provider to
// stop producing on the worker.
void VorbisFilePlayer::stop()
{
    DecoderStateMachine::stop(sf_Requested);
    m_Provider.requestStop();
}

// Leaves *info untouched when it returns false.
bool VorbisFilePlayer::getResumeInfo(ResumeInfo* info)
{
    if (!m_ResumeValid)
        return false;
    *info = m_Resume;
    return true;
}

// Passes the result through unchanged, so callers can use a positive value such as a sample count.
// A negative one clears m_PacketOk, which makes decodeAudioPacket skip its remaining Tremor calls
// for the packet.
int VorbisFilePlayer::processSynthesisState(int result, const char* function)
{
    if (result < 0) {
        m_PacketOk = false;
        log("VorbisFilePlayer::processSynthesisState: function %s returned %d, ignoring packet", function, result);
    }
    return result;
}

// Converts `count` samples from `first` on to 16 bits: channel 0, and as the
// second channel 1 (two to four channels) or 2 (the Vorbis orders for three
// and more than four channels put the right channel there).
uint32_t VorbisFilePlayer::convert(uint32_t first, uint32_t count, uint32_t channels)
{
    int source[2] = {0, 0};
    if (channels == 2) {
        int all = m_VorbisInfo->channels;
        source[1] = (all == 2 || all == 4) ? 1 : 2;
    }
    int16_t* out = m_Output.data();
    for (uint32_t i = 0; i < count; ++i) {
        for (uint32_t c = 0; c < channels; ++c) {
            // Tremor's fixed-point samples have nine more bits than the output needs, and peaks
            // can exceed full scale: 16777216 >> 9 is 32768, which is clipped to 32767.
            int32_t s = m_Pcm[source[c]][first + i] >> 9;
            *out++ = static_cast<int16_t>(std::min(32767, std::max(-32768, s)));
        }
    }
    return count;
}

// Decodes one packet and writes its samples. A negative maxMs means no limit; otherwise at most
// maxMs milliseconds are written, for search snippets. Returns false when no packet is left or the
// packet carries the end-of-stream mark, which the callers treat as the end of the track.
bool VorbisFilePlayer::decodeAudioPacket(int32_t maxMs)
{
    QRN_ASSERT_FATAL(m_VorbisInfo != NULL);
    DecoderStateVarContainer& c = *m_Container;
    // The accessor may still hold a container with further packets, or the one on which seekTo
    // ended its search.
    if (!m_Accessor.hasPacket())
        m_Accessor.set(m_Provider.getNextPacket());
    if (!m_Accessor.hasPacket()) {
        m_PacketOk = false;
        return false;
    }
    uint8_t eos = m_Accessor.getEOS();
    m_PacketOk = true;
    // Must be evaluated before the counter changes: seekTo leaves -1 there to mark a jump. At
    // position 0 the decoder starts with the stream itself, so no correction is due.
    const bool firstAfterJump = m_PacketCounter < 0 && m_Position > 0;
    m_PacketCounter = m_PacketCounter < 0 ? m_Provider.getFirstPacketNumber() : m_PacketCounter + 1;
    uint32_t size = m_Accessor.getSize();
    ogg_packet op;
    std::memset(&op, 0, sizeof op);
    // Points at the packet's own memory rather than a copy, so the container may be released only
    // at the end of this method.
    op.packet = m_Accessor.getBuffer();
    op.bytes = size;
    op.e_o_s = eos;
    op.granulepos = m_Accessor.getGranulePos();
    op.packetno = m_PacketCounter;
    int n = 0;
    processSynthesisState(vorbis_synthesis(&m_Block, &op), "vorbis_synthesis");
    if (m_PacketOk)
        processSynthesisState(vorbis_synthesis_blockin(&m_DspState, &m_Block), "vorbis_synthesis_blockin");
    if (m_PacketOk)
        n = processSynthesisState(vorbis_synthesis_pcmout(&m_DspState, &m_Pcm), "vorbis_synthesis_pcmout");
    if (n == 0 && firstAfterJump && m_PacketOk) {
        // The first packet after a jump only primes the overlap: the samples
        // it stands for (half a block when its neighbour has its size) are
        // not output, so the position moves past them.
        long block = vorbis_packet_blocksize(m_VorbisInfo, &op);
        // With a block of 2048 the position moves on by 1024, and a skip count of 3000 falls to
        // 1976.
        if (block > 0) {
            m_Position += block / 2;
            m_SkipCount = std::max<int32_t>(0, m_SkipCount - static_cast<int32_t>(block / 2));
        }
    }
    if (n > 0) {
        uint32_t rate = sampleRate();
        uint32_t channels = std::min<uint32_t>(static_cast<uint32_t>(m_VorbisInfo->channels), 2);
        // Limits a write to the output buffer and to a tenth of a second: 2048 sample pairs for
        // 44100 Hz stereo, 800 samples for 8000 Hz mono. Between chunks the loop can notice a
        // requested state change.
        uint32_t chunk = std::min(OUTPUT_SAMPLES / channels, rate / 10);
        uint32_t skip = static_cast<uint32_t>(std::min<int64_t>(m_SkipCount, n));
        uint32_t at = skip;
        uint32_t remaining = static_cast<uint32_t>(n) - skip;
        while (remaining > 0 && m_NextState == m_State) {
            uint32_t k = std::min(remaining, chunk);
            convert(at, k, channels);
            uint32_t chunkMs = static_cast<uint32_t>(uint64_t(k) * 1000 / rate);
            // As the chunk lasts at least maxMs, the limited count never exceeds the k samples
            // just converted. At 44100 Hz, 20 ms are 882 samples. Adding maxMs brings the snippet
            // to exactly 500.
            if (maxMs >= 0 && chunkMs >= static_cast<uint32_t>(maxMs)) {
                uint32_t limited = static_cast<uint32_t>(uint64_t(maxMs) * rate / 1000);
                if (c.m_AudioOut->write(m_Output.data(), limited, rate, channels, takeDiscontinuity())) {
                    setGoodData();
                    m_SnippetTime += static_cast<uint32_t>(maxMs);
                } else {
                    DecoderStateMachine::stop(sf_Error);
                }
                break;
            }
            if (!c.m_AudioOut->write(m_Output.data(), k, rate, channels, takeDiscontinuity())) {
                DecoderStateMachine::stop(sf_Error);
                break;
            }
            setGoodData();
            m_SnippetTime += chunkMs;
            remaining -= k;
            at += k;
            if (remaining > 0)
                TransmissionController::waitForTransmission(0);
        }
        // A state change cuts the snippet short. Counting it as complete makes the next search
        // step jump at once.
        if (maxMs >= 0 && m_NextState != m_State)
            m_SnippetTime = 500;
        // Consumes all n samples, including skipped and unwritten ones, because Tremor would
        // otherwise offer them again with the next packet.
        vorbis_synthesis_read(&m_DspState, n);
        // Only samples beyond the skip count as played: with n = 1024 and 300 still to skip, the
        // time advances by 724.
        if (m_SkipCount < n) {
            c.m_PlayTime.advance(static_cast<uint64_t>(n - m_SkipCount), rate,
                                 m_State != Searching && m_NextState != Seeking);
            c.m_Quality.noteGood();
            m_BadBytes = 0;
        }
        // While samples are skipped, m_Position + m_SkipCount stays constant: 10000 + 3000 becomes
        // 11024 + 1976 after 1024 samples. The sum is the next sample to be heard, and finishState
        // saves it.
        m_SkipCount = std::max(0, m_SkipCount - n);
        m_Position += n;
        // Averages the packet's own bit rate with the previous value. 400 bytes for 1024 samples
        // at 44100 Hz are 137812 bit/s, so a previous value of 0 gives 68906.
        m_Info.m_BitRate = static_cast<int32_t>(
            (static_cast<uint32_t>(m_Info.m_BitRate) + static_cast<uint32_t>(uint64_t(size) * rate * 8 / n)) / 2);
        m_Info.m_SampleRate = static_cast<int32_t>(m_VorbisInfo->rate);
        m_Info.m_Channels = m_VorbisInfo->channels;
    }
    if (!m_PacketOk)
        m_BadBytes += size;
    // A container can hold several packets and goes back to the provider only when its last one
    // has been used.
    if (!m_Accessor.next())
        m_Provider.releaseAudioPacket();
    return eos == 0;
}

// The message must take one unsigned argument, the bad byte count. Too many bad bytes end playback
// with sf_Error, while the quality signal alone gives sf_BadQuality. Marking the provider unusable
// makes play discard the output.
void VorbisFilePlayer::checkQuality(const char* message)
{
    if (m_Container->m_Quality.isLimitExceeded() || m_BadBytes > BAD_BYTES_LIMIT) {
        m_Provider.markUnusable();
        logLevel(4, message, m_BadBytes);
        DecoderStateMachine::stop(m_BadBytes <= BAD_BYTES_LIMIT ? sf_BadQuality : sf_Error);
    }
}

void VorbisFilePlayer::doPlayState()
{
    bool more = decodeAudioPacket(-1);
    checkQuality("playing: audio quality too bad, ending playback, badBytes=%u");
    if (!more)
        DecoderStateMachine::stop(sf_EndOfTrack);
    m_Container->m_FrameDecoded = true;
    m_StepDone = true;
}

// Decodes nothing and leaves the accessor and the Tremor state alone, so playing goes on with the
// very next packet.
void VorbisFilePlayer::doPauseState()
{
    m_Container->m_Quality.noteGood();
    m_StepDone = true;
}

void VorbisFilePlayer::doSeekState()
{
    DecoderStateVarContainer& c = *m_Container;
    c.m_BufferState.update(0);
    uint32_t rate = sampleRate();
    // At 44100 Hz, 83 s and 500 ms become 3660300 + 22050 = 3682350 samples.
    uint32_t target = static_cast<uint32_t>(rate * static_cast<uint32_t>(m_SeekSeconds) +
                                            rate * static_cast<uint32_t>(m_SeekMilliseconds) / 1000);
    // A target beyond the last granule ends the track rather than playing on
    // from the old place under the requested time.
    if (static_cast<int64_t>(target) >= m_Provider.getLastGranule()) {
        log("VorbisPlayer::seekTo: invalid seek to %lld (AudioTargetSample: %lld)",
            static_cast<long long>(target), static_cast<long long>(target));
        DecoderStateMachine::stop(sf_EndOfTrack);
    } else {
        seekTo(target, c.m_Decoder, &c.m_Quality);
        m_Provider.prefill(30);
        // The requested time can be set although seekTo lands earlier, because the samples in
        // between are skipped without advancing the play time.
        c.m_PlayTime.setPositionMs(static_cast<uint32_t>(m_SeekSeconds) * 1000 +
                                   static_cast<uint32_t>(m_SeekMilliseconds), false);
    }
    m_SeekSeconds = 0;
    m_SeekMilliseconds = 0;
    c.m_FrameDecoded = true;
    markDiscontinuity();
    m_StepDone = true;
}

// Alternates between playing a 500 ms snippet and jumping by the trick step, which may be
// negative. From 60000 ms a step of -5000 leads to 55000 ms, or sample 2425500 at 44100 Hz.
// Leaving the track at either end stops playback with the matching flag.
void VorbisFilePlayer::doSearchState()
{
    DecoderStateVarContainer& c = *m_Container;
    if (m_SnippetTime >= 500) {
        int64_t t = static_cast<int64_t>(c.m_PlayTime.getPositionMs()) + getTrickStep();
        if (t < 0) {
            DecoderStateMachine::stop(sf_BeginOfTrack);
        } else {
            int64_t target = t * sampleRate() / 1000;
            if (target > m_Provider.getLastGranule()) {
                DecoderStateMachine::stop(sf_EndOfTrack);
            } else {
                c.m_BufferState.update(0);
                seekTo(target, c.m_Decoder, &c.m_Quality);
                c.m_PlayTime.setPositionMs(static_cast<uint32_t>(t), m_NextState != Seeking);
                m_SnippetTime = 0;
                markDiscontinuity();
                m_StepDone = true;
            }
        }
    } else {
        // Passes on only what the snippet still lacks: after 480 ms, at most 20 ms more are
        // written.
        bool more = decodeAudioPacket(static_cast<int32_t>(500 - m_SnippetTime));
        checkQuality("search: audio quality too bad, ending playback, badBytes=%u");
        if (!more)
            DecoderStateMachine::stop(sf_EndOfTrack);
    }
    c.m_FrameDecoded = true;
}

// Closes each state step: it refreshes the buffer state, waits only if no frame was decoded, and
// saves the resume point. After a stop request the record of the previous step is kept.
void VorbisFilePlayer::finishState()
{
    DecoderStateVarContainer& c = *m_Container;
    updateBufferState();
    TransmissionController::waitForTransmission(c.m_FrameDecoded ? 0 : 200);
    if (isStopRequested())
        return;
    m_ResumeValid = true;
    m_Resume.setWord(1, static_cast<int32_t>(c.m_PlayTime.getPositionMs()));
    m_Resume.set64(0, static_cast<uint64_t>(m_Position + m_SkipCount));
}

// Restarts a paused worker when there is room and reports the buffered play time. m_BufferFullSent
// ensures that the full state is announced once, until production starts again.
void VorbisFilePlayer::updateBufferState()
{
    DecoderStateVarContainer& c = *m_Container;
    bool running = m_Provider.isRunning();
    bool paused = m_Provider.isRunningPaused();
    if (running && paused) {
        bool produce = m_Provider.canProduce();
        if (m_State != Paused) {
            uint32_t used = m_Provider.getUsedRingBytes();
            // The product needs 64 bits, as used * 100 exceeds 32 bits from about 43 MB on. An
            // empty ring counts as full, so the worker is not woken for it.
            uint32_t level = m_Provider.getRingSize() == 0 ? 100 : uint32_t(uint64_t(used) * 100 / m_Provider.getRingSize());
            // Waiting for the level to fall to 70 percent lets the worker refill in larger runs
            // instead of waking for every freed packet.
            if (level <= 70 && produce) {
                m_Provider.wakeWorker();
                m_BufferFullSent = false;
            } else if (!m_BufferFullSent) {
                c.m_BufferState.forceGood();
                m_BufferFullSent = true;
            }
        } else if (isStateChanged() && produce) {
            m_Provider.wakeWorker();
            m_BufferFullSent = false;
        }
    } else if (!running && !m_BufferFullSent) {
        c.m_BufferState.forceGood();
        m_BufferFullSent = true;
    }
    uint64_t fileSize = m_Provider.getFileSize();
    if (fileSize == 0)
        return;
    if (m_State == Paused && (!running || m_Provider.isRunningPaused())) {
        c.m_BufferState.forceGood();
        return;
    }
    uint32_t used = m_Provider.getUsedRingBytes();
    uint32_t buffered = 0;
    if (used > 0) {
        uint64_t quotient = fileSize / used;
        // Estimates time from the share of the file in the ring: 5000000 bytes with 250000 in use
        // give a quotient of 20, so a 200000 ms track has 10000 ms buffered. A quotient of 0, when
        // more is in use than the file holds, must not become a divisor.
        buffered = static_cast<uint32_t>(quotient) == 0 ? 0 : m_TotalPlayTime / static_cast<uint32_t>(quotient);
    }
    c.m_BufferState.update(buffered);
}

// Wakes the running worker, or posts the provider to it again.
void VorbisFilePlayer::restartProvider(Decoder* decoder)
{
    if (m_Provider.isRunning()) {
        m_Provider.wakeWorker();
    } else if (decoder != nullptr && m_Provider.canProduce()) {
        // A provider that has finished may not have been handed back yet, so it is collected
        // before being posted again. During open the decoder is null and nothing is posted.
        collectProvider(decoder);
        m_Provider.postWorker(decoder);
        m_WorkerOut = true;
    }
}

// Searches the file by interpolating between known granule and byte positions until two successive
// packets enclose the target. Position, skip count and packet counter are set even when it returns
// false, so decoding can continue from wherever it landed. decoder and quality may be null, as
// they are in open.
bool VorbisFilePlayer::seekTo(int64_t sample, Decoder* decoder, QualitySignal* quality)
{
    m_Accessor.clear();
    const int64_t block = m_Provider.getParser().getBlockSize1();
    // Aims one long block early so that the overlap is primed before the wanted sample: sample
    // 441000 with blocks of 2048 gives 438952.
    const int64_t target = std::max<int64_t>(0, sample - block);
    const int64_t totalGranule = m_Provider.getLastGranule();
    const int64_t fileSize = static_cast<int64_t>(m_Provider.getFileSize());
    bool result = false;
    // The granule position of the last packet passed before the target, and thus where the next
    // packet begins. It holds only while packets are read without a gap, so an interpolated jump
    // drops it.
    int64_t candidate = -1;
    bool haveCandidate = false;
    int64_t landing = -1;
    if (target >= totalGranule) {
        log("VorbisPlayer::seekTo: invalid seek to %lld (AudioTargetSample: %lld)", static_cast<long long>(target),
            static_cast<long long>(sample));
    } else if (target == 0) {
        m_Provider.seekTo(m_DataStart);
        restartProvider(decoder);
        landing = 0;
        result = true;
        haveCandidate = true;
        candidate = 0;
    } else {
        int64_t lowGranule = m_FirstGranule, lowPos = m_DataStart;
        int64_t highGranule = totalGranule, highPos = fileSize;
        int64_t lastJump = -1;
        int w = -1;
        bool justJumped = false;
        int64_t cost = 0;
        // Doubles with w from 1024 at 0 up to 1048576 at 10, where w is capped. Callers raise w
        // from -1 first, so the shift is never negative.
        auto step = [&w]() -> int64_t {
            if (w > 9)
                w = 10;
            return w >= 10 ? 1048576 : int64_t(1024) << w;
        };
        while (cost < SEEK_COST_LIMIT) {
            if (isStopRequested() || (quality != nullptr && quality->isLimitExceeded()))
                break;
            PacketContainer* container = m_Provider.getNextPacket();
            if (!m_Provider.isUsable())
                break;
            // Nothing could be read from here, so it retreats: first to the data start if there
            // was no jump yet, otherwise by growing steps, but never before the data start.
            if (container == nullptr) {
                w += 1;
                int64_t s = step();
                lastJump = std::max(m_DataStart, lastJump < 0 ? m_DataStart : lastJump - s);
                m_Provider.seekTo(lastJump);
                restartProvider(decoder);
                cost += 8192;
                continue;
            }
            m_Accessor.set(container);
            int64_t g = m_Accessor.getGranulePos();
            int64_t p = static_cast<int64_t>(m_Accessor.getPagePosition());
            int64_t n = m_Accessor.getContainerBufferSize();
            // This container stays in the accessor so that decoding begins with it. With a
            // candidate of 438000, a granule of 439024 and the target 438952, it lands at 438000
            // and skips 3000 samples to reach 441000.
            if (haveCandidate && candidate < target && target <= g) {
                result = true;
                break;
            }
            auto release = [&]() {
                cost += n;
                m_Accessor.clear();
                m_Provider.releaseAudioPacket();
            };
            // A negative granule position says nothing about the place in the stream, so the
            // packet is passed over.
            if (g < 0) {
                release();
                continue;
            }
            if (g < target) {
                lowGranule = std::max(lowGranule, g);
                lowPos = std::max(lowPos, p);
                // The first packet after a jump becomes the candidate, since the next one must be
                // seen before the target can be enclosed.
                if (justJumped || (haveCandidate && g == candidate)) {
                    release();
                    candidate = g;
                    haveCandidate = true;
                    justJumped = false;
                    continue;
                }
            } else {
                highGranule = std::min(highGranule, g);
                highPos = std::min(highPos, p);
            }
            // Reads on instead of jumping when the target is near. With candidate 400000 and g
            // 410000, a target of 415000 is 5000 away, less than the 10000 just covered, while
            // 438952 calls for a jump.
            if (haveCandidate && candidate < g && g < target && target - g < g - candidate) {
                release();
                candidate = g;
                continue;
            }
            m_Accessor.clear();
            if (target <= m_FirstGranule) {
                candidate = 0;
                haveCandidate = true;
                m_Provider.seekTo(m_DataStart);
                restartProvider(decoder);
                lastJump = m_DataStart;
            } else {
                int64_t pos = lowPos;
                if (highGranule > lowGranule)
                    pos = lowPos + (target - lowGranule) * (highPos - lowPos) / (highGranule - lowGranule);
                pos = std::min(std::max(pos, lowPos), highPos);
                int64_t jump;
                // The same guess again would make no progress, so it moves off it by 2048, then
                // 8192, then 32768 bytes, forward if the packet lay before the target and back
                // otherwise.
                if (pos == lastJump) {
                    w += 2;
                    int64_t s = step();
                    jump = g < target ? std::min(lastJump + s, highPos) : std::max(lastJump - s, lowPos);
                } else {
                    w = -1;
                    jump = pos;
                }
                m_Provider.seekTo(jump);
                restartProvider(decoder);
                lastJump = pos;
                haveCandidate = false;
            }
            cost += 8192 + n;
            justJumped = true;
            TransmissionController::waitForTransmission(0);
        }
        if (cost > 98304)
            log("VorbisPlayer::seekTo: SeekSuccess: %s, SeekCost: %u", result ? "true" : "false",
                static_cast<uint32_t>(cost));
    }
    if (haveCandidate) {
        landing = candidate;
    } else {
        // Without a candidate the start of the next packet is unknown, so it is estimated as one
        // long block before its granule position. If no container comes, landing stays -1.
        if (!m_Accessor.hasValidContainer())
            m_Accessor.set(m_Provider.getNextPacket());
        if (m_Accessor.hasValidContainer())
            landing = std::max<int64_t>(0, m_Accessor.getGranulePos() - block);
    }
    int64_t skip = sample - landing;
    // A negative distance, one of more than two seconds (88200 samples at 44100 Hz) or an unknown
    // landing is not believed, and one long block is skipped instead.
    m_SkipCount = static_cast<int32_t>(skip < 0 || skip > 2 * int64_t(sampleRate()) || landing < 0 ? block : skip);
    m_Position = landing;
    m_PacketCounter = -1;
    restartProvider(decoder);
    // Drops the overlap of the old place so that it isn't mixed into the new one. When open seeks,
    // Tremor has not been set up and there is nothing to restart.
    if (m_VorbisInfo != nullptr && m_DecoderReady)
        processSynthesisState(vorbis_synthesis_restart(&m_DspState), "vorbis_synthesis_restart");
    return result;
}

}}}}
