// Helpers shared by the MPEG audio decoder tests: file and process utilities, decoding
// a whole stream to PCM at its own channel count, and the comparison of PCM with a
// reference by the ISO/IEC 11172-4 criteria.
#ifndef QRN_TESTS_MEDIA_CODEC_MPEGAUDIO_MPEGTESTSUPPORT_H
#define QRN_TESTS_MEDIA_CODEC_MPEGAUDIO_MPEGTESTSUPPORT_H

#include "lib/media/codec/mpegaudio/MpegAudioStream.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qrn {
namespace media {
namespace codec {
namespace mpegaudio {
namespace test {

std::vector<uint8_t> readFile(const std::string& path);
// Path of a file of the conformance test data.
std::string conformancePath(const std::string& name);
std::vector<uint8_t> conformance(const std::string& name);
std::vector<int16_t> readPcm(const std::string& path);

// Runs a shell command; true when it exits with 0.
bool run(const std::string& command);

// A directory under the system's temp directory, removed with its content at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    std::string path(const std::string& name) const { return m_Path + "/" + name; }

private:
    std::string m_Path;
};

struct Decoded {
    std::vector<int16_t> pcm;  // interleaved at the stream's channel count
    int channels = 0;
    unsigned sampleRate = 0;
    MpegAudioStream::Stats stats;
};

Decoded decode(const std::vector<uint8_t>& data);

enum class Accuracy { Full, Limited, None };

struct Comparison {
    size_t compared = 0;
    double rmsLsb = 0;   // RMS of the difference in 16-bit steps
    int maxDiff = 0;     // largest difference in 16-bit steps
    Accuracy accuracy = Accuracy::None;
};

// Compares the first count samples (all common samples when count is 0).
Comparison compare(const std::vector<int16_t>& ours, const std::vector<int16_t>& reference, size_t count = 0);

const char* toString(Accuracy a);

}  // namespace test
}  // namespace mpegaudio
}  // namespace codec
}  // namespace media
}  // namespace qrn

#endif
