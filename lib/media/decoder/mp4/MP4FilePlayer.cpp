/*
 * Plays the audio track of an MP4 file as a state machine fed by a sample provider that runs on
 * the decoder's worker. open() parses the boxes, splits the memory between tables and sample ring
 * and configures the codec, so it has to succeed before play(). During play, prepareState() does
 * pending tag reading, the state methods decode or reposition, and finishState() posts the
 * provider, refreshes the resume record and waits for messages. m_ProviderPosted ties them
 * together: while it is set the provider is with the worker and must be neither repositioned nor
 * destroyed.
 */
#include "lib/media/decoder/mp4/MP4FilePlayer.h"

#include <algorithm>
#include <exception>

#include "common/dispatch/TransmissionController.h"
#include "lib/media/decoder/AudioOut.h"
#include "lib/media/decoder/Decoder.h"
#include "lib/media/decoder/decoderstates/DecoderStateVarContainer.h"
#include "lib/media/decoder/mp4/MP4SampleStreamProvider.h"
#include "lib/media/demux/Reader.h"
#include "lib/media/demux/StringDecoder.h"
#include "lib/media/demux/mp4/MP4BoxIterator.h"
#include "lib/media/demux/mp4/MP4Demuxer.h"
#include "lib/media/demux/mp4/MP4SampleTable.h"
#include "lib/media/demux/mp4/MP4TimeTable.h"

namespace qrn { namespace media { namespace decoder { namespace mp4 {

using qrn::common::dispatch::ITransmissionCallback;
using qrn::common::dispatch::TransmissionController;
using qrn::media::demux::mp4::MP4BoxIterator;
using qrn::media::demux::mp4::MP4Demuxer;
using qrn::media::demux::mp4::MP4SampleTable;
using qrn::media::demux::mp4::MP4TimeTable;
using decoderstates::DecoderStateVarContainer;
using Buffer = qrn::common::types::BufferDescriptor<uint8_t>;

namespace {
const uint32_t WAIT_FOREVER = 0xFFFFFFFFu;
const int32_t TRICK_STEP_FACTOR = 500;
const int32_t TRICK_STEP_OFFSET = -500;
const int64_t MAX_TOTAL_SECONDS = 0xFFFFFE;
const uint32_t MIN_TABLE_BYTES = 16;
const uint8_t OBJECT_TYPE_MPEG1_AUDIO = 0x6B;
const uint8_t OBJECT_TYPE_MPEG2_AUDIO = 0x69;
}

MP4FilePlayer::MP4FilePlayer(qrn::media::demux::Reader* file, Buffer sampleMemory, bool replay,
                             const ResumeInfo& resume, qrn::media::demux::StringDecoder* stringDecoder,
                             qrn::common::types::BufferDescriptor<char> textBuffer, const char* loggerName)
    : FilePlayer(loggerName),
      DecoderStateMachine(this, TRICK_STEP_FACTOR, TRICK_STEP_OFFSET, false),
      m_Reader(file),
      m_SampleMemory(sampleMemory),
      m_Resume(resume),
      m_HaveResume(replay),
      m_Aac(this, true),
      m_StringDecoder(stringDecoder),
      m_TextBuffer(textBuffer)
{
    try {
        m_FileSize = file->getSize();
    } catch (const std::exception& e) {
        logLevelColour(4, 2, "file size unknown: %s", e.what());
    }
}

MP4FilePlayer::~MP4FilePlayer() = default;

// Returns 0 when ready, 1 for a protected file, 2 for no playable audio track and 3 when parsing
// threw. The tags are taken over before the track checks, so they are set even for a file refused
// with 1 or 2.
int32_t MP4FilePlayer::open()
{
    MP4Demuxer demux(m_StringDecoder, m_TextBuffer);
    try {
        MP4BoxIterator file(m_Reader, 0, m_FileSize);
        demux.readMetadata(file);
    } catch (const std::exception& e) {
        logLevelColour(4, 2, "parsing failed: %s", e.what());
        return 3;
    }
    m_Tags = demux.getMetadata();
    m_RereadTags = false;
    if (!demux.hasSoundTrack()) {
        if (demux.isProtected()) {
            logLevel(4, "DRM");
            return 1;
        }
        logLevel(4, "kein Audiotrack");
        return 2;
    }
    switch (demux.getObjectType()) {
    case OBJECT_TYPE_MPEG4_AUDIO: log("MPEG4 Audio"); break;
    case OBJECT_TYPE_MPEG1_AUDIO: logLevel(4, "MPEG1 Audio"); return 2;
    case OBJECT_TYPE_MPEG2_AUDIO: logLevel(4, "MPEG2 Audio"); return 2;
    default: logLevel(4, "nicht unterstuetztes Audioformat"); return 2;
    }

    // A quarter of the memory holds the tables' buffers, the rest the ring.
    uint8_t* memory = m_SampleMemory.getData();
    const uint32_t quarter = m_SampleMemory.getSize() / 4;
    const uint64_t wanted[4] = {static_cast<uint64_t>(demux.getSampleSizes().m_Count) * 4,
                                static_cast<uint64_t>(demux.getSampleToChunk().m_Count) * 12,
                                static_cast<uint64_t>(demux.getChunkOffsets().m_Count) * demux.getChunkOffsetSize(),
                                static_cast<uint64_t>(demux.getTimeToSample().m_Count) * 8};
    Buffer buffers[4];
    uint32_t left = quarter;
    uint32_t used = 0;
    // Each table gets what it wants, at least 16 bytes, but at most an equal share of what is
    // left. With 65536 bytes the quarter is 16384; wishes of 40000, 24, 2000 and 8 bytes get 4096,
    // 24, 2000 and 16. That uses 6136 bytes, and the ring receives the other 59400, including what
    // the quarter did not need.
    for (uint32_t k = 0; k < 4; ++k) {
        const uint32_t size =
            static_cast<uint32_t>(std::min<uint64_t>(std::max<uint64_t>(wanted[k], MIN_TABLE_BYTES), left / (4 - k)));
        buffers[k] = Buffer(memory + used, size);
        used += size;
        left -= size;
    }
    m_SampleRing = Buffer(memory + used, m_SampleMemory.getSize() - used);

    // Raw access units carry no header, so the codec needs the file's AudioSpecificConfig before
    // the first decode.
    if (!m_Aac.configure(demux.getDecoderConfig(), demux.getDecoderConfigLength())) {
        logLevel(4, "...aber Codec mag es nicht spielen");
        return 2;
    }
    log("Codec initialisiert");
    m_Samples.reset(new MP4SampleTable(m_Reader, demux.getSampleSizes(), demux.getFixedSampleSize(),
                                       demux.getSampleToChunk(), demux.getChunkOffsets(),
                                       demux.getChunkOffsetSize(), buffers[0], buffers[1], buffers[2]));
    m_Times.reset(new MP4TimeTable(m_Reader, demux.getTimeToSample(), buffers[3]));
    // The time scale is a divisor here and in decodeSlot(), so 0 becomes 1.
    m_TimeScale = demux.getTimeScale() == 0 ? 1 : demux.getTimeScale();
    m_Config.setCodec("MP4");
    // Whole seconds, taken at the index one past the last sample: 13230000 units at a scale of
    // 44100 make 300.
    m_Duration = m_Times->getSampleTime(m_Samples->getSampleCount()) / m_TimeScale;
    return 0;
}

// The provider and the container live in this call but are reached through members meanwhile, so
// both pointers are cleared before returning, and the worker must have given the provider back by
// then.
int32_t MP4FilePlayer::play(AudioOut* audioOut, Decoder* decoder)
{
    MP4SampleStreamProvider provider(m_Samples.get(), m_Times.get(), m_TimeScale, m_SampleRing.getData(),
                                     m_SampleRing.getSize());
    m_Provider = &provider;
    DecoderStateVarContainer container(audioOut, decoder);
    setContainer(&container);
    decoder->setTags(m_Tags);

    // Word 2 is the sample and word 1 the position in milliseconds, as finishState() writes them.
    // A record with another magic, or with a sample beyond this file, starts play at 0.
    const uint32_t resumeSample = static_cast<uint32_t>(m_Resume.getWord(2));
    if (m_HaveResume && static_cast<uint32_t>(m_Resume.getMagic()) == RESUME_MAGIC &&
        resumeSample <= m_Samples->getSampleCount()) {
        m_CurrentSample = static_cast<int32_t>(resumeSample);
        container.m_PlayTime.setPositionMs(static_cast<uint32_t>(m_Resume.getWord(1)), true);
        // Playing goes on after the sample last played.
        provider.setPosition(decoder->getSpeed(), static_cast<uint32_t>(provider.getSampleTimeMs(resumeSample)),
                             true);
    } else {
        m_HaveResume = false;
        container.m_PlayTime.setPosition(0, 0, true);
        m_CurrentSample = 0;
        provider.setNextSample(0);
        provider.setPosition(decoder->getSpeed(), 0, false);
    }
    if (m_Duration <= MAX_TOTAL_SECONDS)
        decoder->sendEvent(makeDecoderEvent(ds_TotalTime, static_cast<uint32_t>(m_Duration)));

    setPlayAfterSeek(true);
    DecoderStateMachine::setSpeed(decoder->isPaused() ? 0 : 256);
    decoder->sendEvent(makeDecoderEvent(ds_Playing, 0));
    scheduleNewState();

    // The provider may not outlive this play.
    provider.stop();
    collectProvider();
    // Any message can end the wait, so each wake-up checks again whether the worker has returned
    // the provider; leaving earlier would destroy it under the worker.
    while (m_ProviderPosted) {
        TransmissionController::waitForTransmission(WAIT_FOREVER);
        collectProvider();
    }
    audioOut->flush();
    const int32_t result = getResultFlag();
    m_Provider = nullptr;
    setContainer(nullptr);
    return result;
}

bool MP4FilePlayer::getResumeInfo(ResumeInfo* info)
{
    if (!m_HaveResume)
        return false;
    *info = m_Resume;
    return true;
}

// Only notes that the tags are stale; prepareState() reads them again later. A call before open()
// costs no second read, because open() clears the flag.
void MP4FilePlayer::setLanguage(std::string language)
{
    if (m_StringDecoder != nullptr)
        m_StringDecoder->setLanguage(language);
    m_RereadTags = true;
}

void MP4FilePlayer::collectProvider()
{
    if (m_ProviderPosted && m_Container->m_Decoder->workerCheck() == m_Provider)
        m_ProviderPosted = false;
}

// Asks the provider to stop and returns at once, without waiting for the worker. On false the
// caller leaves its step unfinished and has to try again in a later pass.
bool MP4FilePlayer::providerIdle()
{
    m_Provider->stop();
    collectProvider();
    return !m_ProviderPosted;
}

void MP4FilePlayer::prepareState()
{
    collectProvider();
    // The file's reader serves one thread at a time: the tags are read
    // again only while the provider is off the worker.
    if (!m_RereadTags || m_ProviderPosted)
        return;
    // Cleared before reading, so a failing read is not repeated; it empties the tags and stops
    // play instead.
    m_RereadTags = false;
    try {
        MP4Demuxer demux(m_StringDecoder, m_TextBuffer);
        MP4BoxIterator file(m_Reader, 0, m_FileSize);
        demux.readMetadata(file);
        m_Tags = demux.getMetadata();
        m_Container->m_Decoder->setTags(m_Tags);
    } catch (const std::exception& e) {
        logLevelColour(4, 2, "reading the tags again failed: %s", e.what());
        m_Tags = qrn::media::demux::TrackMetadata();
        m_Tags.setTagState(0);
        stop(sf_BadQuality);
    }
}

void MP4FilePlayer::decodeSlot(bool report)
{
    DecoderStateVarContainer& c = *m_Container;
    const MP4SampleStreamProvider::Slot slot = m_Provider->peekSample();
    // Any state but 1 ends the track; the slot is still popped, and the end counts as good, not as
    // damage.
    if (slot.m_State != 1) {
        stop(sf_EndOfTrack);
        c.m_Quality.noteGood();
        m_ErrorSamples = 0;
        c.m_FrameDecoded = true;
        m_Provider->popSample();
        return;
    }
    const int32_t r = m_Aac.decode(slot.m_Data, slot.m_Size, false, c.m_AudioOut, 0, takeDiscontinuity());
    if (r == AACDec::r_Fatal) {
        stop(sf_Error);
        c.m_Quality.throttle();
        ++m_ErrorSamples;
    } else {
        if (r == AACDec::r_Decoded)
            setGoodData();
        // This counter follows the file's duration, 1024 units at 44100 being 23 ms, and moves
        // even when nothing was decoded. The play time below uses the codec's frame size, which is
        // 0 in that case, so it stands still.
        m_PlayedMs += static_cast<int32_t>(static_cast<int64_t>(slot.m_Duration) * 1000 / m_TimeScale);
        if (m_Aac.getFrameSize() > 0 && m_Aac.getSampleRate() > 0)
            c.m_PlayTime.advance(static_cast<uint64_t>(m_Aac.getFrameSize()),
                                 static_cast<uint32_t>(m_Aac.getSampleRate()), report);
        m_CurrentSample = slot.m_Sample;
        // The division comes first and drops the fraction: 44100 / 1024 = 43, times 371 bytes and
        // 8 bits gives 127624 bit/s. A zero duration keeps the previous rate.
        if (slot.m_Duration != 0)
            m_Config.m_BitRate = static_cast<int32_t>(static_cast<uint32_t>(m_TimeScale) / slot.m_Duration *
                                                      slot.m_Size * 8);
        m_Config.m_Channels = m_Aac.getChannels();
        m_Config.m_SampleRate = m_Aac.getSampleRate();
        if (r == AACDec::r_Nothing) {
            c.m_Quality.throttle();
            ++m_ErrorSamples;
        } else {
            c.m_Quality.noteGood();
            // One good sample resets the count, so only an unbroken run of bad ones can reach the
            // limit in finishState().
            m_ErrorSamples = 0;
            c.m_FrameDecoded = true;
        }
    }
    // The slot is released only after the decode that read its data.
    m_Provider->popSample();
}

void MP4FilePlayer::checkQuality()
{
    if (m_Container->m_Quality.isLimitExceeded()) {
        logLevel(3, "QualitySignal: Aborting playback, audio data is damaged or quality too bad.");
        stop(sf_BadQuality);
    }
}

void MP4FilePlayer::doPlayState()
{
    if (!m_Provider->hasFilledSlots() || !m_Provider->isAvailable())
        m_Container->m_Quality.noteBad(); // waiting for data counts as damaged time
    else
        decodeSlot(m_NextState != Seeking);
    checkQuality();
    m_StepDone = true;
}

// Paused time counts as good, so it does not add to the damage that checkQuality() judges.
void MP4FilePlayer::doPauseState()
{
    m_Container->m_Quality.noteGood();
    m_StepDone = true;
}

void MP4FilePlayer::doSeekState()
{
    // The provider is repositioned only while it is off the worker.
    if (!providerIdle())
        return;
    m_Provider->clear();
    // A target second equal to the duration is still accepted; only a later one ends the track.
    if (m_Duration < m_SeekSeconds) {
        stop(sf_EndOfTrack);
        return;
    }
    const uint32_t ms = static_cast<uint32_t>(m_SeekSeconds) * 1000 + static_cast<uint32_t>(m_SeekMilliseconds);
    m_Provider->setPosition(static_cast<int16_t>(getSpeed()), ms, true);
    m_CurrentSample = m_Provider->getNextSample();
    m_Container->m_PlayTime.setPositionMs(ms, false);
    m_PlayedMs = 0;
    markDiscontinuity();
    m_StepDone = true;
}

// Alternates between playing TRICK_PLAY_MS of sound and jumping by the trick step, whose sign
// gives the direction. m_StepDone is set only after a jump, so passes that play or wait for the
// provider leave the step open.
void MP4FilePlayer::doSearchState()
{
    DecoderStateVarContainer& c = *m_Container;
    if (m_StateChanged) {
        m_PlayedMs = TRICK_PLAY_MS; // jump at once
        c.m_FrameDecoded = true;
        return;
    }
    if (m_PlayedMs < TRICK_PLAY_MS) {
        if (m_Provider->hasFilledSlots())
            decodeSlot(false);
        else
            c.m_Quality.noteBad();
        checkQuality();
        return;
    }
    if (!providerIdle())
        return;
    const int64_t step = getTrickStep();
    // The position is cut to whole seconds before the step is added: 12700 ms with a step of 4000
    // gives 16000, with -4000 it gives 8000. A target outside the track stops play with the flag
    // for that end.
    const int64_t target = static_cast<int64_t>(c.m_PlayTime.getPositionMs() / 1000) * 1000 + step;
    if (target < 0 || target > m_Duration * 1000) {
        stop(step < 0 ? sf_BeginOfTrack : sf_EndOfTrack);
        return;
    }
    m_Provider->clear();
    m_Provider->setPosition(static_cast<int16_t>(getSpeed()), static_cast<uint32_t>(target), true);
    m_CurrentSample = m_Provider->getNextSample();
    const uint32_t rate = static_cast<uint32_t>(std::max(m_Config.m_SampleRate, 0));
    // The play time moves in samples: 4000 ms at 44100 Hz are 176400.
    const uint64_t samples = static_cast<uint64_t>(step < 0 ? -step : step) * rate / 1000;
    if (rate > 0) {
        if (step < 0)
            c.m_PlayTime.moveBack(samples, rate, m_NextState != Seeking);
        else
            c.m_PlayTime.advance(samples, rate, m_NextState != Seeking);
    }
    m_PlayedMs = 0;
    markDiscontinuity();
    m_StepDone = true;
}

void MP4FilePlayer::finishState()
{
    DecoderStateVarContainer& c = *m_Container;
    if (c.m_Decoder->isPaused())
        c.m_BufferState.forceGood();
    else
        c.m_BufferState.update(m_Provider->getBufferedMs());
    if (c.m_Quality.isLimitExceeded() || m_ErrorSamples > ERROR_SAMPLES_LIMIT) {
        if (m_ErrorSamples > ERROR_SAMPLES_LIMIT)
            logLevel(4, "MP4FilePlayer: error sample counter above threshold, abort play");
        else
            logLevel(4, "MP4FilePlayer: quality signal aborts play");
        stop(sf_BadQuality);
    } else if (!m_ProviderPosted && m_State != Seeking && m_State != Stopped && m_Provider->shouldRun()) {
        // Posted at most once at a time, and not in Seeking, because doSeekState() needs the
        // provider off the worker. resume() comes first since providerIdle() may have stopped it.
        m_Provider->resume();
        c.m_Decoder->workerPost(m_Provider);
        m_ProviderPosted = true;
    }
    // Rewritten on each pass, so the record is current when play ends by itself; a requested stop
    // keeps the record of an earlier pass.
    if (getStopFlag() != sf_Requested) {
        m_Resume.clear();
        m_Resume.setMagic(static_cast<int32_t>(RESUME_MAGIC));
        m_Resume.setWord(1, static_cast<int32_t>(c.m_PlayTime.getPositionMs()));
        m_Resume.setWord(2, m_CurrentSample);
        m_HaveResume = true;
    }
    // After a decoded frame there is no waiting, so the next one can follow at once. Otherwise the
    // first wait may last getWaitTimeMs(), and once a message has arrived the rest are drained
    // without waiting.
    uint32_t wait = c.m_FrameDecoded ? 0 : static_cast<uint32_t>(getWaitTimeMs());
    for (;;) {
        ITransmissionCallback* handled = nullptr;
        const bool any = TransmissionController::waitForTransmission(wait, handled);
        collectProvider();
        if (!any || m_State == Stopped)
            break;
        wait = 0;
    }
}

}}}}
