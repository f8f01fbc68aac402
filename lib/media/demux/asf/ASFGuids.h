// The GUIDs of ASF objects and stream types that the ASF readers look for,
// 16 bytes each in the byte order in which they stand in files. GUIDs are
// compared as four 32-bit words.
#pragma once

#include <cstdint>
#include <cstring>

namespace qrn { namespace media { namespace demux { namespace asf {

struct ASFGuid {
    uint8_t m_Bytes[16];

    bool operator==(const ASFGuid& other) const
    {
        uint32_t a[4];
        uint32_t b[4];
        std::memcpy(a, m_Bytes, sizeof a);
        std::memcpy(b, other.m_Bytes, sizeof b);
        return a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && a[3] == b[3];
    }
    bool operator!=(const ASFGuid& other) const { return !(*this == other); }
};

extern const ASFGuid ASF_Header_Object;
extern const ASFGuid ASF_Data_Object;
extern const ASFGuid ASF_File_Properties_Object;
extern const ASFGuid ASF_Stream_Properties_Object;
extern const ASFGuid ASF_Header_Extension_Object;
extern const ASFGuid ASF_Content_Description_Object;
extern const ASFGuid ASF_Extended_Content_Description_Object;
extern const ASFGuid ASF_Content_Encryption_Object;
extern const ASFGuid ASF_Metadata_Object;
extern const ASFGuid ASF_Metadata_Library_Object;
extern const ASFGuid ASF_Audio_Media;
extern const ASFGuid ASF_Video_Media;

}}}}
