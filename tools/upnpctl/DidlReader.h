// A small reader of DIDL-Lite documents (ContentDirectory Browse results) for
// upnpctl: the id, class, title and first resource URL of every container
// and item at the top level of the document.
#pragma once

#include <string>
#include <vector>

namespace qrn { namespace tools { namespace upnpctl {

struct DidlObject {
    std::string id;
    std::string upnpClass;
    std::string title;
    std::string resource;
};

std::vector<DidlObject> readDidl(const std::string& document);

}}}
