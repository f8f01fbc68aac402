/*
 * Loads recorded audio and measures how well it agrees with a reference. readPcm turns a file's
 * bytes into samples, left picks one channel of them as doubles, bestLag finds the shift between
 * two such signals, and snrDb takes that shift to compare them sample by sample. Both comparisons
 * pair output index i + lag with reference index i and skip pairs outside either signal.
 */
#include "tests/support/Pcm.h"

#include <algorithm>
#include <cmath>
#include <fstream>

namespace qrn { namespace test {

std::vector<uint8_t> readFileBytes(const std::string& path)
{
    // Opened at the end, so that tellg gives the size; hence the seek back before reading.
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    if (!f) {
        return {};
    }
    const std::streamoff size = f.tellg();
    std::vector<uint8_t> bytes(size > 0 ? static_cast<size_t>(size) : 0);
    f.seekg(0);
    if (!f.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
        // A read that came up short keeps the bytes that did arrive.
        bytes.resize(static_cast<size_t>(std::max<std::streamsize>(f.gcount(), 0)));
    }
    return bytes;
}

std::vector<int16_t> readPcm(const std::string& path, size_t skip)
{
    const std::vector<uint8_t> bytes = readFileBytes(path);
    std::vector<int16_t> out;
    // Without this check the unsigned subtraction would wrap when `skip` exceeds the file.
    if (bytes.size() > skip) {
        out.reserve((bytes.size() - skip) / 2);
    }
    for (size_t i = skip; i + 1 < bytes.size(); i += 2) {
        // Low byte first: 0x34 0x12 gives 0x1234, and 0xFF 0xFF gives -1. An odd last byte is left
        // out.
        out.push_back(static_cast<int16_t>((bytes[i + 1] << 8) | bytes[i]));
    }
    return out;
}

std::vector<double> left(const std::vector<int16_t>& pairs)
{
    std::vector<double> out;
    out.reserve(pairs.size() / 2);
    for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
        out.push_back(pairs[i]);
    }
    return out;
}

long bestLag(const std::vector<double>& out, const std::vector<double>& ref, size_t refStart, long minLag,
             long maxLag)
{
    const size_t window = 4096;
    long best = minLag;
    double bestScore = -1e300;
    // The score is the plain sum of products over every second sample of the window, 2048 at most.
    // On a tie the smallest lag stays.
    for (long lag = minLag; lag <= maxLag; ++lag) {
        double score = 0;
        for (size_t i = 0; i < window; i += 2) {
            const long j = static_cast<long>(refStart + i) + lag;
            if (j < 0 || static_cast<size_t>(j) >= out.size() || refStart + i >= ref.size()) {
                continue;
            }
            score += out[j] * ref[refStart + i];
        }
        if (score > bestScore) {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}

double snrDb(const std::vector<double>& out, const std::vector<double>& ref, long lag)
{
    double signal = 0;
    double noise = 0;
    // Written as a sum because ref.size() - 2048 would wrap for a short reference. One of 4096
    // samples or fewer leaves nothing to compare, and the result is minus infinity.
    for (size_t i = 2048; i + 2048 < ref.size(); ++i) {
        const long j = static_cast<long>(i) + lag;
        if (j < 0 || static_cast<size_t>(j) >= out.size()) {
            continue;
        }
        signal += ref[i] * ref[i];
        noise += (out[j] - ref[i]) * (out[j] - ref[i]);
    }
    // The floor on the noise avoids a division by zero when both signals are equal. A signal sum
    // of 1e10 over a noise sum of 1e6 gives 40 dB.
    return 10 * std::log10(signal / std::max(noise, 1e-9));
}

}}
