// Writes the token chain of a cover locator: where a picture's bytes lie,
// as the chain of readers and sequences that leads from byte 0 of the file to
// them. Readers of files and network locations start it with reset(""),
// wrapping readers add their window with addRange, and the tag readers add
// the decoding steps and the picture format. A value on the stack of whoever
// asks for a locator.
#pragma once

#include <cstdint>
#include <string>

namespace qrn { namespace media { namespace demux {

class LocatorBuilder {
public:
    LocatorBuilder() : m_RangePending(false), m_RangeOffset(0), m_RangeLength(0) {}

    void reset(const std::string& base)
    {
        m_Text = base;
        m_RangePending = false;
        m_RangeOffset = 0;
        m_RangeLength = 0;
    }

    // Successive ranges compose: the offset adds up, the last length holds.
    void addRange(int64_t offset, int64_t length)
    {
        if (!m_RangePending) {
            m_RangePending = true;
            m_RangeOffset = 0;
        }
        m_RangeOffset += offset;
        m_RangeLength = length;
    }

    void addUnsync(uint32_t buffered, bool previousWasFF)
    {
        if (m_RangePending && m_RangeOffset >= static_cast<int64_t>(buffered)) {
            m_RangeOffset -= buffered;
            m_RangeLength += buffered;
            buffered = 0;
        }
        flushRange(m_Text);
        m_Text += "u:";
        appendNumber(m_Text, buffered);
        appendNumber(m_Text, previousWasFF ? 1 : 0);
    }

    void addBase64(int64_t skip)
    {
        flushRange(m_Text);
        m_Text += "b:";
        appendNumber(m_Text, static_cast<uint64_t>(skip));
    }

    void addOgg()
    {
        flushRange(m_Text);
        m_Text += "o:";
    }

    void addType(int32_t format)
    {
        flushRange(m_Text);
        m_Text += "T:";
        appendNumber(m_Text, static_cast<uint64_t>(static_cast<int64_t>(format)));
    }

    // The text with a pending range written out; the builder is unchanged.
    std::string getText() const
    {
        std::string text = m_Text;
        if (m_RangePending) {
            appendRange(text);
        }
        return text;
    }

private:
    void flushRange(std::string& text)
    {
        if (m_RangePending) {
            appendRange(text);
            m_RangePending = false;
        }
    }

    void appendRange(std::string& text) const
    {
        text += "r:";
        appendNumber(text, static_cast<uint64_t>(m_RangeOffset));
        appendNumber(text, static_cast<uint64_t>(m_RangeLength));
    }

    // Upper-case hexadecimal without leading zeros, 0 as no digits, then ':'.
    static void appendNumber(std::string& text, uint64_t value)
    {
        char digits[17];
        int n = 0;
        for (; value != 0; value >>= 4) {
            digits[n++] = "0123456789ABCDEF"[value & 15];
        }
        while (n > 0) {
            text += digits[--n];
        }
        text += ':';
    }

    std::string m_Text;
    bool m_RangePending;
    int64_t m_RangeOffset;
    int64_t m_RangeLength;
};

}}}
