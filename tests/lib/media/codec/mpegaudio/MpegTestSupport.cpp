/*
 * Turns a bitstream into PCM and grades that PCM against a reference. Input files are read whole
 * into memory, decode() collects the samples of a stream through a callback, and compare() reduces
 * two sample vectors to an RMS, a peak difference and a grade. File and temp directory failures
 * throw, while run() reports failure by its result.
 */
#include "MpegTestSupport.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDirs.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace qrn {
namespace media {
namespace codec {
namespace mpegaudio {
namespace test {

std::vector<uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // Without the throw a missing file would look like an empty stream, and a test expecting no
    // output could pass.
    if (!in) {
        throw std::runtime_error("cannot open " + path);
    }
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string conformancePath(const std::string& name)
{
    return qrn::test::testDataPath("mpeg-conformance/" + name);
}

std::vector<uint8_t> conformance(const std::string& name)
{
    return readFile(conformancePath(name));
}

std::vector<int16_t> readPcm(const std::string& path)
{
    const std::vector<uint8_t> bytes = readFile(path);
    std::vector<int16_t> pcm(bytes.size() / 2);
    for (size_t i = 0; i < pcm.size(); ++i) {
        // Low byte first: FE FF gives 0xFFFE, stored as -2. An odd last byte is dropped by the
        // halved size.
        pcm[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    }
    return pcm;
}

bool run(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

TempDir::TempDir()
{
    m_Path = qrn::test::makeProcessTempDir("mpegaudio-test-");
    // Throwing here means the destructor, with its recursive delete, never runs on an empty path.
    if (m_Path.empty()) {
        throw std::runtime_error("mkdtemp failed");
    }
}

TempDir::~TempDir()
{
    std::system(("rm -rf '" + m_Path + "'").c_str());
}

Decoded decode(const std::vector<uint8_t>& data)
{
    Decoded d;
    MpegAudioStream stream;
    d.stats = stream.decode(data.data(), data.size(), [&](const int16_t* pairs, uint32_t count, const FrameParams& p) {
        // Zero channels marks the first callback; its format then holds for the whole stream.
        if (d.channels == 0) {
            d.channels = p.stereo;
            d.sampleRate = p.sample_rate;
        }
        for (uint32_t i = 0; i < count; ++i) {
            d.pcm.push_back(pairs[2 * i]);
            // The callback delivers pairs even for mono, where both sides are equal, so one side
            // is kept.
            if (d.channels == 2) {
                d.pcm.push_back(pairs[2 * i + 1]);
            }
        }
    });
    return d;
}

Comparison compare(const std::vector<int16_t>& ours, const std::vector<int16_t>& reference, size_t count)
{
    Comparison c;
    // Surplus samples are ignored, so callers check lengths themselves.
    c.compared = std::min(ours.size(), reference.size());
    if (count != 0) {
        c.compared = std::min(c.compared, count);
    }
    double sum = 0;
    for (size_t i = 0; i < c.compared; ++i) {
        const int d = ours[i] - reference[i];
        // Squared as double because a difference of 65535 would overflow int.
        sum += double(d) * d;
        c.maxDiff = std::max(c.maxDiff, std::abs(d));
    }
    c.rmsLsb = c.compared != 0 ? std::sqrt(sum / double(c.compared)) : 0.0;
    // With d in units of full scale (1/32768 per step): RMS below 2^-15/sqrt(12) and
    // max |d| at most 2^-14 is full accuracy, RMS below 2^-11/sqrt(12) limited.
    const double fullRms = 1.0 / std::sqrt(12.0);
    // The RMS limits are about 0.289 and 4.62 steps: a constant difference of 1 is only Limited.
    // With nothing compared, the grade stays None.
    if (c.compared != 0 && c.rmsLsb < fullRms && c.maxDiff <= 2) {
        c.accuracy = Accuracy::Full;
    } else if (c.compared != 0 && c.rmsLsb < 16.0 * fullRms) {
        c.accuracy = Accuracy::Limited;
    }
    return c;
}

const char* toString(Accuracy a)
{
    switch (a) {
    case Accuracy::Full:
        return "full";
    case Accuracy::Limited:
        return "limited";
    default:
        return "none";
    }
}

}  // namespace test
}  // namespace mpegaudio
}  // namespace codec
}  // namespace media
}  // namespace qrn
