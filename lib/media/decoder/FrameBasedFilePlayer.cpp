/*
 * Plays files that consist of compressed frames, with the decoding of a single frame left to the
 * subclass. open reads the tags, finds the audio bounds and settles play time and mean bit rate,
 * on which all later jumps and position corrections rest. play then sets up the page reads and
 * runs the state machine, whose state functions take data from the page reader, decode it and
 * account for the result, or drain the reads and set a new range for a seek or trick play.
 * finishState stores the position from which a later job can resume.
 */
#include "lib/media/decoder/FrameBasedFilePlayer.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "common/errors/Assert.h"
#include "lib/media/decoder/AudioOut.h"
#include "lib/media/decoder/CircularPageReader.h"
#include "lib/media/decoder/Decoder.h"
#include "lib/media/decoder/PageReadJob.h"
#include "lib/media/decoder/decoderstates/DecoderStateVarContainer.h"
#include "lib/media/demux/ID3TagReader.h"
#include "lib/media/demux/Reader.h"
#include "lib/media/demux/StringDecoder.h"

namespace qrn { namespace media { namespace decoder {

using qrn::media::demux::ID3TagReader;
using qrn::media::demux::TrackMetadata;
using decoderstates::DecoderStateVarContainer;

namespace {
const int32_t TRICK_STEP_FACTOR = 520;
}

// replay goes into m_HaveResume unchecked; open decides whether the record can be used. The string
// decoder may be null, in which case a language change has nothing to pass on to.
FrameBasedFilePlayer::FrameBasedFilePlayer(const char* loggerName, qrn::media::demux::Reader* file,
                                           const PageBufferDescription& buffer, bool replay,
                                           const ResumeInfo& resume,
                                           qrn::media::demux::StringDecoder* stringDecoder, uint8_t formatOption,
                                           qrn::common::types::BufferDescriptor<char> textBuffer)
    : FilePlayer(loggerName),
      DecoderStateMachine(this, TRICK_STEP_FACTOR, 0, true),
      m_Reader(file),
      m_Buffer(buffer),
      m_Resume(resume),
      m_HaveResume(replay),
      m_FormatOption(formatOption),
      m_StringDecoder(stringDecoder),
      m_TextBuffer(textBuffer)
{
}

FrameBasedFilePlayer::~FrameBasedFilePlayer() = default;

// Tags, Xing data and both audio bounds are set together on each path. When the tag reader fails,
// whatever it filled in so far is thrown away and the whole file counts as audio; if the size
// cannot be read either, the end becomes 0 and open refuses the file.
void FrameBasedFilePlayer::readTags()
{
    try {
        ID3TagReader reader(m_Tags, m_StringDecoder, m_TextBuffer);
        reader.readWithVbrHeader(*m_Reader, m_Xing);
        m_AudioStart = reader.getAudioStart();
        m_AudioEnd = reader.getAudioEnd();
        return;
    } catch (const std::exception& e) {
        logLevelColour(4, 2, "tag reader failed: %s", e.what());
    }
    // The file may still hold good audio: it stays playable without tags.
    m_Tags = TrackMetadata();
    m_Xing.clear();
    m_AudioStart = 0;
    try {
        m_AudioEnd = m_Reader->getSize();
    } catch (const std::exception& e) {
        logLevelColour(4, 2, "file size unknown: %s", e.what());
        m_AudioEnd = 0;
    }
}

bool FrameBasedFilePlayer::audioIsReadable()
{
    // The size comes from the file itself (a failed network location or an
    // empty file has none). A file whose first sector fails may still hold
    // good audio further on, so no read is tried here.
    if (audioLength() > 0)
        return true;
    logLevelColour(4, 2, "no audio data: the file is empty or cannot be read");
    return false;
}

int32_t FrameBasedFilePlayer::open()
{
    readTags();
    // setLanguage may have come before open; the tags were just read in that language, so no
    // second reading is due.
    m_RereadTags = false;
    // A file that cannot be read fails here, before anything is reported
    // as playing.
    if (!audioIsReadable())
        return sf_Error;
    // Needs the audio bounds from readTags. The record must carry this player's magic and a byte
    // position inside the audio, otherwise play starts from the beginning. With audio from 4096 to
    // 1000000, position 4000 is refused, while 1000000 passes and leaves nothing to read.
    if (m_HaveResume) {
        const int64_t position = static_cast<int64_t>(m_Resume.get64(0));
        m_HaveResume = static_cast<uint32_t>(m_Resume.getMagic()) == getResumeMagic() && position >= m_AudioStart &&
                       position <= m_AudioEnd;
    }
    // A negative play time means that the tags gave none. A value of 0 counts as given and starts
    // no estimation here.
    if (m_Tags.getPlayTime() < 0) {
        uint8_t sampledChunks = 0;
        doPlaytimeEstimation(&sampledChunks);
    } else if (m_Xing.isVbr()) {
        m_Estimation.setVbr(true);
    }
    // An "Info" header (what encoders write into constant bit rate files)
    // gives an exact play time and leaves the file constant bit rate.
    if (m_Xing.isVbr() || m_EstimationActive)
        m_Tags.setVbr(true);
    const int32_t playTime = m_Tags.getPlayTime();
    if (playTime <= 0) {
        logLevel(4, "PlaytimeEstimation: no playtime from tag or estimation, boolNeededUntilNow=%i",
                 m_EstimationActive ? 1 : 0);
    } else if (m_EstimationActive) {
        m_AvgBitRate = m_Estimation.getAvBitrate();
    } else {
        // Mean rate in kbit/s, rounded down: 4800000 bytes in 200 s give 38400000 / 200 / 1000 =
        // 192. The product needs 64 bits, since 32 would overflow from 512 MiB on.
        m_AvgBitRate = static_cast<uint32_t>(static_cast<uint64_t>(audioLength()) * 8 /
                                             static_cast<uint64_t>(playTime) / 1000);
    }
    return 0;
}

int32_t FrameBasedFilePlayer::play(AudioOut* audioOut, Decoder* decoder)
{
    // The read job and the state container live on this call's stack. The members that point to
    // them are set before the state machine runs and cleared before the return, so the state
    // functions work only inside play.
    PageReadJob reads(m_Reader, m_Buffer);
    m_Reads = &reads;
    m_PageReader = &reads.pages();
    DecoderStateVarContainer container(audioOut, decoder);
    setContainer(&container);

    if (m_HaveResume) {
        // Byte position and milliseconds sit where finishState puts them; both are restored so
        // that the reported time matches the data.
        const int64_t position = static_cast<int64_t>(m_Resume.get64(0));
        setReadRange(position, m_AudioEnd - position);
        container.m_PlayTime.setPositionMs(static_cast<uint32_t>(m_Resume.getWord(1)), true);
        setResumedPlay();
    } else {
        setReadRange(m_AudioStart, audioLength());
        container.m_PlayTime.setPosition(0, 0, true);
    }
    log("  total play time from tag is %d", m_Tags.getPlayTime());
    // open sets the VBR flag for estimated play times too, so those go out as
    // ds_EstimatedTotalTime.
    sendTotalTime(m_Tags.isVbr());
    decoder->setTags(m_Tags);
    // Marks the record as this format's, so that open accepts it when the job is replayed.
    m_Resume.setMagic(static_cast<int32_t>(getResumeMagic()));
    // setCodec would cut a longer name without notice.
    QRN_ASSERT_FATAL(std::string(getCodecName()).size() < DecoderInfo::CODEC_NAME_SIZE);
    m_Config.setCodec(getCodecName());
    container.m_BitRate.setTotalBytes(audioLength());

    setPlayAfterSeek(true);
    // A job that starts while the decoder is paused begins at speed 0. The class name is needed
    // because FilePlayer declares setSpeed as well.
    DecoderStateMachine::setSpeed(decoder->isPaused() ? 0 : 256);
    decoder->sendEvent(makeDecoderEvent(ds_Playing, 0));
    scheduleNewState();

    // The read job may not outlive this play.
    reads.finish(audioOut, decoder, isStopRequested());
    const int32_t result = getResultFlag();
    m_PageReader = nullptr;
    setContainer(nullptr);
    m_Reads = nullptr;
    return result;
}

void FrameBasedFilePlayer::sendTotalTime(bool estimated)
{
    // An unknown play time goes out as 0. Packed into the event's 24 bits, -1 would arrive as
    // 16777215 seconds.
    const int32_t seconds = std::max(m_Tags.getPlayTime(), 0);
    m_Container->m_Decoder->sendEvent(
        makeDecoderEvent(estimated ? ds_EstimatedTotalTime : ds_TotalTime, static_cast<uint32_t>(seconds)));
}

bool FrameBasedFilePlayer::getResumeInfo(ResumeInfo* info)
{
    // Without a usable record from the job there is nothing to give until finishState has stored a
    // position.
    if (!m_HaveResume)
        return false;
    *info = m_Resume;
    return true;
}

void FrameBasedFilePlayer::seek(int32_t seconds, int32_t milliseconds)
{
    // Tells doSeekState that the target is new, even while it still waits for the reads of an
    // earlier seek to drain.
    m_SeekRequested = true;
    DecoderStateMachine::seek(seconds, milliseconds);
}

// Marks the tags as stale and leaves the reading to prepareState, because this call can arrive
// while a read job is using the file.
void FrameBasedFilePlayer::setLanguage(std::string language)
{
    if (m_StringDecoder != nullptr)
        m_StringDecoder->setLanguage(language);
    m_RereadTags = true;
}

void FrameBasedFilePlayer::setReadRange(int64_t start, int64_t length)
{
    // The start is clamped first because the length depends on it. Callers may therefore pass the
    // whole audio length after a jump: with audio from 1000 to 9000, start 5000 and length 8000
    // become 5000 and 4000.
    start = std::min(std::max(start, m_AudioStart), m_AudioEnd);
    length = std::min(length, m_AudioEnd - start);
    m_PageReader->setStream(start, length);
}

void FrameBasedFilePlayer::prepareState()
{
    // The file's reader serves one thread at a time: the tags are read again
    // only while no read job is out on the worker.
    if (m_RereadTags && !m_Reads->isPending()) {
        // Texts of undeclared encoding read again in the new language; the
        // play time and VBR flag found at open stay when the tags give none.
        const int32_t playTime = m_Tags.getPlayTime();
        const bool vbr = m_Tags.isVbr();
        // readTags overwrites the bounds, and sets them to the whole file when it fails. The
        // stream already being read was laid out with the bounds from open, so those are put back.
        const int64_t start = m_AudioStart;
        const int64_t end = m_AudioEnd;
        readTags();
        m_AudioStart = start;
        m_AudioEnd = end;
        if (m_Tags.getPlayTime() < 0) {
            m_Tags.setPlayTime(playTime);
            m_Tags.setVbr(vbr);
        }
        m_Container->m_Decoder->setTags(m_Tags);
        m_RereadTags = false;
    }
    // A read collected here is followed by the next one a step later.
    if (m_Reads->isPending())
        m_Reads->collect(m_Container->m_Decoder);
    else
        m_Reads->post(m_Container->m_Decoder);
}

void FrameBasedFilePlayer::decodeAndAccount(const uint8_t* data, uint32_t size, uint32_t pages)
{
    DecoderStateVarContainer& c = *m_Container;
    // After a jump or skipped data, five good frames are decoded with write off; the sixth is the
    // first with write on and the first that counts towards m_PlayedMs.
    const bool write = m_GoodFrames > 4;
    FrameInfo info = {0, 0, 0, 0, 0};
    m_DataEndsStream = m_PageReader->endsStream(pages);
    const int32_t result = decodeFrame(write, c.m_AudioOut, &info, data, size);
    // The sample rate is a divisor in the accounting. A decoded frame that reports 0 falls through
    // to the last branch and ends the play as sf_BadQuality.
    if (result == dr_Decoded && info.m_SampleRate > 0) {
        accountGoodFrame(info, size);
        if (write)
            m_PlayedMs += static_cast<int32_t>(static_cast<uint64_t>(info.m_Samples) * 1000 / info.m_SampleRate);
    } else if (result == dr_Skip || result == dr_NeedMore) {
        accountBadFrame(result, info, size, pages);
        // accountBadFrame may have stopped the play, for instance with sf_EndOfTrack; returning
        // keeps the quality check below from stopping it again with another flag.
        if (m_State == Stopped)
            return;
    } else {
        stop(sf_BadQuality);
    }
    if (!c.m_FrameDecoded && c.m_Quality.isLimitExceeded()) {
        logLevel(3, "QualitySignal: Aborting playback, audio data is damaged or quality too bad.");
        stop(sf_BadQuality);
    }
}

void FrameBasedFilePlayer::accountGoodFrame(const FrameInfo& info, uint32_t size)
{
    DecoderStateVarContainer& c = *m_Container;
    // The error count survives the first five good frames, so a few lucky frames between damaged
    // stretches do not reset it. From the sixth on it starts again at 0, and the data is marked
    // good if the errors until then were few.
    if (m_GoodFrames < 5) {
        ++m_GoodFrames;
    } else {
        if (m_ErrorBytes <= GOOD_DATA_ERROR_BYTES)
            setGoodData();
        m_ErrorBytes = 0;
    }
    // Keeps the reader from moving beyond the data handed to the decoder, whatever the decoder
    // reports.
    const uint32_t consumed = std::min(info.m_Consumed, size);
    c.m_Quality.noteGood();
    c.m_BitRate.add(consumed, info.m_Samples, info.m_SampleRate);
    // Frame size in bytes that the bit rate implies: 1152 samples at 128 kbit/s and 44100 Hz give
    // 1152 * 128 * 125 / 44100, about 417.96. The integer form below gives 417.
    const float nominal = static_cast<float>(info.m_Samples) *
                          (static_cast<float>(info.m_BitRate) * 125.0f / static_cast<float>(info.m_SampleRate));
    // During trick play the jumps set the position, so the frames played between them must not add
    // to it. With a seek pending the position still advances but is not reported, as the seek is
    // about to replace it.
    if (m_State != Searching) {
        const bool report = m_NextState != Seeking;
        c.m_PlayTime.advance(info.m_Samples, info.m_SampleRate, report);
        if (m_AvgBitRate > 0) {
            // Bytes beyond the frame's nominal size (padding, junk between
            // frames) stand for play time too.
            const float surplus = static_cast<float>(consumed) - nominal;
            if (surplus >= 1.0f) {
                // At 44100 Hz and a mean of 128 kbit/s a byte stands for 44100 * 0.008 / 128 =
                // 2.76 samples, so 100 surplus bytes add 275 samples.
                const float samplesPerByte = static_cast<float>(m_Config.m_SampleRate) * 0.008f /
                                             static_cast<float>(m_AvgBitRate);
                c.m_PlayTime.advance(static_cast<uint64_t>(surplus * samplesPerByte),
                                     static_cast<uint32_t>(m_Config.m_SampleRate), report);
            }
        }
    }
    m_PageReader->consume(consumed);
    c.m_FrameDecoded = true;
    const uint32_t nominalBytes = info.m_SampleRate == 0
                                      ? 0
                                      : static_cast<uint32_t>(static_cast<uint64_t>(info.m_Samples) *
                                                              info.m_BitRate * 125 / info.m_SampleRate);
    // nominalBytes above 0 also proves that the bit rate is not 0, and reestimate divides by it.
    // The frame has been consumed by now, so the read position used there lies past it.
    if (m_EstimationActive && info.m_Samples > 0 && nominalBytes > 0)
        reestimate(info, nominalBytes);
    m_Config.m_Channels = static_cast<int32_t>(info.m_Channels);
    m_Config.m_SampleRate = static_cast<int32_t>(info.m_SampleRate);
    // Converts kbit/s to bits per second; a variable bit rate is given as 0.
    m_Config.m_BitRate = m_Estimation.isVbr() ? 0 : static_cast<int32_t>(info.m_BitRate * 1000);
}

void FrameBasedFilePlayer::accountBadFrame(int32_t result, const FrameInfo& info, uint32_t size, uint32_t pages)
{
    DecoderStateVarContainer& c = *m_Container;
    const uint32_t consumed = std::min(info.m_Consumed, size);
    // Bytes dropped while waiting for the rest of a frame count as errors too, but during trick
    // play the total does not end the play.
    m_ErrorBytes += consumed;
    c.m_Quality.noteBad();
    if (m_State != Searching) {
        c.m_Quality.throttle();
        if (m_ErrorBytes >= ERROR_BYTES_LIMIT) {
            logLevel(3, "Aborting playback, audio data is damaged or quality too bad, %i.",
                     static_cast<int>(m_ErrorBytes));
            stop(sf_BadQuality);
            return;
        }
    }
    if (result == dr_NeedMore) {
        // A negative answer is taken as the normal end of the track, not as damage. The early
        // return leaves the good frame count and the position alone, since the frame is merely
        // incomplete.
        if (m_PageReader->handleIncompleteData(pages, consumed) < 0)
            stop(sf_EndOfTrack);
        return;
    }
    m_GoodFrames = 0;
    if (m_AvgBitRate == 0) {
        log("no av bitrate, searching will be inaccurate!");
    } else {
        // Skipped bytes move the position as audio of the mean bit rate.
        const uint32_t samplesPerByte =
            static_cast<uint32_t>(static_cast<double>(m_Config.m_SampleRate) * 0.008 / m_AvgBitRate);
        // The factor was cut to whole samples: at 44100 Hz and 128 kbit/s, 2.76 becomes 2, and
        // 1000 skipped bytes move the position by 2000 samples, about 45 ms.
        const uint64_t samples = static_cast<uint64_t>(samplesPerByte) * consumed;
        const uint32_t rate = static_cast<uint32_t>(m_Config.m_SampleRate);
        // In rewind, skipped data takes the position further back.
        if (getTrickStep() < 0)
            c.m_PlayTime.moveBack(samples, rate, false);
        else
            c.m_PlayTime.advance(samples, rate, reportPosition());
    }
    m_PageReader->consume(consumed);
}

void FrameBasedFilePlayer::reestimate(const FrameInfo& info, uint32_t nominalFrameBytes)
{
    DecoderStateVarContainer& c = *m_Container;
    const int64_t readPosition = m_PageReader->getReadPosition();
    m_Estimation.addBytes(info.m_Samples, info.m_SampleRate, nominalFrameBytes, info.m_BitRate, readPosition, 1.0f);
    m_AvgBitRate = m_Estimation.getAvBitrate();
    const int64_t tagPlayTime = m_Tags.getPlayTime();
    const int64_t estimated = m_Estimation.getEstimation() / 1000;
    const int64_t toEstimation = std::llabs(tagPlayTime - estimated);
    const uint64_t left = m_AudioEnd > readPosition ? static_cast<uint64_t>(m_AudioEnd - readPosition) : 0;
    // Seconds played plus the rest of the audio at this frame's rate: 60 s played and 1600000
    // bytes left at 128 kbit/s give 60 + 1600000 / 128 / 125 = 160.
    const int64_t total = static_cast<int64_t>(c.m_PlayTime.getPositionMs() / 1000 + left / info.m_BitRate / 125);
    const int32_t position = static_cast<int32_t>(c.m_PlayTime.getPositionMs());
    // Keeps clients from getting a new total with every frame. The projection must differ from the
    // announced time by at least 3 s and the estimate by at least 2 s, and after the first update
    // the position must have moved 2 s either way.
    if (std::llabs(total - tagPlayTime) > 2 && toEstimation > 1 &&
        (m_LastTotalUpdate == 0 || std::abs(position - m_LastTotalUpdate) >= 2000)) {
        // The next comparison is made against this newly announced time.
        m_Tags.setPlayTime(static_cast<int32_t>(estimated));
        if (m_Estimation.isVbr()) {
            // The tags are sent again just when the VBR flag changes; the new total travels in its
            // own event.
            if (!m_Tags.isVbr()) {
                m_Tags.setVbr(true);
                c.m_Decoder->setTags(m_Tags);
            }
            sendTotalTime(true);
        } else {
            sendTotalTime(false);
        }
        m_LastTotalUpdate = position;
    }
}

bool FrameBasedFilePlayer::readAheadIsFull() const
{
    const uint32_t ahead = m_PageReader->getContiguousDataSize();
    return ahead >= READ_AHEAD_GOOD_BYTES || static_cast<int64_t>(ahead) >= m_AudioEnd;
}

// The whole rest of the stream has been read ahead (the end record is
// written): nothing can run low any more.
bool FrameBasedFilePlayer::wholeStreamRead() const
{
    return !m_PageReader->isStreamSet() && !m_PageReader->isRunning();
}

void FrameBasedFilePlayer::reportReadAhead()
{
    DecoderStateVarContainer& c = *m_Container;
    // Tested first because near the end the data held shrinks below the threshold with no shortage
    // behind it. m_EndReported keeps the steps that follow from repeating the report.
    if (wholeStreamRead()) {
        if (!m_EndReported) {
            c.m_BufferState.forceGood();
            m_BufferFullSent = true;
            m_EndReported = true;
        }
    } else if (readAheadIsFull()) {
        c.m_BufferState.forceGood();
        m_BufferFullSent = true;
    } else {
        c.m_BufferState.update(0);
        // Lets a later pause report the buffer as full again.
        m_BufferFullSent = false;
    }
}

void FrameBasedFilePlayer::doPlayState()
{
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    const uint32_t pages = m_PageReader->getContiguousData(&data, &length);
    decodeAndAccount(data, length, pages);
    // Comes after decoding, so that the report reflects what this frame used up.
    reportReadAhead();
    m_StepDone = true;
}

void FrameBasedFilePlayer::doPauseState()
{
    // A file shorter than a full read-ahead never holds that much, nor, once
    // a tag or a resume point lies before its audio, its end position's worth
    // of bytes: read whole, it is as full as it gets. The medium's background
    // work waits for this report while the play is held paused.
    if (!m_BufferFullSent && (readAheadIsFull() || wholeStreamRead())) {
        m_Container->m_BufferState.forceGood();
        m_BufferFullSent = true;
    }
    m_Container->m_Quality.noteGood(); // pausing never counts as damaged time
    m_StepDone = true;
}

bool FrameBasedFilePlayer::haveToc() const
{
    // With a constant bit rate, bytes are proportional to time and no table is needed. The size
    // must match because seek and search index the table by percent.
    return m_Tags.isVbr() && m_Xing.getTocSize() == qrn::media::demux::XingHeader::TOC_ENTRIES;
}

// Data after a jump has no link to what was decoded before: errors count afresh, output waits for
// five good frames again, and trick play times a new stretch.
void FrameBasedFilePlayer::resetAfterJump()
{
    m_ErrorBytes = 0;
    m_PlayedMs = 0;
    m_GoodFrames = 0;
    markDiscontinuity();
    m_StepDone = true;
}

void FrameBasedFilePlayer::doSeekState()
{
    const int32_t playTime = m_Tags.getPlayTime();
    // Without a play time a target in seconds cannot be turned into a byte position, so the seek
    // is dropped.
    if (playTime <= 0) {
        logLevel(4, "doSeekState: no playtime");
        m_StepDone = true;
        return;
    }
    // The flag says a new seek target came: (re)start by ending the stream.
    bool endIssued = !m_SeekRequested;
    // Cleared before the drain, which may need several steps: the next pass then knows that the
    // end was already issued for this target, unless seek has set the flag again.
    m_SeekRequested = false;
    if (!m_Reads->drain(endIssued))
        return;
    // Must wait until the old reads have drained, or data from before the jump could reach the
    // fresh decoder.
    resetDecoder();
    const double t = m_SeekSeconds + m_SeekMilliseconds / 1000.0;
    const int64_t length = audioLength();
    const double share = t * 100.0 / playTime;
    bool rangeSet = false;
    if (haveToc()) {
        const int32_t p = static_cast<int32_t>(share);
        if (p > 99) {
            stop(sf_EndOfTrack);
        } else {
            // The table gives file positions in 1/256 of the audio, and the code interpolates
            // between two entries. For 51 s of 200 s, share is 25.5 and p is 25; with entries 60
            // and 64 and 2560000 bytes, lo is 600000, hi is 640000 and the position is 620000.
            // Entry 99 has no successor and uses the audio's end.
            const int64_t lo = static_cast<int64_t>(m_Xing.getTocEntry(p)) * length / 256;
            const int64_t hi = p < 99 ? static_cast<int64_t>(m_Xing.getTocEntry(p + 1)) * length / 256 : length;
            const uint32_t position = static_cast<uint32_t>(lo + (hi - lo) * (share - p));
            setReadRange(m_AudioStart + position, length);
            rangeSet = true;
        }
    } else {
        const double f = t / playTime;
        if (f >= 1) {
            stop(sf_EndOfTrack);
        } else {
            setReadRange(m_AudioStart + static_cast<uint32_t>(length * f), length);
            rangeSet = true;
        }
    }
    if (rangeSet)
        m_Container->m_PlayTime.setPositionMs(static_cast<uint32_t>(t * 1000), false);
    m_SeekSeconds = 0;
    m_SeekMilliseconds = 0;
    resetAfterJump();
}

// Trick play alternates between a stretch of TRICK_PLAY_MS written audio and a jump by the trick
// step, forward or back. m_StepDone is set by the jump, not by the frames in between.
void FrameBasedFilePlayer::doSearchState()
{
    const int32_t playTime = m_Tags.getPlayTime();
    if (playTime <= 0) {
        logLevel(4, "doSearchState: no playtime");
        m_StepDone = true;
        return;
    }
    if (m_StateChanged) {
        m_PlayedMs = TRICK_PLAY_MS; // jump at once
    } else if (m_PlayedMs < TRICK_PLAY_MS) {
        const uint8_t* data = nullptr;
        uint32_t length = 0;
        const uint32_t pages = m_PageReader->getContiguousData(&data, &length);
        decodeAndAccount(data, length, pages);
        return;
    }
    // The drain can take several passes. m_PlayedMs stays at the limit meanwhile, so each pass
    // comes straight back here, and m_SearchStopIssued carries over whether the stream's end was
    // issued.
    if (!m_Reads->drain(m_SearchStopIssued))
        return;
    DecoderStateVarContainer& c = *m_Container;
    // Milliseconds, signed so that rewinding past the start shows as negative: position 3000 with
    // a step of -5000 gives -2000 and ends the play with sf_BeginOfTrack.
    const int64_t target = static_cast<int64_t>(c.m_PlayTime.getPositionMs()) + getTrickStep();
    const int64_t totalMs = static_cast<int64_t>(playTime) * 1000;
    if (target < 0) {
        stop(sf_BeginOfTrack);
    } else if (target >= totalMs) {
        stop(sf_EndOfTrack);
    } else {
        const int64_t length = audioLength();
        const float f = static_cast<float>(target) / static_cast<float>(totalMs);
        uint64_t position = static_cast<uint64_t>(static_cast<double>(length) * f);
        if (haveToc()) {
            const uint32_t p = static_cast<uint32_t>(std::floor(f * 100));
            // Time past the percent mark, turned into bytes at the mean bit rate instead of
            // interpolating as a seek does. At about 51 s of 200 s, p is 25 and roughly 1000 ms
            // remain; at 128 kbit/s that is 16000 bytes beyond the table position.
            const int64_t pastMs = static_cast<int64_t>(playTime * f * 1000) - static_cast<int64_t>(p) * playTime * 10;
            const double rate = m_Config.m_SampleRate;
            const double bits = rate > 0 ? pastMs / 1000.0 * rate * (m_AvgBitRate * 1000.0 / rate) : 0;
            position = static_cast<uint64_t>(static_cast<int64_t>(m_Xing.getTocEntry(p)) * length / 256 +
                                             static_cast<int64_t>(bits) / 8);
        }
        resetDecoder();
        setReadRange(m_AudioStart + static_cast<int64_t>(position), length);
        // The time is set to the target itself, so the next jump starts from there. It goes
        // unreported when a seek follows.
        c.m_PlayTime.setPositionMs(static_cast<uint32_t>(target), m_NextState != Seeking);
    }
    m_SearchStopIssued = false;
    resetAfterJump();
}

void FrameBasedFilePlayer::finishState()
{
    // A requested stop leaves the record as it was before.
    if (getStopFlag() == sf_Requested)
        return;
    // Time and byte position are stored as a pair, and m_HaveResume is set last, once both are in
    // place.
    m_Resume.setWord(1, static_cast<int32_t>(m_Container->m_PlayTime.getPositionMs()));
    m_Resume.set64(0, static_cast<uint64_t>(m_PageReader->getReadPosition()));
    m_HaveResume = true;
}

}}}
