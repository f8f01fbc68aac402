/*
 * Moves the logger descriptions of a configuration between three places: the object, an RpcBuffer
 * and an INI file. The stream operators write and read a count followed by that many name and
 * description pairs, and saveAsIni writes the same pairs as entries of one section.
 */
#include "platform/logging/common/RpcLogConfiguration.h"

#include "common/errors/SystemException.h"
#include "common/ini/Document.h"
#include "common/ini/FileWriter.h"
#include "common/ini/Syntax.h"

namespace qrn { namespace halden2 { namespace logging { namespace common {

using qrn::common::ipc::RpcBuffer;

namespace {
const char* const c_Section = "logging";
}

void RpcLogConfiguration::saveAsIni(const std::string& path) const
{
    qrn::common::ini::Document document(path, true);
    // Drops whatever the existing file held, so old sections and loggers do not survive the save.
    document.clear();
    document.addSection(c_Section, "");
    for (const auto& entry : getLoggerDescriptions()) {
        document.addValue(c_Section, entry.first, entry.second, "", "");
    }
    qrn::common::ini::FileWriter writer(path, qrn::common::ini::Syntax("\r\n", " \t", '[', ']', '#', '=', '"'));
    if (!document.write(writer)) {
        throw qrn::common::errors::SystemException("cannot write " + path);
    }
}

RpcBuffer& operator<<(RpcBuffer& buffer, const RpcLogConfiguration& config)
{
    const auto& descriptions = config.getLoggerDescriptions();
    buffer.storeInt(static_cast<int32_t>(descriptions.size()));
    for (const auto& entry : descriptions) {
        buffer.storeString(entry.first);
        buffer.storeString(entry.second);
    }
    return buffer;
}

RpcBuffer& operator>>(RpcBuffer& buffer, RpcLogConfiguration& config)
{
    config.clearLoggerDescriptions();
    // Read as unsigned, so a negative count becomes huge and fails the size check. That check
    // multiplies in 64 bits: in 32 bits 0x80000000 * 2 would wrap to 0 and pass. A count of 3 with
    // 5 bytes left is refused, as 6 > 5.
    uint32_t count = static_cast<uint32_t>(buffer.getInt());
    // Each description takes at least two bytes (two empty texts).
    if (buffer.hasError() || static_cast<uint64_t>(count) * 2 > buffer.getRemaining()) {
        buffer.setError();
        return buffer;
    }
    for (uint32_t i = 0; i < count && !buffer.hasError(); ++i) {
        std::string name = buffer.getString();
        std::string description = buffer.getString();
        // A pair is kept only when both texts were read. Pairs stored before an error stay in the
        // configuration, so callers need to check the buffer's error.
        if (!buffer.hasError()) {
            config.setLoggerDescription(name, description);
        }
    }
    return buffer;
}

}}}}
