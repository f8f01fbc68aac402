/*
 * Runs the decoder engine and serves it at both ends: it builds the reader chain and player for a
 * job, and takes the decoded sample pairs for the audio sink. A job's location becomes a base
 * reader, a block cache over it and a player, which go into one container with the file
 * descriptor. Samples come back through postAudioData, which gathers small blocks in m_Reblock and
 * sends large ones directly. Block cache and work area are single areas reused from job to job, so
 * two players must not use them at once.
 */
#include "app/media/decoder/DecoderThread.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "app/media/decoder/PlayerContainer.h"
#include "app/media/decoder/PlayerTable.h"
#include "common/errors/Assert.h"
#include "common/ipc/Ipc.h"
#include "common/ipc/Transfer.h"
#include "common/utils/MountedMediaRoots.h"
#include "lib/media/codec/mpegaudio/LayerThreeTables.h"
#include "lib/media/codec/mpegaudio/SynthesisFilter.h"
#include "lib/media/demux/FileHandleReader.h"
#include "lib/media/demux/ReblockReader.h"
#include "lib/media/upnp/http/FileReader.h"

using qrn::media::decoder::DecoderJob;
using qrn::media::decoder::FilePlayer;
using qrn::media::decoder::FilePlayerContainer;
using qrn::media::decoder::PageBufferDescription;
using qrn::media::decoder::PageInfo;
using qrn::media::demux::ByteBuffer;
using qrn::media::demux::FileHandleReader;
using qrn::media::demux::ReblockReader;
using qrn::media::demux::Reader;

namespace qrn { namespace halden2 { namespace media { namespace decoder {

namespace {

// Both rings hold 262144 bytes of pages. With 24-byte records the small one needs 64 * 24 = 1536
// bytes more, which fills the 263680 bytes of the work area exactly; the large one needs 768 more
// and leaves 768 free.
const uint32_t SMALL_PAGE_SIZE = 4096;
const uint32_t SMALL_PAGE_COUNT = 64;
const uint32_t LARGE_PAGE_SIZE = 8192;
const uint32_t LARGE_PAGE_COUNT = 32;

// The work area as a ring of pages: the page records first, the pages after.
PageBufferDescription pageLayout(uint8_t* area, uint32_t pageSize, uint32_t pageCount)
{
    uint32_t records = pageCount * static_cast<uint32_t>(sizeof(PageInfo));
    QRN_ASSERT_FATAL(records + pageSize * pageCount <= DecoderThread::WORK_AREA_BYTES);
    return PageBufferDescription{pageSize, pageCount, area + records, reinterpret_cast<PageInfo*>(area)};
}

}

static_assert(sizeof(PageInfo) == 24, "page records are 24 bytes");

DecoderThread::FixedMemory::FixedMemory()
    : m_Block(new uint8_t[AUDIO_PAGES_BYTES + HEAP_BYTES + BLOCK_CACHE_BYTES + WORK_AREA_BYTES])
{
    // new[] of bytes is aligned for any fundamental type; every size is a
    // multiple of 16, so each area stays aligned too.
    m_AudioPages = reinterpret_cast<int16_t*>(m_Block.get());
    m_Heap = m_Block.get() + AUDIO_PAGES_BYTES;
    m_BlockCache = m_Heap + HEAP_BYTES;
    m_WorkArea = m_BlockCache + BLOCK_CACHE_BYTES;
}

// Members are initialised in the order of their declaration, so m_Memory has to stay ahead of
// m_AudioOut and m_Heap, which take pointers into it, and m_AudioOut ahead of m_Decoder.
DecoderThread::DecoderThread(qrn::common::ipc::Object* decoderEnd, qrn::common::ipc::Object* audioSink,
                             bool reportErrorsAsEnd)
    : Thread("qrn.halden2.media.DThread"),
      Loggable("qrn.media.decoderthread", 0),
      m_ReportErrorsAsEnd(reportErrorsAsEnd),
      m_StringDecoder(this),
      m_AudioOut("qrn.media.audioout", this, m_Memory.m_AudioPages, AUDIO_PAGES_SAMPLES),
      m_Decoder("qrn.media.decoder", &m_AudioOut, this, decoderEnd, qrn::common::ipc::linkObject(decoderEnd)),
      m_AudioSink(audioSink),
      m_Heap(HeapArea(m_Memory.m_Heap, HEAP_BYTES)),
      m_ReblockFill(0),
      m_OutputEnabled(false)
{
    std::memset(m_TextBuffer, 0, sizeof m_TextBuffer);
    qrn::media::codec::mpegaudio::InitSynthesisTables();
    qrn::media::codec::mpegaudio::InitImdctTables();
}

DecoderThread::~DecoderThread()
{
    join();
    // The constructor stores the sink without linking it, so this gives up the link that came with
    // the pointer.
    qrn::common::ipc::unlinkObject(m_AudioSink);
}

void DecoderThread::run()
{
    m_HttpClient.start();
    m_Decoder.run();
    // Stopped only after the engine has returned, because the network readers use the client.
    m_HttpClient.stop();
}

std::unique_ptr<FilePlayerContainer> DecoderThread::createFilePlayer(const DecoderJob& job)
{
    std::unique_ptr<Reader> base;
    std::unique_ptr<ReblockReader> cache;
    int fd = -1;
    if (!job.isNetworkLocation()) {
        // Only a regular file of its medium, opened without waiting: a node
        // swapped in for the file since the scan (a FIFO would block the
        // open, a device would be read, a link could lead off the medium)
        // fails at once, and the play ends with its error.
        int error = 0;
        fd = qrn::common::utils::MountedMediaRoots::openFile(job.m_FileName, error);
        if (fd < 0) {
            logLevel(5, "Open failed: %s", error == EINVAL ? "not a regular file" : std::strerror(error));
            return nullptr;
        }
        base.reset(new FileHandleReader(fd));
        // A local file gets half of the cache area, 65536 bytes or 16 blocks; a network location
        // gets all 131072 bytes, or 32 blocks.
        cache.reset(new ReblockReader(base.get(), ByteBuffer(m_Memory.m_BlockCache, LOCAL_CACHE_BYTES),
                                      CACHE_BLOCK_SIZE));
    } else {
        try {
            base.reset(new qrn::media::upnp::http::FileReader(&m_HttpClient, job.m_FileName, &m_ReadAbort));
        } catch (const std::exception& e) {
            // A stop that ended the opening is what the client asked for.
            logLevel(m_ReadAbort.isAborted() ? 2 : 5, "Open failed: %s", e.what());
            return nullptr;
        }
        cache.reset(new ReblockReader(base.get(), ByteBuffer(m_Memory.m_BlockCache, BLOCK_CACHE_BYTES),
                                      CACHE_BLOCK_SIZE));
    }
    std::unique_ptr<FilePlayer> player = createPlayer(job, makeResources(cache.get(), job));
    if (!player) {
        // The cache reads through the base reader, so it goes first. For a network location fd is
        // still -1, which closeJobFile ignores.
        cache.reset();
        base.reset();
        closeJobFile(fd);
        return nullptr;
    }
    std::unique_ptr<FilePlayer> wrapper(
        new FilePlayerWrapper(std::move(player), job.m_FileType, m_ReportErrorsAsEnd, this));
    return std::unique_ptr<FilePlayerContainer>(
        new PlayerContainer(std::move(wrapper), std::move(base), std::move(cache), fd));
}

std::unique_ptr<FilePlayer> DecoderThread::createPlayer(const DecoderJob& job, const PlayerResources& resources)
{
    return createPlayerForType(job.m_FileType, resources);
}

PlayerResources DecoderThread::makeResources(Reader* reader, const DecoderJob& job)
{
    PlayerResources r;
    r.m_Reader = reader;
    r.m_WorkArea = qrn::common::types::BufferDescriptor<uint8_t>(m_Memory.m_WorkArea, WORK_AREA_BYTES);
    // Both layouts start at the same address as m_WorkArea, so a player can use only one of the
    // three.
    r.m_SmallPages = pageLayout(m_Memory.m_WorkArea, SMALL_PAGE_SIZE, SMALL_PAGE_COUNT);
    r.m_LargePages = pageLayout(m_Memory.m_WorkArea, LARGE_PAGE_SIZE, LARGE_PAGE_COUNT);
    r.m_Replay = job.isReplay();
    r.m_ResumeInfo = job.m_ResumeInfo;
    r.m_TextBuffer = qrn::common::types::BufferDescriptor<char>(m_TextBuffer, TEXT_BUFFER_BYTES);
    r.m_StringDecoder = &m_StringDecoder;
    r.m_CodecFactory = &m_CodecFactory;
    return r;
}

// Takes interleaved pairs of 4 bytes each and returns true even when a send fails, so a failed
// send only loses audio. With 600 pairs held and 1152 arriving, 680 top the buffer up to 1280,
// which are sent; the remaining 472 are below 1024 and start the next block.
bool DecoderThread::postAudioData(const int16_t* pairs, uint32_t numPairs, int32_t channels)
{
    // The pause is 20 microseconds a pair, since 1000000 / 48000 is cut to a whole number: 1152
    // pairs wait 23040 microseconds instead of 24000.
    if (!m_OutputEnabled.load(std::memory_order_relaxed)) {
        // Nobody listens, but the file still plays in about real time.
        log("audio output thrown away");
        ::usleep(numPairs * (1000000 / getSampleRate()));
        return true;
    }
    QRN_ASSERT_FATAL(channels == CHANNELS);
    if (m_ReblockFill != 0) {
        uint32_t take = std::min(numPairs, REBLOCK_PAIRS - m_ReblockFill);
        std::memcpy(m_Reblock + 2 * m_ReblockFill, pairs, take * 4u);
        m_ReblockFill += take;
        pairs += 2 * take;
        numPairs -= take;
        if (m_ReblockFill < MIN_SEND_PAIRS) {
            // A fill below 1024 means that the buffer did not reach its 1280 pairs, so the whole
            // input was taken.
            QRN_ASSERT_FATAL(numPairs == 0);
            return true;
        }
        flushAudioData();
    }
    // The buffer is empty here, either from the start or through the flush, so a direct send
    // cannot overtake older pairs.
    if (numPairs >= MIN_SEND_PAIRS) {
        // Large blocks go out straight from the caller's page.
        if (!sendToSink(pairs, numPairs)) {
            logLevel(4, "postAudioData: couldn't send samples (numPairs: %u)", numPairs);
        }
        return true;
    }
    QRN_ASSERT_FATAL(numPairs + m_ReblockFill <= REBLOCK_PAIRS);
    std::memcpy(m_Reblock + 2 * m_ReblockFill, pairs, numPairs * 4u);
    m_ReblockFill += numPairs;
    return true;
}

// Sends whatever is held, even below MIN_SEND_PAIRS, so that the tail of a track is not left
// behind. The count is cleared after a failed send too, which drops those pairs.
void DecoderThread::flushAudioData()
{
    if (!m_OutputEnabled.load(std::memory_order_relaxed)) {
        log("audio output thrown away in flush");
        m_ReblockFill = 0;
        return;
    }
    if (m_ReblockFill != 0) {
        if (!sendToSink(m_Reblock, m_ReblockFill)) {
            logLevel(4, "flushAudioData: couldn't send samples (m_ReblockFill: %u)", m_ReblockFill);
        }
        m_ReblockFill = 0;
    }
}

bool DecoderThread::sendToSink(const int16_t* pairs, uint32_t numPairs)
{
    qrn::common::ipc::Transfer transfer;
    transfer.init(const_cast<int16_t*>(pairs), numPairs * 4u);
    return m_AudioSink != nullptr && m_AudioSink->send(transfer, SEND_TIMEOUT_MS);
}

void DecoderThread::enableAudioOutput()
{
    log("enabling audio output");
    m_OutputEnabled = true;
}

void DecoderThread::disableAudioOutput()
{
    log("disabling audio output");
    // Only the flag changes here, since the held pairs belong to the decoder thread.
    m_OutputEnabled = false;
}

}}}}
