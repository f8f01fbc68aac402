// The process's audio decoder: one platform thread that runs the decoder
// engine, makes the player of every job (reader chain, block cache, player
// by file type, wrapped for the status reports), is the audio device at the
// end of the audio output, and streams the decoded 48 kHz stereo PCM to the
// audio service in blocks of 1024 to 1280 pairs. It owns the decoder's fixed
// memory (audio pages, decoder heap, block cache, player work area) and an
// HTTP client for network locations, which it lends to the picture thread.
//
// The application builds it at start-up on the decoder's end of the
// connection and the audio service's object "qrn.audio.svc.stereo.user" and
// starts it last with STACK_SIZE. The HMI services switch the output on and
// off; while it is off, audio is dropped and the decoder paced in real time.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "app/media/common/stringdecoder/StringDecoderICU.h"
#include "app/media/decoder/DecoderHeap.h"
#include "app/media/decoder/FilePlayerWrapper.h"
#include "app/media/decoder/PlayerResources.h"
#include "app/media/decoder/SimpleCodecFactoryHalden2.h"
#include "common/ipc/Object.h"
#include "common/system/Thread.h"
#include "lib/media/common/Loggable.h"
#include "lib/media/decoder/AudioDevice.h"
#include "lib/media/decoder/AudioOut.h"
#include "lib/media/decoder/Decoder.h"
#include "lib/media/decoder/FilePlayerFactory.h"
#include "lib/media/demux/ReadAbort.h"
#include "lib/media/upnp/http/Client.h"

namespace qrn { namespace halden2 { namespace media { namespace decoder {

class DecoderThread : public qrn::common::system::Thread,
                      public qrn::media::decoder::FilePlayerFactory,
                      public qrn::media::decoder::AudioDevice,
                      public qrn::media::common::Loggable,
                      public ReblockFlusher {
public:
    // Fixed memory.
    static constexpr uint32_t AUDIO_PAGES_BYTES = 36864;
    static constexpr uint32_t AUDIO_PAGES_SAMPLES = AUDIO_PAGES_BYTES / 2;
    static constexpr uint32_t HEAP_BYTES = 786432;
    static constexpr uint32_t BLOCK_CACHE_BYTES = 131072;
    static constexpr uint32_t LOCAL_CACHE_BYTES = 65536;
    static constexpr uint32_t CACHE_BLOCK_SIZE = 4096;
    static constexpr uint32_t WORK_AREA_BYTES = 263680;
    static constexpr uint32_t TEXT_BUFFER_BYTES = 580;
    // Reblocking towards the audio service.
    static constexpr uint32_t REBLOCK_PAIRS = 1280;
    static constexpr uint32_t MIN_SEND_PAIRS = 1024;
    static constexpr uint32_t SEND_TIMEOUT_MS = 500;
    static constexpr uint32_t SAMPLE_RATE = 48000;
    static constexpr int32_t CHANNELS = 2;
    // The engine, the players and every codec run on this stack. Measured
    // (see the stack test): about 12 KB for the thread's own path and up to
    // 48 KB more for the deepest codec (the own MPEG decoder; libFLAC,
    // Tremor and libavcodec's AAC and WMA need 4 to 15 KB), so the unit's
    // usual 64 KB would not leave a safe margin.
    static constexpr size_t STACK_SIZE = 96 * 1024;

    DecoderThread(qrn::common::ipc::Object* decoderEnd, qrn::common::ipc::Object* audioSink,
                  bool reportErrorsAsEnd);
    ~DecoderThread() override;

    // Starts the HTTP client, runs the engine, stops the HTTP client.
    void run() override;
    // Makes run return once the engine is idle and waits for the thread
    // (orderly shutdown, tests). Must come before destruction of a started
    // thread: the thread still calls into this object while it ends.
    void shutdown()
    {
        stopEngine();
        join();
    }
    // Only asks run to return; join before destroying the thread.
    void stopEngine() { m_Decoder.requestShutdown(); }

    // On the worker "Media_Worker", for the engine.
    std::unique_ptr<qrn::media::decoder::FilePlayerContainer> createFilePlayer(
        const qrn::media::decoder::DecoderJob& job) override;
    void allowReads() override { m_ReadAbort.reset(); }
    void abortReads() override { m_ReadAbort.abort(); }
    uint32_t getReadAnswers() override { return m_ReadAbort.getAnswers(); }

    // The audio device, on the decoder thread.
    bool postAudioData(const int16_t* pairs, uint32_t numPairs, int32_t channels) override;
    void waitForFreePage() override {}
    void discardAudioData() override { m_ReblockFill = 0; }
    uint32_t getSampleRate() override { return SAMPLE_RATE; }
    void flushAudioData() override;

    // From the HMI services' thread.
    void enableAudioOutput();
    void disableAudioOutput();

    qrn::media::upnp::http::Client& getHttpClient() { return m_HttpClient; }
    qrn::media::decoder::AudioOut& getAudioOut() { return m_AudioOut; }

protected:
    // The player for the job's file type; null when there is none.
    virtual std::unique_ptr<qrn::media::decoder::FilePlayer> createPlayer(const qrn::media::decoder::DecoderJob& job,
                                                                          const PlayerResources& resources);

private:
    // The fixed areas, carved from one block allocated at construction.
    struct FixedMemory {
        FixedMemory();
        std::unique_ptr<uint8_t[]> m_Block;
        int16_t* m_AudioPages;
        uint8_t* m_Heap;
        uint8_t* m_BlockCache;
        uint8_t* m_WorkArea;
    };

    PlayerResources makeResources(qrn::media::demux::Reader* reader, const qrn::media::decoder::DecoderJob& job);
    // One transfer of the pairs; false when it failed or took too long.
    bool sendToSink(const int16_t* pairs, uint32_t numPairs);

    FixedMemory m_Memory;
    bool m_ReportErrorsAsEnd;
    // Ends the network reads of the job being stopped; outlives every reader.
    qrn::media::demux::ReadAbort m_ReadAbort;
    qrn::halden2::media::common::StringDecoderICU m_StringDecoder;
    qrn::halden2::media::codec::SimpleCodecFactoryHalden2 m_CodecFactory;
    qrn::media::decoder::AudioOut m_AudioOut;
    qrn::media::decoder::Decoder m_Decoder;
    qrn::common::ipc::Object* m_AudioSink;
    DecoderHeap m_Heap;
    qrn::media::upnp::http::Client m_HttpClient;
    char m_TextBuffer[TEXT_BUFFER_BYTES];
    uint32_t m_ReblockFill;
    int16_t m_Reblock[REBLOCK_PAIRS * 2];
    std::atomic<bool> m_OutputEnabled;
};

}}}}
