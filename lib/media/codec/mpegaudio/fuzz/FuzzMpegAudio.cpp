// Feeds arbitrary bytes to the MPEG audio decode driver: once as one stream, and once
// in blocks of varying size the way the MPEG player hands them over, so that headers,
// frames and the layer III reservoir meet block ends at every position.
#include "lib/media/codec/mpegaudio/MpegAudioDriver.h"
#include "lib/media/codec/mpegaudio/MpegAudioStream.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

using qrn::media::codec::mpegaudio::FrameParams;
using qrn::media::codec::mpegaudio::MpegAudioDriver;
using qrn::media::codec::mpegaudio::MpegAudioStream;

namespace {

void feedInBlocks(const uint8_t* data, size_t size)
{
    static MpegAudioDriver driver;
    driver.Reset();
    driver.input_bit_stream.SetAcceptMpeg25(size > 0 && (data[0] & 1));
    size_t pos = 0;
    size_t blockSize = 64 + (size > 1 ? data[1] : 0) * 8;
    while (pos < size) {
        const size_t length = size - pos < blockSize ? size - pos : blockSize;
        driver.have_header = false;
        driver.input_bit_stream.SetBuffer(data + pos, static_cast<uint32_t>(length));
        const int r = driver.ReadHeader();
        const int32_t sync = driver.input_bit_stream.GetSyncBegin();
        size_t consumed;
        if (r != MpegAudioDriver::kOk) {
            consumed = sync > 0 ? static_cast<size_t>(sync) : driver.input_bit_stream.GetByteIndex();
            if (consumed == 0) {
                blockSize *= 2;  // the frame does not fit: a larger block next time
                if (blockSize > size) {
                    break;
                }
                continue;
            }
        } else if (sync >= 2) {
            consumed = static_cast<size_t>(sync);
        } else {
            const int result = driver.DecodeFrame();
            consumed = result == MpegAudioDriver::kOk ? driver.input_bit_stream.GetByteIndex()
                                                      : static_cast<size_t>(sync) + 1;
            if (driver.output.m_Index > 1152) {
                __builtin_trap();
            }
        }
        driver.output.TakeFrame();
        pos += consumed;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The decoder reports overruns on standard output; keep the fuzzer's log readable.
    std::freopen("/dev/null", "w", stdout);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static MpegAudioStream stream;
    stream.driver().Reset();
    uint64_t pairs = 0;
    stream.decode(data, size, [&](const int16_t*, uint32_t count, const FrameParams&) { pairs += count; });
    feedInBlocks(data, size);
    return 0;
}
