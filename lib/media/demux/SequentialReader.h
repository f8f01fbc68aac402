// A Sequence over a window of a random-access Reader, read from front to
// back: the container readers walk their payloads with it and the playlist
// readers read a whole playlist file through it. A null source reads and
// describes nothing.
#pragma once

#include <cstdint>

#include "lib/media/demux/Sequence.h"

namespace qrn { namespace media { namespace demux {

class Reader;

class SequentialReader : public Sequence {
public:
    SequentialReader(Reader* source, int64_t start, int64_t length);

    // One read of the source of at most the bytes left in the window.
    uint32_t read(void* destination, uint32_t n) override;
    // Passes min(n, remaining) bytes without reading them.
    int64_t skip(int64_t n) override;
    bool describe(LocatorBuilder& builder) override;

    // Reads min(n, remaining) bytes whole; throws FormatError when the source
    // ends first. Returns the count.
    uint32_t readExact(void* destination, uint32_t n);

    // Moves back by n bytes, so that they are read again.
    void stepBack(int64_t n);

    int64_t getPosition() const { return m_Position; }
    int64_t getRemaining() const { return m_Remaining; }

private:
    Reader* m_Source;
    int64_t m_Position;
    int64_t m_Remaining;
};

}}}
