/*
 * Cuts a path argument into its components and turns an entry record into one tab-separated text
 * line, keeping no state between calls.
 */
#include "tools/netplay/FolderListing.h"

#include "tools/upnpctl/FieldEscape.h"

namespace qrn { namespace halden2 { namespace media { namespace network {

using qrn::common::ipc::RpcBuffer;
using qrn::tools::upnpctl::escapeField;

std::vector<std::string> FolderListing::splitPath(const std::string& path)
{
    std::vector<std::string> components;
    size_t at = path.empty() || path[0] != '/' ? 0 : 1;
    while (at < path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string::npos)
            end = path.size();
        // Empty components are dropped: "/a//b/" gives "a" and "b", and "/" or "" gives an empty
        // list.
        if (end > at)
            components.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    return components;
}

std::string FolderListing::lineOf(uint32_t position, RpcBuffer& record)
{
    const int32_t type = record.getInt();
    const uint64_t id = static_cast<uint64_t>(record.getInt64());
    const std::string name = record.getString();
    const std::string second = record.getString();
    // This integer is read after the second string but not printed.
    record.getInt();
    return "entry\t" + std::to_string(position) + "\t" + std::to_string(type) + "\t" + std::to_string(id) + "\t" +
           escapeField(name) + "\t" + escapeField(second);
}

}}}}
