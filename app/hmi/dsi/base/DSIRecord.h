// Base of the records that HMI interface events carry (device and media
// lists, list entries, ...). A record lists its fields once, in declared and
// wire order, in `template <class F> void fields(F&& f)` calling f on each;
// serialize and deserialize follow from it by the event field rules, so a
// record is written and read field by field with no framing of its own.
#pragma once

#include <type_traits>

#include "communication/event/EventFieldCodec.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace base {

template <class Record>
struct DSIRecord {
    void serialize(common::ipc::RpcBuffer& buffer) const
    {
        const_cast<Record&>(static_cast<const Record&>(*this)).fields([&buffer](const auto& field) {
            communication::event::FieldCodec<std::decay_t<decltype(field)>>::write(buffer, field);
        });
    }

    void deserialize(common::ipc::RpcBuffer& buffer)
    {
        static_cast<Record&>(*this).fields([&buffer](auto& field) {
            communication::event::FieldCodec<std::decay_t<decltype(field)>>::read(buffer, field);
        });
    }
};

}}}}}
