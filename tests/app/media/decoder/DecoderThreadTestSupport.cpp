/*
 * Gathers what a decoder thread emits and supplies players with predictable behaviour. Audio
 * arrives over an IPC connection pair: a thread of the sink receives blocks and records them under
 * a mutex, while the test polls copies of the record. Status reports come in through the
 * process-wide communication client and are kept until a test takes them. The WAV player must be
 * opened successfully before it plays, since opening finds the sample data and creates the codec
 * that playing uses.
 */
#include "tests/app/media/decoder/DecoderThreadTestSupport.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include <gtest/gtest.h>

#include "common/dispatch/TransmissionController.h"
#include "common/ipc/Ipc.h"
#include "communication/event/QrnTemplateEvent.h"
#include "lib/media/decoder/AudioOut.h"
#include "lib/media/decoder/DecoderInfo.h"
#include "lib/media/decoder/DecoderProtocol.h"
#include "tests/app/hmi/i18n/I18nTestData.h"

using qrn::halden2::system::itr::ItrMedia;
using namespace qrn::media::decoder;

namespace qrn { namespace halden2 { namespace media { namespace decoder { namespace test {

namespace {

// The thread's tag-text decoder needs the ICU data under QRN_ROOT; the
// same root keeps the IPC sockets of the test away from other runs.
class DecoderTestEnvironment : public ::testing::Environment {
public:
    void SetUp() override { qrn::hmi::i18n::test::setUpI18nData(); }
};
// GoogleTest takes ownership of the environment; registering it during static initialisation puts
// its SetUp before the first test.
const auto* g_Environment = ::testing::AddGlobalTestEnvironment(new DecoderTestEnvironment);

}

RecordingSink::RecordingSink()
{
    qrn::common::ipc::createConnectionPair(m_SendEnd, m_ReceiveEnd);
    // Started last, because run() uses m_ReceiveEnd at once.
    m_Thread = std::thread([this] { run(); });
}

RecordingSink::~RecordingSink()
{
    // The order matters: run() ends once its current receive returns, and only after the join may
    // the ends it uses be unlinked.
    m_Stop = true;
    m_Thread.join();
    qrn::common::ipc::unlinkObject(m_SendEnd);
    qrn::common::ipc::unlinkObject(m_ReceiveEnd);
}

qrn::common::ipc::Object* RecordingSink::takeSendEnd()
{
    // The destructor unlinks m_SendEnd itself, so the caller is given the result of linkObject to
    // own.
    return qrn::common::ipc::linkObject(m_SendEnd);
}

void RecordingSink::run()
{
    std::vector<int16_t> buffer(64 * 1024);
    while (!m_Stop) {
        qrn::common::ipc::Transfer t;
        t.init(buffer.data(), static_cast<uint32_t>(buffer.size() * 2));
        // The bounded wait lets the loop look at m_Stop again even when no audio arrives.
        if (!m_ReceiveEnd->receive(t, 50)) {
            continue;
        }
        std::lock_guard<std::mutex> lock(m_Mutex);
        // The length is in bytes and a stereo pair takes 4: 4096 bytes are recorded as 1024 pairs
        // and add 2048 samples.
        m_Blocks.push_back(t.getLength() / 4);
        m_Samples.insert(m_Samples.end(), buffer.begin(), buffer.begin() + t.getLength() / 2);
    }
}

std::vector<uint32_t> RecordingSink::blocks()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Blocks;
}

std::vector<int16_t> RecordingSink::samples()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Samples;
}

bool RecordingSink::waitForBlocks(size_t count, uint32_t timeoutMs)
{
    // Polls until the deadline; a timeout of 0 gives false without looking at the record.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (blocks().size() >= count) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

bool RecordingSink::waitForPairs(uint32_t pairs, uint32_t timeoutMs)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (samples().size() >= 2u * pairs) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

ReportRecorder& ReportRecorder::instance()
{
    // The first call installs the recorder as the client. It is never deleted, so the installed
    // pointer stays valid until the process ends.
    static ReportRecorder* recorder = [] {
        ReportRecorder* r = new ReportRecorder;
        qrn::communication::ICommunicationClient::setInstance(r);
        return r;
    }();
    return *recorder;
}

bool ReportRecorder::send(const qrn::communication::event::QrnEventPtr& event)
{
    auto* report = dynamic_cast<qrn::communication::event::QrnTemplateEvent1<ItrMedia>*>(event.get());
    if (report == nullptr || event->getEventId() != ItrMedia::EVENT_ID) {
        return false;
    }
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Reports.push_back(report->getData1());
    return true;
}

std::vector<ItrMedia> ReportRecorder::take()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    std::vector<ItrMedia> reports;
    // The swap empties the record, so each report is handed out once.
    reports.swap(m_Reports);
    return reports;
}

int32_t FixedResultPlayer::play(AudioOut* out, Decoder*)
{
    std::vector<int16_t> pairs(2 * m_PairsToWrite);
    for (uint32_t i = 0; i < m_PairsToWrite; ++i) {
        // A ramp with opposite signs shows lost, reordered or swapped samples: pair 3 is (3, -3).
        pairs[2 * i] = static_cast<int16_t>(i);
        pairs[2 * i + 1] = static_cast<int16_t>(-static_cast<int32_t>(i));
    }
    if (m_PairsToWrite > 0) {
        out->write(pairs.data(), m_PairsToWrite, 48000, 2, false);
        out->flush();
    }
    return m_PlayResult;
}

void FixedResultPlayer::getInfo(DecoderInfo* info)
{
    info->clear();
    info->m_BitRate = 128000;
    info->setCodec("test codec");
}

WavTestPlayer::WavTestPlayer(const PlayerResources& resources)
    : FilePlayer("test.wavplayer"), m_Resources(resources)
{
}

bool WavTestPlayer::readAll(int64_t position, void* buffer, uint32_t length)
{
    uint32_t done = 0;
    while (done < length) {
        // A read may deliver less than asked, so the rest is requested again; 0 bytes means
        // failure, with the buffer possibly partly filled.
        uint32_t got = m_Resources.m_Reader->read(position + done, static_cast<uint8_t*>(buffer) + done, length - done);
        if (got == 0) {
            return false;
        }
        done += got;
    }
    return true;
}

int32_t WavTestPlayer::open()
{
    uint8_t header[12];
    if (!readAll(0, header, 12) || std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 8, "WAVE", 4) != 0) {
        return sf_Error;
    }
    qrn::media::codec::simple::SimpleFormat format;
    int64_t position = 12;
    uint8_t chunk[8];
    // Walks the chunks up to the first non-empty data chunk, so the format has to come before it.
    while (m_DataLength == 0 && readAll(position, chunk, 8)) {
        // Sizes are little-endian; the top byte is made unsigned first, as shifting 128 or more by
        // 24 would overflow an int.
        uint32_t size = chunk[4] | (chunk[5] << 8) | (chunk[6] << 16) | (static_cast<uint32_t>(chunk[7]) << 24);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            uint8_t f[16];
            if (size < 16 || !readAll(position + 8, f, 16)) {
                return sf_Error;
            }
            format.m_FormatTag = static_cast<uint16_t>(f[0] | (f[1] << 8));
            format.m_Channels = static_cast<uint16_t>(f[2] | (f[3] << 8));
            format.m_SampleRate = f[4] | (f[5] << 8) | (f[6] << 16) | (static_cast<uint32_t>(f[7]) << 24);
            format.m_BlockAlign = static_cast<uint16_t>(f[12] | (f[13] << 8));
            format.m_BitsPerSample = static_cast<uint16_t>(f[14] | (f[15] << 8));
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            m_DataStart = position + 8;
            // Limits the length to what the file holds: a header claiming 1000 bytes with 600 left
            // gives 600.
            m_DataLength = std::min<int64_t>(size, m_Resources.m_Reader->getSize() - m_DataStart);
        }
        // Chunks are padded to even length: one of 5 bytes advances the position by 14.
        position += 8 + size + (size & 1);
    }
    m_Resources.m_CodecFactory->createCodec(m_Codec, format, m_CodecName);
    return m_Codec && m_DataLength > 0 ? 0 : sf_Error;
}

int32_t WavTestPlayer::play(AudioOut* out, Decoder*)
{
    uint32_t blockSize = m_Codec->getBlockSize();
    // Rounds down to whole codec blocks: with blocks of 6 bytes, 4092 instead of 4096.
    uint32_t chunkBytes = (4096 / blockSize) * blockSize;
    std::vector<uint8_t> input(chunkBytes);
    // One sample per input byte is enough for 8-bit PCM, and 16-bit needs half; a codec yielding
    // more would need a larger buffer.
    std::vector<int16_t> output(chunkBytes);
    int64_t done = 0;
    while (!m_Stop && done < m_DataLength) {
        uint32_t n = static_cast<uint32_t>(std::min<int64_t>(chunkBytes, m_DataLength - done));
        // Drops an incomplete last block: with blocks of 4 bytes, a remainder of 10 plays 8, and
        // the next round ends the loop.
        n -= n % blockSize;
        if (n == 0 || !readAll(m_DataStart + done, input.data(), n)) {
            break;
        }
        m_Codec->decode(input.data(), n, output.data());
        out->write(output.data(), n / blockSize * m_Codec->getSamplesPerBlock(), m_Codec->getSampleRate(),
                   m_Codec->getChannels(), false);
        done += n;
        // Commands are served here between blocks. m_Stop is a plain bool, so stop() must run on
        // this thread.
        qrn::common::dispatch::TransmissionController::waitForTransmission(0);
    }
    out->flush();
    return m_Stop ? sf_Requested : sf_EndOfTrack;
}

void WavTestPlayer::getInfo(DecoderInfo* info)
{
    info->clear();
    info->setCodec(m_CodecName.c_str());
}

std::unique_ptr<FilePlayer> TestDecoderThread::createPlayer(const DecoderJob& job, const PlayerResources& resources)
{
    // Without a maker the base class chooses; a maker sees just the job's file type and the
    // resources.
    if (!m_Maker) {
        return DecoderThread::createPlayer(job, resources);
    }
    return m_Maker(job.m_FileType, resources);
}

}}}}}
