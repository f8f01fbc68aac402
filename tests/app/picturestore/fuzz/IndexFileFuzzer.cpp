// libFuzzer target over the picture store's index file: the input is
// index.dat; the slot table loads it into 400 slots, every slot reads back
// within the bounds the table keeps (counter 0 .. INT32_MAX, generation not
// negative, id 0 in a free slot).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/picturestore/PictureManager.h"
#include "tests/support/TempDirs.h"

using qrn::halden2::picturestore::PictureManager;

namespace {
std::string s_Dir;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    ::setenv("QRN_LOG", "6", 0);
    s_Dir = qrn::test::makeProcessTempDir("qrn-fuzz-index-");
    if (s_Dir.empty()) {
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string index = s_Dir + "/index.dat";
    if (FILE* f = std::fopen(index.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    PictureManager slots(s_Dir, 400);
    for (int32_t i = 0; i < slots.getSlotCount(); ++i) {
        if (slots.getReferenceCounter(i) < 0 || slots.getGeneration(i) < 0 ||
            (slots.getReferenceCounter(i) == 0 && slots.getId(i) != 0)) {
            std::abort();
        }
    }
    return 0;
}
