// The Xing or Info header that encoders put into the first frame of an MPEG
// audio stream: frame and byte counts, hence the play time, and for VBR
// streams a table of contents of 100 entries that maps percent of play time
// to 1/256 of the stream's bytes. The MPEG tag reader fills it; the
// frame-based player owns it and seeks with its table.
#pragma once

#include <cstdint>
#include <deque>

namespace qrn { namespace media { namespace demux {

class XingHeader {
public:
    static constexpr uint32_t TOC_ENTRIES = 100;

    XingHeader() { clear(); }

    // Examines the first MPEG-1, MPEG-2 or MPEG-2.5 frame header in the bytes.
    void parse(const uint8_t* bytes, uint32_t length);
    // Drops everything but the table.
    void clear();

    bool isVbr() const { return m_Vbr; }
    bool isValid() const { return m_Valid; }
    int32_t getPlayTime() const { return m_PlayTime; }
    uint32_t getByteCount() const { return m_ByteCount; }
    uint32_t getTocSize() const { return static_cast<uint32_t>(m_Toc.size()); }
    // The table entry for percent 0 to 99; 0 beyond the table.
    uint8_t getTocEntry(uint32_t percent) const { return percent < m_Toc.size() ? m_Toc[percent] : 0; }

private:
    bool m_Vbr;
    bool m_Valid;
    int32_t m_PlayTime;
    uint32_t m_ByteCount;
    std::deque<uint8_t> m_Toc;
};

}}}
