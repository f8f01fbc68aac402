// The random generator of every random play order: a 64-bit linear
// congruential generator with Knuth's MMIX constants. Its values are fixed:
// seeded with 12345, the first pick(10) is 1. Several tick lists may share
// one generator; it is not locked.
#pragma once

#include <cstdint>

namespace qrn { namespace media { namespace playlist {

class ShuffleRandom {
public:
    static constexpr uint64_t MULTIPLIER = 6364136223846793005ull;
    static constexpr uint64_t INCREMENT = 1442695040888963407ull;

    explicit ShuffleRandom(uint64_t seed = 0) : m_State(seed) {}

    void setSeed(uint64_t seed) { m_State = seed; }
    uint64_t getState() const { return m_State; }

    // Advances and returns the upper 32 bits of the new state.
    uint32_t next()
    {
        advance();
        return static_cast<uint32_t>(m_State >> 32);
    }
    // Advances and returns floor(n × state / 2^64) of the new state: a value
    // in [0, n), 0 for n = 0.
    uint32_t pick(uint32_t n)
    {
        advance();
        return static_cast<uint32_t>((static_cast<unsigned __int128>(m_State) * n) >> 64);
    }

private:
    void advance() { m_State = m_State * MULTIPLIER + INCREMENT; }

    uint64_t m_State;
};

}}}
