/*
 * Writes and reads an element's four fields through the field codecs. Both directions go through
 * uid, name, type and index in that order, and nothing on the wire names a field, so they must
 * change together.
 */
#include "app/media/bluetooth/MediaElement.h"

namespace qrn { namespace bluetooth { namespace api { namespace types {

using communication::event::FieldCodec;

void MediaElement::serialize(common::ipc::RpcBuffer& buffer) const
{
    FieldCodec<uint64_t>::write(buffer, uid);
    FieldCodec<std::string>::write(buffer, name);
    FieldCodec<uint32_t>::write(buffer, type);
    FieldCodec<uint32_t>::write(buffer, index);
}

void MediaElement::deserialize(common::ipc::RpcBuffer& buffer)
{
    FieldCodec<uint64_t>::read(buffer, uid);
    FieldCodec<std::string>::read(buffer, name);
    FieldCodec<uint32_t>::read(buffer, type);
    FieldCodec<uint32_t>::read(buffer, index);
}

}}}}
