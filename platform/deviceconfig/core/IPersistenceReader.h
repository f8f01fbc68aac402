// Source of the unit's HWINFO value for DeviceInfo.
#pragma once

#include <cstdint>

namespace qrn { namespace halden2 { namespace deviceconfig { namespace core {

class IPersistenceReader {
public:
    static constexpr int32_t READ_OK = 0;
    static constexpr int32_t READ_RETRY = 1;
    static constexpr int32_t READ_FAILED = 2;

    // Reads the value within `timeoutMs`: READ_OK with the value; READ_RETRY
    // (not readable now) or READ_FAILED (do not try again) with 0.
    virtual int32_t read(uint32_t& value, uint32_t timeoutMs) = 0;

protected:
    ~IPersistenceReader() = default;
};

}}}}
