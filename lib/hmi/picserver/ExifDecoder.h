// Turns the payload of a JPEG APP1 "Exif" segment into an ExifData: walks
// the TIFF structure (header, IFD0, the Exif, GPS and interoperability
// directories, the directories chained after IFD0) and stores every entry
// that the filter accepts as a typed tag. The JPEG decoder builds one per
// segment. Payloads are outside input: every offset and count is checked
// against the payload, directories are visited once and nested at most
// MAX_DEPTH deep, and the values stored per payload are bounded.
#pragma once

#include <cstdint>
#include <set>

#include "common/logging/Logger.h"
#include "lib/hmi/picserver/ExifTagFilter.h"

namespace qrn { namespace hmi { namespace picserver {

class ExifData;

class ExifDecoder {
public:
    static constexpr unsigned MAX_DEPTH = 8;
    static constexpr unsigned MAX_DIRECTORIES = 32;
    // Bytes of values stored per payload at most.
    static constexpr uint64_t MAX_VALUE_BYTES = 1u << 20;

    ExifDecoder();

    // Fewer than 8 bytes pass; otherwise "Exif" and "II" or "MM" at 6.
    static bool isExif(const unsigned char* data, unsigned size);
    // True when IFD0 was parsed to its end; tags stored before a failure
    // stay in exifData.
    bool decode(const unsigned char* data, unsigned size, ExifData& exifData, const ExifTagFilter* filter);

    // One directory being parsed.
    struct Context {
        uint16_t dirTag;       // 0 for IFD0 and chained IFDs, else the link tag
        uint32_t position;     // TIFF offset of the entry count
        const unsigned char* base;  // start of the TIFF data
        uint32_t length;       // bytes of TIFF data
        unsigned depth;        // 0 for IFD0
    };
    bool decodeExifDir(const Context& context, ExifData& exifData, const ExifTagFilter* filter);

private:
    uint16_t get16(const unsigned char* p) const;
    uint32_t get32(const unsigned char* p) const;
    void storeEntry(uint16_t tag, uint16_t format, uint32_t count, const unsigned char* values,
                    uint16_t dirTag, ExifData& exifData);
    bool enter(uint32_t position, unsigned depth);

    common::logging::Logger m_Log;
    bool m_Motorola;
    std::set<uint32_t> m_Visited;
    uint64_t m_ValueBytes;
};

}}}
