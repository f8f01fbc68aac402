// One object of a media server's ContentDirectory as a DIDL-Lite document
// describes it (an item or a container): its id, its upnp:class, the
// playable resources and the tag record read from its metadata; and the
// owning list of objects that one Browse of a folder returns. The DIDL-Lite
// reader fills them; the network browser and its users hand them on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/media/demux/TrackMetadata.h"

namespace qrn { namespace halden2 { namespace media { namespace network {

struct DidlResource {
    std::string protocol;
    std::string mimeType;
    std::string url;
};

class DidlObject {
public:
    std::string id;
    std::string upnpClass;
    int32_t value = 0;
    std::vector<DidlResource> resources;
    qrn::media::demux::TrackMetadata metadata;
};

// Owns its objects, in the server's order.
class DidlObjectList {
public:
    void append(DidlObject* object) { m_Objects.emplace_back(object); }
    size_t size() const { return m_Objects.size(); }
    bool empty() const { return m_Objects.empty(); }
    DidlObject& operator[](size_t index) const { return *m_Objects[index]; }
    void clear() { m_Objects.clear(); }
    // Removes the object from the list and hands it to the caller.
    std::unique_ptr<DidlObject> take(size_t index);
    // Keeps the first `count` objects.
    void truncate(size_t count);
    // Moves the objects from `first` on (at most `count`) to the end of `to`.
    void moveTo(DidlObjectList& to, size_t first, size_t count);

private:
    std::vector<std::unique_ptr<DidlObject>> m_Objects;
};

}}}}
