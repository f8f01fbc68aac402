#include "lib/media/codec/mpegaudio/MpegAudioStream.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace qrn {
namespace media {
namespace codec {
namespace mpegaudio {

namespace {

// The window the stream is read through. Before the end of the stream is known the
// window is topped up whenever less than kRefillBelow bytes are left in it, far more
// than the longest frame and the room the driver asks for behind it.
constexpr size_t kWindow = 1 << 16;
constexpr size_t kRefillBelow = 1 << 13;
// Bytes appended behind the last frame: a copy of its header confirms it and the zeros
// give the driver the room it asks for behind a frame.
constexpr size_t kTailZeros = 32;
constexpr size_t kId3v1Size = 128;

// The declared length of an ID3v2 tag at data (0 when there is none); needs 10 bytes.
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
    return length;
}

}  // namespace

// The bytes of the stream in a window that slides over it, or the whole stream when it
// is in memory already.
class MpegAudioStream::Window {
public:
    explicit Window(const Source& source) : m_Source(&source), m_Bytes(kWindow) {}
    Window(const uint8_t* data, size_t size)
        : m_Whole(data), m_InMemory(true), m_End(size), m_AtEnd(true)
    {
    }

    const uint8_t* data() const { return m_InMemory ? m_Whole : m_Bytes.data(); }
    size_t end() const { return m_End; }
    bool atEnd() const { return m_AtEnd; }

    // Moves the bytes from pos on to the front and reads until the window is full or
    // the stream has ended; returns the new position of pos (0).
    size_t refill(size_t pos)
    {
        pos = std::min(pos, m_End);
        if (m_InMemory) {
            return pos;
        }
        std::memmove(m_Bytes.data(), m_Bytes.data() + pos, m_End - pos);
        m_End -= pos;
        while (m_End < m_Bytes.size() && !m_AtEnd) {
            const size_t n = (*m_Source)(m_Bytes.data() + m_End, m_Bytes.size() - m_End);
            if (n == 0) {
                m_AtEnd = true;
            }
            m_End += std::min(n, m_Bytes.size() - m_End);
        }
        return 0;
    }

    // Passes over count bytes from pos on, reading past the window when needed;
    // returns the new position.
    size_t skip(size_t pos, size_t count)
    {
        while (pos + count > m_End && !m_AtEnd) {
            count -= m_End - pos;
            pos = refill(m_End);
        }
        return std::min(pos + count, m_End);
    }

    // Drops an ID3v1 tag at the very end, once the end is in the window.
    void dropTrailingTag(size_t pos)
    {
        if (m_AtEnd && m_End - pos >= kId3v1Size && std::memcmp(data() + m_End - kId3v1Size, "TAG", 3) == 0) {
            m_End -= kId3v1Size;
        }
    }

private:
    const Source* m_Source = nullptr;
    std::vector<uint8_t> m_Bytes;
    const uint8_t* m_Whole = nullptr;
    bool m_InMemory = false;
    size_t m_End = 0;
    bool m_AtEnd = false;
};

MpegAudioStream::Stats MpegAudioStream::decode(const uint8_t* data, size_t size, const Sink& sink)
{
    Window window(data, size);
    return decode(window, sink);
}

MpegAudioStream::Stats MpegAudioStream::decode(const Source& source, const Sink& sink)
{
    Window window(source);
    return decode(window, sink);
}

MpegAudioStream::Stats MpegAudioStream::decode(Window& window, const Sink& sink)
{
    Stats stats;
    size_t pos = window.refill(0);
    // Several ID3v2 tags may follow each other.
    while (size_t tag = id3v2Size(window.data() + pos, window.end() - pos)) {
        pos = window.skip(pos, tag);
        if (window.end() - pos < kRefillBelow) {
            pos = window.refill(pos);
        }
    }

    MpegAudioDriver& d = m_Driver;
    const uint8_t* buf = window.data();
    size_t length = window.end();
    std::vector<uint8_t> tail;
    bool inTail = false;
    bool haveHeader = false;
    bool tagDropped = false;
    uint8_t lastHeader[4] = {};

    for (;;) {
        if (!inTail) {
            if (!window.atEnd() && window.end() - pos < kRefillBelow) {
                pos = window.refill(pos);
            }
            if (window.atEnd() && !tagDropped) {
                window.dropTrailingTag(pos);
                tagDropped = true;
            }
            buf = window.data();
            length = window.end();
        }
        const size_t blockLength = length - pos;
        const bool lastBlock = inTail || window.atEnd();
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
        if (pos >= length && (inTail || window.atEnd())) {
            break;
        }
    }
    return stats;
}

}  // namespace mpegaudio
}  // namespace codec
}  // namespace media
}  // namespace qrn
