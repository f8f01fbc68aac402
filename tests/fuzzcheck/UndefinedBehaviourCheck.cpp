// A fuzz target with a deliberate signed overflow on the input "ovf": a fuzz
// build that merely reports undefined behaviour and goes on would let real
// findings of that kind pass without a crash file.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 3 && std::memcmp(data, "ovf", 3) == 0) {
        volatile int big = INT_MAX;
        volatile int sum = big + static_cast<int>(size);
        return sum == 0;
    }
    return 0;
}
