/*
 * Opens an ASF file, refuses what it cannot play and drives the platform's WMA decoder kit through
 * one play. open() builds the kit, the packet reader and the read-ahead provider, and play() needs
 * all three. Each round of the loop handles a pending jump, posts the provider to the worker when
 * it is worth a run, and does the one step the kit's state asks for: give input, decode or write
 * PCM. The packet reader is shared with the worker, so a jump first stops the provider and waits
 * until the worker has given it back.
 */
#include "lib/media/decoder/wma/WMAFilePlayer.h"

#include <exception>

#include "common/dispatch/TransmissionController.h"
#include "lib/media/decoder/AudioOut.h"
#include "lib/media/decoder/BufferStateReporter.h"
#include "lib/media/decoder/Decoder.h"
#include "lib/media/decoder/DecoderProtocol.h"
#include "lib/media/decoder/PlayTimeCounter.h"
#include "lib/media/decoder/QualitySignal.h"
#include "lib/media/decoder/wma/ASFSampleStreamProvider.h"
#include "lib/media/decoder/wma/WMAKitGlue.h"
#include "lib/media/demux/Reader.h"
#include "lib/media/demux/asf/ASFObjectIterator.h"
#include "lib/media/demux/asf/ASFPacketReader.h"
#include "platform/codec/wma/WmaDecoderKit.h"

namespace qrn { namespace media { namespace decoder { namespace wma {

namespace kit = qrn::platform::codec::wma;
using qrn::common::dispatch::TransmissionController;
using qrn::media::demux::asf::ASFDemuxer;
using qrn::media::demux::asf::ASFObjectIterator;
using qrn::media::demux::asf::ASFPacketReader;
using qrn::media::demux::asf::ASFStreamInfo;

namespace {
const uint32_t WAIT_FOREVER = 0xFFFFFFFFu;
const uint32_t WAIT_DATA_MS = 50;
const uint32_t WAIT_IDLE_MS = 500;
const uint32_t PCM_BYTES = 1024;
const uint32_t TRICK_SNIPPET_MS = 500;
// One of these flags is enough to refuse the file, while COMPLETE below needs all of its flags
// together.
const uint16_t PROTECTED = ASFDemuxer::f_ContentEncryption | ASFDemuxer::f_EncryptedStream;
const uint16_t COMPLETE = ASFDemuxer::f_FileProperties | ASFDemuxer::f_AudioStream | ASFDemuxer::f_DataObject;

// Process-wide, all 0 before the kit is initialised.
kit::WmaPlayerInfo s_PlayerInfo;
}

// One play: the loop's modes and the state of the kit and the read-ahead.
class WMAFilePlayer::Loop {
public:
    // m_Normal reads ahead and accepts jumps. m_Waiting holds a jump back until the provider is
    // off the worker, and the kit rests meanwhile. m_InputEnded means the kit knows that no more
    // data comes and plays out what it holds, without new jumps or posts. m_Finished ends the
    // loop.
    enum Mode { m_Normal, m_Waiting, m_InputEnded, m_Finished };

    Loop(WMAFilePlayer& p, AudioOut* out, Decoder* decoder)
        : m_P(p), m_Out(out), m_Decoder(decoder), m_Quality(&p), m_BufferState(decoder), m_PlayTime(decoder)
    {
    }

    int32_t run();

private:
    // Compares products instead of dividing, so no fraction is lost: at 44100 Hz it becomes true
    // at 22050 frames. 64 bits keep the products from overflowing.
    bool halfSecondPlayed() const
    {
        return static_cast<uint64_t>(m_FramesSinceJump) * 1000 >=
               static_cast<uint64_t>(m_P.m_Stream.m_SampleRate) * TRICK_SNIPPET_MS;
    }
    void checkJump();
    void jump();
    uint32_t kitStep();
    uint32_t giveInput();
    uint32_t writePcm();
    // The only place that clears m_Posted. Until it has, the reader must not be moved nor the
    // provider reset.
    void collectProvider()
    {
        if (m_Posted && m_Decoder->workerCheck() == m_P.m_Provider.get())
            m_Posted = false;
    }

    WMAFilePlayer& m_P;
    AudioOut* m_Out;
    Decoder* m_Decoder;
    QualitySignal m_Quality;
    BufferStateReporter m_BufferState;
    PlayTimeCounter m_PlayTime;
    // Each kit call gets a pointer to this and leaves the next state in it; kitStep() acts on it
    // alone.
    kit::AudecState m_KitState = kit::audecStateInput;
    Mode m_Mode = m_Normal;
    // Holds unless something else ends the play, so running out of data normally needs no
    // assignment.
    int32_t m_Result = sf_EndOfTrack;
    uint64_t m_FramesSinceJump = 0;
    uint64_t m_FramesPlayed = 0; // in the whole play
    bool m_Jumped = false;
    bool m_Posted = false;
    // Bytes given to the kit by the last audecInput. They stay in the ring until the kit asks for
    // input again, because it may still read them in place.
    uint32_t m_HandedOver = 0;
    // The oldest slot has been started, so its time and its object start are not passed on a
    // second time.
    bool m_InSlot = false;
};

WMAFilePlayer::WMAFilePlayer(qrn::media::demux::Reader* file, qrn::common::types::BufferDescriptor<uint8_t> workMemory,
                             bool replay, const ResumeInfo& resume,
                             qrn::common::types::BufferDescriptor<char> textBuffer, const char* loggerName,
                             uint32_t options)
    : FilePlayer(loggerName),
      m_WorkMemory(workMemory),
      m_File(file),
      m_Resume(resume),
      m_HaveResume(replay),
      m_TextBuffer(textBuffer),
      m_Options(options)
{
    installWmaKitGlue();
}

WMAFilePlayer::~WMAFilePlayer()
{
    kit::audecDelete(m_Kit);
    m_Kit = nullptr;
}

kit::WmaFormat WMAFilePlayer::makeFormat(const ASFStreamInfo& s)
{
    kit::WmaFormat f;
    f.m_FormatTag = s.m_FormatTag;
    f.m_Channels = s.m_Channels;
    f.m_SamplesPerSec = s.m_SampleRate;
    f.m_AvgBytesPerSec = s.m_AvgBytesPerSecond;
    f.m_BlockAlign = s.m_BlockAlign;
    f.m_ValidBitsPerSample = s.m_BitsPerSample;
    f.m_ChannelMask = s.m_ChannelMask;
    f.m_EncodeOptions = s.m_EncodeOptions;
    f.m_AdvancedEncodeOptions = s.m_AdvancedEncodeOptions;
    f.m_AdvancedEncodeOptions2 = s.m_AdvancedEncodeOptions2;
    return f;
}

// Returns 0 when the file can be played. Protection is tested first, so a protected file gives
// sf_Protected even if another check would refuse it too. The kit, reader and provider of an
// earlier open() are replaced only after the checks have passed.
int32_t WMAFilePlayer::open()
{
    try {
        ASFDemuxer demux(m_TextBuffer);
        ASFObjectIterator file(m_File, 0, m_File->getSize());
        demux.readMetadata(file);
        const uint16_t flags = demux.getFlags();
        const ASFStreamInfo& stream = demux.getStream();
        if ((flags & PROTECTED) != 0) {
            logLevel(4, "WMAFilePlayer: not playable, DRM");
            return sf_Protected;
        }
        if ((m_Options & OPTION_REFUSE_MULTICHANNEL) != 0 && stream.m_Channels > 2) {
            log("WMAFilePlayer: not playable, multichannel");
            return sf_Error;
        }
        if ((m_Options & OPTION_REFUSE_VIDEO) != 0 && (flags & ASFDemuxer::f_VideoStream) != 0) {
            log("WMAFilePlayer: not playable, video");
            return sf_Error;
        }
        if ((flags & COMPLETE) != COMPLETE ||
            (stream.m_FormatTag != kit::WMA_FORMAT_STANDARD && stream.m_FormatTag != kit::WMA_FORMAT_PRO)) {
            logLevel(4, "WMAFilePlayer: not supported");
            return sf_Error;
        }
        kit::audecDelete(m_Kit);
        m_Kit = kit::audecNew(nullptr, 0);
        if (m_Kit == nullptr) {
            logLevel(4, "WMAFilePlayer: allocation error");
            return sf_Error;
        }
        log("WMAFilePlayer: created codec");
        // The provider goes first, since it holds a plain pointer to the packet reader that the
        // next statement replaces.
        m_Provider.reset();
        m_PacketReader.reset(
            new ASFPacketReader(m_File, demux.getDataDescription(), demux.getDuration(), demux.getPreroll()));
        m_PacketReader->setMaxChunk(stream.m_BlockAlign);
        m_Provider.reset(new ASFSampleStreamProvider(m_WorkMemory.getData(), m_WorkMemory.getSize(),
                                                     m_PacketReader.get(), demux.getPreroll(),
                                                     demux.getDuration(), stream.m_StreamNumber));
        m_Stream = stream;
        m_Tags = demux.getMetadata();
        m_Duration = demux.getDuration();
        m_Preroll = demux.getPreroll();
        const int64_t dataLength = demux.getDataDescription().m_DataLength;
        // Bytes times 8 bits times 1000 ms, over the duration in ms: 1000000 bytes in 40000 ms
        // give 200000 bits per second. An unknown duration of 0 gives 0 instead of a division by
        // zero.
        m_Config.m_BitRate =
            m_Duration == 0 ? 0 : static_cast<int32_t>(static_cast<uint64_t>(dataLength) * 8000 / m_Duration);
        m_Config.m_Channels = stream.m_Channels;
        m_Config.m_SampleRate = static_cast<int32_t>(stream.m_SampleRate);
        m_Config.setCodec(stream.m_FormatTag == kit::WMA_FORMAT_STANDARD ? "WMA Std" : "WMA Pro");
        return 0;
    } catch (const std::exception& e) {
        logLevelColour(4, 2, "WMAFilePlayer: reading the header failed: %s", e.what());
        return sf_BadQuality;
    }
}

// The record is copied in either case; the result tells whether it can be used. Until the play
// reaches its first slot with a time, it is still the one the job gave.
bool WMAFilePlayer::getResumeInfo(ResumeInfo* info)
{
    *info = m_Resume;
    return m_HaveResume;
}

// Only notes the target; the loop does the jump in checkJump(). A second call before that replaces
// the first, and a file that cannot be searched ignores the call.
void WMAFilePlayer::seek(int32_t seconds, int32_t milliseconds)
{
    if (!m_PacketReader || !m_PacketReader->isSeekable())
        return;
    m_SeekSeconds = seconds;
    m_SeekMilliseconds = milliseconds;
    m_SeekPending = true;
}

int32_t WMAFilePlayer::play(AudioOut* audioOut, Decoder* decoder)
{
    if (m_Kit == nullptr || !m_PacketReader || !m_Provider) {
        logLevel(4, "WMAFilePlayer: precondition failed");
        return sf_Error;
    }
    decoder->setTags(m_Tags);
    decoder->sendEvent(makeDecoderEvent(ds_TotalTime, m_Duration / 1000));
    Loop loop(*this, audioOut, decoder);
    const int32_t result = loop.run();
    // What the rate converter still holds belongs to this track: played out
    // at its end, dropped when the play was cut short.
    if (result == sf_EndOfTrack && !m_StopRequested)
        audioOut->flush();
    else
        audioOut->discard();
    return result;
}

int32_t WMAFilePlayer::Loop::run()
{
    kit::WmaFormat format = makeFormat(m_P.m_Stream);
    // Rate and channels are the stream's own, the same values writePcm() passes to the AudioOut,
    // and 16 bits match its sample buffer.
    kit::PcmFormat pcm = {m_P.m_Stream.m_SampleRate, m_P.m_Stream.m_Channels, m_P.m_Stream.m_ChannelMask, 16, 2, 0};
    kit::WmaInitOptions options = {{0, 0, 0, 0}};
    if (kit::audecInit(m_P.m_Kit, &format, &pcm, &s_PlayerInfo, &m_KitState, &options) < 0) {
        m_P.logLevel(4, "WMAFilePlayer: setup failed");
        return sf_Error;
    }
    // A record with another magic was not written by this player and its position would mean
    // nothing here; it is marked unusable so that getResumeInfo() does not pass it on. The reader
    // can be moved directly because the provider has not been posted yet.
    if (m_P.m_HaveResume && static_cast<uint32_t>(m_P.m_Resume.getMagic()) == RESUME_MAGIC) {
        m_P.m_PacketReader->seekToOffset(static_cast<int64_t>(m_P.m_Resume.get64(0)));
        m_PlayTime.setPositionMs(static_cast<uint32_t>(m_P.m_Resume.getWord(1)), true);
    } else {
        m_P.m_HaveResume = false;
    }
    m_Decoder->sendEvent(makeDecoderEvent(ds_Playing, 0));
    while (!m_P.m_StopRequested) {
        if (m_Mode == m_Normal || m_Mode == m_Waiting)
            checkJump();
        if (m_Mode == m_Normal && !m_Posted && m_P.m_Provider->shouldRun()) {
            // Clears the stop an earlier jump asked for; with it still set, the run would return
            // without filling a slot.
            m_P.m_Provider->resume();
            m_Decoder->workerPost(m_P.m_Provider.get());
            m_Posted = true;
        }
        const uint32_t wait = kitStep();
        // While paused with the provider off the worker nothing is meant to fill the buffer, so
        // its level is not judged.
        if (m_Posted || !m_Decoder->isPaused())
            m_BufferState.update(m_P.m_Provider->getBufferedMs());
        else
            m_BufferState.forceGood();
        if (m_Quality.isLimitExceeded()) {
            m_P.logLevel(4, "WMAFilePlayer: quality signal aborts play");
            m_Result = sf_BadQuality;
            break;
        }
        if (m_Mode == m_Finished)
            break;
        // A step that can go on at once returns a wait of 0. After the wait the worker may have
        // given the provider back, which lets a held jump go ahead in the next round.
        TransmissionController::waitForTransmission(wait);
        collectProvider();
    }
    // The worker must not keep the provider after the play, since the provider and its reader
    // belong to the player and m_Posted ends with this loop. The stop flag makes the run leave
    // after its current step.
    if (m_Posted) {
        m_P.m_Provider->stop();
        collectProvider();
        while (m_Posted) {
            TransmissionController::waitForTransmission(WAIT_FOREVER);
            collectProvider();
        }
    }
    // Data that ran out without a single frame (packets of nothing, or none
    // for the stream played) is a broken file, not a track played to its
    // end. A jump may land at the end, so only a play without one counts.
    if (m_Result == sf_EndOfTrack && m_FramesPlayed == 0 && !m_Jumped && !m_P.m_StopRequested) {
        m_P.logLevel(4, "WMAFilePlayer: the file gave no audio");
        m_Result = sf_Error;
    }
    return m_Result;
}

void WMAFilePlayer::Loop::checkJump()
{
    if (m_Mode == m_Waiting) {
        if (!m_Posted)
            jump();
        return;
    }
    // Two things cause a jump: a seek request, or half a second heard in trick play.
    if (!m_P.m_SeekPending && !(m_Decoder->isTrickPlay() && halfSecondPlayed()))
        return;
    // Drops the request, or it would be tried again in each round. Trick play on such a file
    // simply plays on.
    if (!m_P.m_PacketReader->isSeekable()) {
        m_P.m_SeekPending = false;
    } else if (m_Posted) {
        m_P.m_Provider->stop();
        m_Mode = m_Waiting;
    } else {
        jump();
    }
}

// Moves the play to the requested time or, without a request, on from the current position. Call
// it only while the provider is off the worker. The exits at either end of the track leave the
// reader and the kit untouched.
void WMAFilePlayer::Loop::jump()
{
    uint32_t target;
    if (m_P.m_SeekPending) {
        target = static_cast<uint32_t>(m_P.m_SeekSeconds) * 1000 + static_cast<uint32_t>(m_P.m_SeekMilliseconds);
        m_P.m_SeekPending = false;
    } else {
        target = m_PlayTime.getPositionMs();
    }
    if (m_Decoder->isTrickPlay() && halfSecondPlayed()) {
        // Half a second heard, then a jump: the average speed is speed / 256.
        const int32_t speed = m_Decoder->getSpeed();
        if (speed < 0) {
            // At speed -256 the step is 512 * 500 / 256 = 1000 ms: 500 ms are heard forwards, then
            // 1000 are taken back, which makes 500 ms backwards for each 500 ms heard.
            const uint32_t step = static_cast<uint32_t>((256 - speed) * 500 / 256);
            if (target <= step) {
                m_Result = sf_BeginOfTrack;
                m_Mode = m_Finished;
                return;
            }
            target -= step;
        } else {
            // At speed 512 this skips 256 * 500 / 256 = 500 ms after the 500 heard, twice the
            // normal pace. Up to 256 nothing is skipped.
            target += speed > 256 ? static_cast<uint32_t>((speed - 256) * 500 / 256) : 0;
            if (target >= m_P.m_PacketReader->getDuration()) {
                m_Result = sf_EndOfTrack;
                m_Mode = m_Finished;
                return;
            }
        }
    }
    m_FramesSinceJump = 0;
    m_Jumped = true;
    // The bytes handed over vanish with the provider's reset below; consuming them afterwards
    // would count them against a new slot.
    m_HandedOver = 0;
    try {
        // Times in the packets include the preroll, which the provider subtracts, so it is added
        // back here: 60000 ms with a preroll of 3000 is searched as 63000.
        m_P.m_PacketReader->seekByTime(target + m_P.m_Preroll);
    } catch (const std::exception& e) {
        // The read-ahead is idle, so the play can end cleanly.
        m_P.logLevelColour(4, 2, "WMAFilePlayer: seek failed: %s", e.what());
        m_Result = sf_BadQuality;
        m_Mode = m_Finished;
        return;
    }
    // Stays set until writePcm() has written the first block from the new place; giveInput()
    // relies on it as well.
    m_P.m_Discontinuity = true;
    // The kit may hold data from the old position and be in any state, so it starts again at
    // input. The provider's reset drops the slots read before the jump.
    kit::audecReset(m_P.m_Kit);
    m_KitState = kit::audecStateInput;
    m_InSlot = false;
    m_P.m_Provider->reset();
    m_Mode = m_Normal;
}

// Does one step and returns how many milliseconds the loop may wait before the next. m_InputEnded
// does not count as idle, because the kit still has to give out its remaining sound.
uint32_t WMAFilePlayer::Loop::kitStep()
{
    const bool idle = m_Mode == m_Waiting || m_Mode == m_Finished;
    switch (m_KitState) {
    case kit::audecStateDecode: {
        if (idle)
            return WAIT_IDLE_MS;
        uint32_t samples = 0;
        const int32_t r = kit::audecDecode(m_P.m_Kit, &samples, &m_KitState, nullptr);
        // An error is only logged; the state the kit left behind decides how the play goes on.
        if (r < 0)
            m_P.log("WMAFilePlayer: audecDecode: error %d", r);
        return 0;
    }
    case kit::audecStateGetPCM:
        return idle ? WAIT_IDLE_MS : writePcm();
    case kit::audecStateInput:
        return idle ? WAIT_IDLE_MS : giveInput();
    default:
        // A jump is on its way and will reset the kit, so its end is not yet the end of the play.
        if (m_Mode == m_Waiting) {
            m_Quality.noteBad();
            return WAIT_IDLE_MS;
        }
        m_P.log("WMAFilePlayer: decoder says it's over");
        m_Mode = m_Finished;
        return 0;
    }
}

uint32_t WMAFilePlayer::Loop::writePcm()
{
    // The samples stay in the kit and its state does not change, so the same step is repeated
    // until the pause is over. A pause must not count as damaged time.
    if (m_Decoder->isPaused()) {
        m_Quality.noteGood();
        return WAIT_IDLE_MS;
    }
    // Takes the sound in small blocks: 1024 bytes are 256 frames of 16-bit stereo. If the kit has
    // more, its state brings the loop back here.
    int16_t pcm[PCM_BYTES / 2];
    uint32_t frames = 0;
    uint32_t bytes = 0;
    int64_t timestamp = 0;
    kit::audecGetPCM(m_P.m_Kit, 1, &frames, reinterpret_cast<uint8_t*>(pcm), PCM_BYTES, &bytes, &timestamp,
                     &m_KitState, &s_PlayerInfo, nullptr);
    if (!m_Out->write(pcm, frames, m_P.m_Stream.m_SampleRate, m_P.m_Stream.m_Channels, m_P.m_Discontinuity)) {
        m_Result = sf_Error;
        m_Mode = m_Finished;
        return 0;
    }
    m_P.m_Discontinuity = false;
    m_PlayTime.advance(frames, m_P.m_Stream.m_SampleRate, false);
    m_Quality.noteGood();
    m_FramesSinceJump += frames;
    m_FramesPlayed += frames;
    return 0;
}

// Gives the kit the next contiguous part of the oldest slot, or tells it that the input is over.
// Bookkeeping for the previous part comes first, as the kit's request for input shows that it is
// done with those bytes.
uint32_t WMAFilePlayer::Loop::giveInput()
{
    ASFSampleStreamProvider& provider = *m_P.m_Provider;
    if (m_HandedOver != 0) {
        provider.consumePacketData(m_HandedOver);
        m_HandedOver = 0;
    }
    // A slot is released once the kit has taken all of it (an empty one at
    // once).
    if (m_InSlot && provider.getPacket().m_Size == 0) {
        provider.releasePacket();
        m_InSlot = false;
    }
    if (!provider.isAvailable() || !provider.hasFilledSlots()) {
        m_Quality.noteBad(); // waiting for data counts as damaged time
        return WAIT_DATA_MS;
    }
    const ASFSampleStreamProvider::Slot& slot = provider.getPacket();
    int32_t r = 0;
    if (slot.m_Kind == ASFSampleStreamProvider::k_Data) {
        int32_t objectStart = 0;
        if (!m_InSlot) {
            if (slot.m_FirstFragment) {
                // While a seek is pending the old position is no longer shown. At negative speed
                // only the time right after a jump is reported, as the snippets themselves run
                // forwards and would make the display go back and forth.
                const bool report =
                    !m_P.m_SeekPending && (m_Decoder->getSpeed() >= 0 || m_P.m_Discontinuity);
                m_PlayTime.setPositionMs(slot.m_Time, report);
                // Written again at each slot that carries a time, so a later play resumes at the
                // packet from which data was last given to the kit.
                m_P.m_Resume.clear();
                m_P.m_Resume.setMagic(static_cast<int32_t>(RESUME_MAGIC));
                m_P.m_Resume.setWord(1, static_cast<int32_t>(slot.m_Time));
                m_P.m_Resume.set64(0, static_cast<uint64_t>(slot.m_PacketPosition));
                m_P.m_HaveResume = true;
            }
            // Passed only with the first part of a slot: when the slot wraps around the end of the
            // ring, the second part goes in with 0.
            objectStart = slot.m_MediaObjectStart ? 1 : 0;
            m_InSlot = true;
        }
        const uint8_t* data = nullptr;
        const uint32_t count = provider.getPacketData(&data);
        r = kit::audecInput(m_P.m_Kit, data, count, objectStart, 0, 0, 0, &m_KitState, nullptr);
        // Is 0 for an empty slot, which the next call then releases at once.
        m_HandedOver = count;
    } else {
        // No data, and a 1 where the call above passes 0, mark the end of the input. The marker
        // slot is not released, so a kit that asks again gets the same answer. A plain k_End
        // leaves the result at the end of the track.
        r = kit::audecInput(m_P.m_Kit, nullptr, 0, 0, 1, 0, 0, &m_KitState, nullptr);
        if (slot.m_Kind == ASFSampleStreamProvider::k_ReadFailed)
            m_Result = sf_BadQuality;
        else if (slot.m_Kind == ASFSampleStreamProvider::k_Malformed)
            m_Result = sf_Error;
        m_Mode = m_InputEnded;
    }
    if (r < 0)
        m_P.log("WMAFilePlayer: audecInput: error %d", r);
    return 0;
}

}}}}
