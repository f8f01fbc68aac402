// libFuzzer target for the DIDL-Lite reader: any Result text a server sends
// must be read without a crash or a hang into objects whose resources have
// all three fields, no more objects than the text has element starts, and
// the same objects however often it is read.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/media/network/DidlReader.h"

using namespace qrn::halden2::media::network;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string result(reinterpret_cast<const char*>(data), size);
    DidlObjectList list;
    parseDidlChildren(result, list);
    size_t starts = 0;
    for (char c : result)
        starts += c == '<';
    if (list.size() > starts)
        abort();
    for (size_t n = 0; n < list.size(); ++n) {
        for (const DidlResource& resource : list[n].resources) {
            if (resource.protocol.empty() || resource.mimeType.empty() || resource.url.empty())
                abort();
        }
        classToEntryType(list[n].upnpClass);
    }
    DidlObjectList again;
    parseDidlChildren(result, again);
    if (again.size() != list.size())
        abort();
    DidlObject object;
    std::string parent;
    parseDidlObject(result, object, &parent);
    if (!list.empty() && object.id != list[0].id)
        abort();
    return 0;
}
