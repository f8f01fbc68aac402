/*
 * Parses a colon-separated chain from left to right and stacks one sequence on another, starting
 * with a SequentialReader over the whole file. Each new sequence reads from the one before it, so
 * the order of the tokens is the order of the layers, and the last one delivers the picture's
 * bytes. The vector owns all of them; the pointer that open returns is valid only until the next
 * open or clear.
 */
#include "lib/media/demux/SequenceChain.h"

#include <stdexcept>

#include "lib/media/demux/DecodeBase64Sequence.h"
#include "lib/media/demux/LimitedSequence.h"
#include "lib/media/demux/Reader.h"
#include "lib/media/demux/SequentialReader.h"
#include "lib/media/demux/UnsyncSequence.h"
#include "lib/media/demux/ogg/OggSequence.h"

namespace qrn { namespace media { namespace demux {

namespace {

// The text up to the next ':' (or the end); the position moves past the ':'.
std::string nextToken(const std::string& chain, size_t& position)
{
    // A ':' at the very end yields no extra empty token, because the position then equals the
    // chain's size and the loop in open stops.
    size_t end = chain.find(':', position);
    if (end == std::string::npos)
        end = chain.size();
    std::string token = chain.substr(position, end - position);
    position = end < chain.size() ? end + 1 : end;
    return token;
}

// Upper-case hexadecimal; any other character counts as the digit 0.
uint64_t nextNumber(const std::string& chain, size_t& position)
{
    static const std::string digits = "0123456789ABCDEF";
    uint64_t value = 0;
    for (char c : nextToken(chain, position)) {
        size_t digit = digits.find(c);
        // "1F" gives 1 * 16 + 15 = 31; a missing number is an empty token and gives 0.
        value = value * 16 + (digit == std::string::npos ? 0 : digit);
    }
    return value;
}

} // namespace

void SequenceChain::clear()
{
    // Taken from the back because each sequence points to the one before it, which must outlive
    // it.
    while (!m_Sequences.empty())
        m_Sequences.pop_back();
    m_Format = 0;
}

Sequence* SequenceChain::append(std::unique_ptr<Sequence> sequence)
{
    m_Sequences.push_back(std::move(sequence));
    return m_Sequences.back().get();
}

Sequence* SequenceChain::open(const std::string& chain, Reader* file)
{
    // Sequences built before a throw stay in the vector until the next clear, so a failed open
    // leaks nothing.
    clear();
    Sequence* last = append(std::make_unique<SequentialReader>(file, 0, file->getSize()));
    size_t position = 0;
    while (position < chain.size()) {
        std::string token = nextToken(chain, position);
        if (token == "T") {
            // Only records the format; no sequence is added.
            m_Format = static_cast<int32_t>(nextNumber(chain, position));
        } else if (token == "r") {
            // Both numbers go into locals first, since the two calls advance the same position and
            // must run in this order. "r:80:400" skips 128 bytes of the previous sequence and
            // limits the new one to 1024.
            uint64_t offset = nextNumber(chain, position);
            uint64_t length = nextNumber(chain, position);
            last->skip(static_cast<int64_t>(offset));
            last = append(std::make_unique<LimitedSequence>(last, static_cast<int64_t>(length)));
        } else if (token == "u") {
            uint64_t buffered = nextNumber(chain, position);
            uint64_t flag = nextNumber(chain, position);
            if (buffered != 0)
                throw std::runtime_error("geht nich");
            last = append(std::make_unique<UnsyncSequence>(last, flag != 0));
        } else if (token == "b") {
            uint64_t skip = nextNumber(chain, position);
            last = append(std::make_unique<DecodeBase64Sequence>(last, static_cast<int64_t>(skip)));
        } else if (token == "o") {
            last = append(std::make_unique<ogg::OggSequence>(last));
        } else {
            throw std::runtime_error("'" + token + "' geht erst recht nich");
        }
    }
    return last;
}

}}}
