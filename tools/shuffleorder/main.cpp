// shuffleorder: prints the random play order that the database shuffle
// gives a list of N entries, one index per line, for checking the shuffle by
// hand (every entry once per cycle, no repeat at a cycle boundary).
//
//   shuffleorder SEED N [PICKS]    PICKS defaults to N
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/media/database/Shuffle.h"
#include "tools/common/Help.h"

namespace {

bool parse(const char* text, unsigned long long& value)
{
    char* end = nullptr;
    value = std::strtoull(text, &end, 0);
    return end != text && *end == '\0';
}

}

int main(int argc, char** argv)
{
    const char* const usage = "usage: shuffleorder SEED N [PICKS]\n";
    if (qrn::tools::asksForHelp(argc, argv)) {
        std::fputs(usage, stdout);
        return 0;
    }
    unsigned long long seed = 0, count = 0, picks = 0;
    if (argc < 3 || argc > 4 || !parse(argv[1], seed) || !parse(argv[2], count) || count > 0xFFFFFFFFull ||
        (argc == 4 && !parse(argv[3], picks))) {
        std::fputs(usage, stderr);
        return 2;
    }
    if (argc == 3) {
        picks = count;
    }
    qrn::media::database::Shuffle shuffle(seed, 100, 4096, 1024);
    shuffle.setEntryCount(static_cast<uint32_t>(count));
    for (unsigned long long i = 0; i < picks; ++i) {
        uint32_t index = 0;
        if (!shuffle.pickNext(index)) {
            std::fprintf(stderr, "shuffleorder: nothing to pick\n");
            return 1;
        }
        std::printf("%u\n", index);
    }
    return 0;
}
