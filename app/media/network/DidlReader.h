// The network source's client side of a ContentDirectory: the two Browse
// requests it sends (an object's own metadata, a window of a folder's
// children) and the reading of the DIDL-Lite answers into DidlObjects, the
// table from upnp:class to the HMI's entry types, and the child search by
// object id. Free functions without state; the Browse calls block the
// calling thread (the network worker) until the answer or a failure comes
// and throw the invoker's soap::Fault when it fails.
#pragma once

#include <cstdint>
#include <string>

#include "app/media/network/DidlObject.h"

namespace qrn { namespace media { namespace upnp { namespace mediaserver {
class ContentDirectory4;
}}}}

namespace qrn { namespace halden2 { namespace media { namespace network {

class BrowseBudget;

// Each Browse charges `budget` first, when one is given.
void browseMetadata(qrn::media::upnp::mediaserver::ContentDirectory4& cd, const std::string& objectId,
                    DidlObject& object, std::string* parentId, BrowseBudget* budget = nullptr);
void browseChildren(qrn::media::upnp::mediaserver::ContentDirectory4& cd, const std::string& containerId,
                    uint32_t start, uint32_t count, DidlObjectList& list, uint32_t& total,
                    BrowseBudget* budget = nullptr);
// The position of the child with that id; 0 when not found or when the
// server fails (`found`, when given, tells which). Looks in the window of 20
// around the hint first, then scans from 0 while a window delivers objects
// and lies below the total.
uint32_t findChildIndex(qrn::media::upnp::mediaserver::ContentDirectory4& cd, const std::string& containerId,
                        const std::string& objectId, uint32_t hint, BrowseBudget* budget = nullptr,
                        bool* found = nullptr);

void parseDidlObject(const std::string& result, DidlObject& object, std::string* parentId);
void parseDidlChildren(const std::string& result, DidlObjectList& list);

int32_t classToEntryType(const std::string& upnpClass);

}}}}
