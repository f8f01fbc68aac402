#include "lib/media/codec/mpegaudio/MpegAudioStream.h"

#include <algorithm>
#include <vector>

namespace qrn {
namespace media {
namespace codec {
namespace mpegaudio {

namespace {

// Largest block handed to the driver at once; longer stretches are searched in steps.
constexpr size_t kMaxBlock = 1 << 20;
// Bytes appended behind the last frame: a copy of its header confirms it and the zeros
// give the driver the room it asks for behind a frame.
constexpr size_t kTailZeros = 32;

size_t id3v2Size(const uint8_t* data, size_t size)
{
    if (size < 10 || data[0] != 'I' || data[1] != 'D' || data[2] != '3') {
        return 0;
    }
    if ((data[6] | data[7] | data[8] | data[9]) & 0x80) {
        return 0;
    }
    size_t length = (size_t(data[6]) << 21) | (size_t(data[7]) << 14) | (size_t(data[8]) << 7) | data[9];
    length += 10;
    if (data[5] & 0x10) {
        length += 10;  // footer
    }
    return std::min(length, size);
}

}  // namespace

MpegAudioStream::Stats MpegAudioStream::decode(const uint8_t* data, size_t size, const Sink& sink)
{
    Stats stats;
    size_t begin = 0;
    // Several ID3v2 tags may follow each other.
    while (size_t tag = id3v2Size(data + begin, size - begin)) {
        begin += tag;
    }
    if (size - begin >= 128 && data[size - 128] == 'T' && data[size - 127] == 'A' && data[size - 126] == 'G') {
        size -= 128;
    }

    MpegAudioDriver& d = m_Driver;
    const uint8_t* buf = data + begin;
    size_t length = size - begin;
    size_t pos = 0;
    std::vector<uint8_t> tail;
    bool inTail = false;
    bool haveHeader = false;
    uint8_t lastHeader[4] = {};

    for (;;) {
        const size_t blockLength = std::min(length - pos, kMaxBlock);
        const bool lastBlock = pos + blockLength == length;
        d.have_header = false;
        d.input_bit_stream.SetBuffer(buf + pos, static_cast<uint32_t>(blockLength));
        int r = d.ReadHeader();
        const int32_t sync = d.input_bit_stream.GetSyncBegin();
        if (r == MpegAudioDriver::kNeedMore) {
            const size_t searched = sync >= 0 ? size_t(sync) : d.input_bit_stream.GetByteIndex();
            if (!lastBlock) {
                stats.skippedBytes += searched;
                pos += std::max<size_t>(searched, 1);
                continue;
            }
            if (inTail || !haveHeader) {
                stats.skippedBytes += length - pos;
                break;
            }
            // The last frame: give the driver the confirmation and room it needs.
            tail.assign(buf + pos + searched, buf + length);
            tail.insert(tail.end(), lastHeader, lastHeader + 4);
            tail.insert(tail.end(), kTailZeros, 0);
            stats.skippedBytes += searched;
            buf = tail.data();
            length = tail.size() - 4 - kTailZeros;
            pos = 0;
            inTail = true;
            // The padding is part of the block but not of the stream.
            d.have_header = false;
            d.input_bit_stream.SetBuffer(buf, static_cast<uint32_t>(tail.size()));
            r = d.ReadHeader();
            if (r != MpegAudioDriver::kOk || d.input_bit_stream.GetSyncBegin() != 0) {
                stats.skippedBytes += length;
                break;
            }
        }
        const int32_t at = d.input_bit_stream.GetSyncBegin();
        if (at >= 2) {
            stats.skippedBytes += static_cast<uint64_t>(at);
            pos += static_cast<size_t>(at);
            continue;
        }
        const uint32_t frameBytes = d.fr_ps.frameBytes();
        const int result = d.DecodeFrame();
        if (result == MpegAudioDriver::kOk) {
            ++stats.frames;
            stats.pairs += d.output.m_Index;
            if (sink) {
                sink(d.output.pairs(), d.output.m_Index, d.fr_ps);
            }
            const uint8_t* h = buf + pos + at;
            std::copy(h, h + 4, lastHeader);
            haveHeader = true;
            pos += d.input_bit_stream.GetByteIndex();
        } else if (result == MpegAudioDriver::kNoOutput) {
            ++stats.withoutOutput;
            const uint8_t* h = buf + pos + at;
            std::copy(h, h + 4, lastHeader);
            haveHeader = true;
            pos += static_cast<size_t>(at) + std::max<uint32_t>(frameBytes, 3) - 2;
        } else {
            ++stats.damaged;
            pos += static_cast<size_t>(at) + 1;
        }
        d.output.TakeFrame();
        if (pos >= length) {
            break;
        }
    }
    return stats;
}

}  // namespace mpegaudio
}  // namespace codec
}  // namespace media
}  // namespace qrn
