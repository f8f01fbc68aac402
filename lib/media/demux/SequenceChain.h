// Turns the token chain of a cover locator (the text after "F/") back into
// the stack of sequences over the file that leads to the picture's bytes.
// The picture readers open a chain per picture and read the picture from the
// sequence that open returns.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qrn { namespace media { namespace demux {

class Reader;
class Sequence;

class SequenceChain {
public:
    SequenceChain() : m_Format(0) {}
    ~SequenceChain() { clear(); }
    SequenceChain(const SequenceChain&) = delete;
    SequenceChain& operator=(const SequenceChain&) = delete;

    // Builds the sequences of `chain` over `file` (which stays the caller's)
    // and returns the last one. Throws std::runtime_error for an unknown
    // token or a buffered unsynchronisation.
    Sequence* open(const std::string& chain, Reader* file);
    // The value of the last "T" token; 0 when there was none.
    int32_t getFormat() const { return m_Format; }
    // Deletes the sequences, last created first.
    void clear();

private:
    Sequence* append(std::unique_ptr<Sequence> sequence);

    std::vector<std::unique_ptr<Sequence>> m_Sequences;
    int32_t m_Format;
};

}}}
