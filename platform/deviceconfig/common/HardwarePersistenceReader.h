// Reads the unit's HWINFO record (namespace 0x80000001, key 4: one 32-bit
// value, little-endian) from the persistence master for DeviceInfo. Each
// read configures the record and loads it. A master that is not there yet is
// looked up again at the next read, so a late start of the master delays
// the value instead of stopping the process.
#pragma once

#include <cstdint>
#include <memory>

#include "common/logging/Logger.h"
#include "platform/deviceconfig/core/IPersistenceReader.h"

namespace qrn { namespace halden2 { namespace persistence { namespace client { class PersClient; } } } }

namespace qrn { namespace halden2 { namespace deviceconfig { namespace common {

class HardwarePersistenceReader : public core::IPersistenceReader {
public:
    static constexpr uint32_t NAMESPACE = 0x80000001;
    static constexpr uint32_t KEY = 4;

    HardwarePersistenceReader();
    virtual ~HardwarePersistenceReader();

    // READ_OK with the value; READ_FAILED for the master's statuses 5, 12,
    // 13 and 16 and for a record shorter than 4 bytes; READ_RETRY otherwise.
    int32_t read(uint32_t& value, uint32_t timeoutMs) override;

private:
    bool connect();

    std::unique_ptr<persistence::client::PersClient> m_Client;
    qrn::common::logging::Logger m_Logger;
};

}}}}
