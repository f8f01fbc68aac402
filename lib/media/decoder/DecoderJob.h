// The play request that dc_Play carries: flags, the file type that selects
// the player, the speed to start at, the local path or network location, and
// the resume record used with "Replay". The decoder engine keeps the current
// job; clients build one per play.
#pragma once

#include <cstdint>
#include <string>

#include "common/ipc/RpcBuffer.h"
#include "lib/media/decoder/ResumeInfo.h"

namespace qrn { namespace media { namespace decoder {

class DecoderJob {
public:
    // Flags. Only Replay changes what the decoder does; the others are
    // carried and logged.
    static constexpr int32_t Replay = 0x1;
    static constexpr int32_t ReadTag = 0x2;
    static constexpr int32_t KnownVBR = 0x4;
    static constexpr int32_t StartAtEnd = 0x8;

    // File types (each selects one player).
    static constexpr int32_t ft_MpegAudio = 1;
    static constexpr int32_t ft_Adts = 2;
    static constexpr int32_t ft_OggVorbis = 5;
    static constexpr int32_t ft_Wma = 6;
    static constexpr int32_t ft_Mp4 = 7;
    static constexpr int32_t ft_Wav = 9;
    static constexpr int32_t ft_Flac = 10;

    DecoderJob() = default;
    DecoderJob(int32_t flags, int32_t fileType, int16_t speed, const std::string& fileName)
        : m_Flags(flags), m_FileType(fileType), m_Speed(speed), m_FileName(fileName)
    {
    }

    int32_t m_Flags = 0;
    int32_t m_FileType = 0;
    int16_t m_Speed = 256;
    std::string m_FileName;
    int32_t m_Reserved = 0;
    ResumeInfo m_ResumeInfo;

    bool isReplay() const { return (m_Flags & Replay) != 0; }
    // A network location rather than a local path.
    bool isNetworkLocation() const { return m_FileName.compare(0, 4, "http") == 0; }

    // Wire order: flags, file type, speed (int32), file name, reserved, the
    // resume blob of 32 bytes.
    void serialize(qrn::common::ipc::RpcBuffer& buffer) const;
    // Reads the fields in wire order; the resume blob is the rest of the
    // buffer and any length but 32 gives a cleared record.
    void deserialize(qrn::common::ipc::RpcBuffer& buffer);
};

}}}
