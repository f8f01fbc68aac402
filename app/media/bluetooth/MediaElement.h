// One item of a folder browsed on the phone, or one level of a path: the
// record of the Bluetooth service's browse and path events, used by the
// Bluetooth task and its browser instances. A value type; on the wire uid
// (64-bit), name, type and index (32-bit each), so at least 17 bytes.
#pragma once

#include <cstdint>
#include <string>

#include "app/media/bluetooth/SerializableApiType.h"
#include "communication/event/EventFieldCodec.h"

namespace qrn { namespace bluetooth { namespace api { namespace types {

class MediaElement : public commclient::SerializableApiType {
public:
    // The fewest bytes one element takes on the wire (an empty name).
    static constexpr uint32_t MIN_WIRE_SIZE = 8 + 1 + 4 + 4;

    MediaElement() = default;
    MediaElement(uint64_t uid, const std::string& name, uint32_t type, uint32_t index)
        : uid(uid), name(name), type(type), index(index)
    {
    }

    void serialize(common::ipc::RpcBuffer& buffer) const override;
    void deserialize(common::ipc::RpcBuffer& buffer) override;

    bool operator==(const MediaElement& other) const
    {
        return uid == other.uid && name == other.name && type == other.type && index == other.index;
    }

    // 0 none, 1 the root folder.
    uint64_t uid = 0;
    std::string name;
    uint32_t type = 0;
    // Position in the list the element was browsed from, from 0.
    uint32_t index = 0;
};

}}}}

namespace qrn { namespace communication { namespace event {

// Vectors of elements are bounded by the element's true minimum size, so a
// count that the bytes left cannot hold is refused before any room is made.
template <>
struct FieldCodec<bluetooth::api::types::MediaElement> {
    static constexpr uint32_t c_MinWireSize = bluetooth::api::types::MediaElement::MIN_WIRE_SIZE;
    static void write(common::ipc::RpcBuffer& b, const bluetooth::api::types::MediaElement& v) { v.serialize(b); }
    static void read(common::ipc::RpcBuffer& b, bluetooth::api::types::MediaElement& v) { v.deserialize(b); }
};

}}}
