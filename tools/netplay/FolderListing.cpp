#include "tools/netplay/FolderListing.h"

#include <exception>

#include "app/media/network/DidlObject.h"
#include "app/media/network/EntryIds.h"
#include "app/media/network/NetworkBrowser.h"
#include "app/media/network/NetworkTask.h"
#include "lib/media/upnp/TextUtils.h"
#include "lib/media/upnp/mediaserver/ContentDirectory4.h"
#include "lib/media/upnp/soap/Fault.h"
#include "tools/upnpctl/FieldEscape.h"

namespace qrn { namespace halden2 { namespace media { namespace network {

using qrn::common::ipc::RpcBuffer;
using qrn::media::upnp::mediaserver::ContentDirectory4;
using qrn::tools::upnpctl::escapeField;

namespace {

const char* const CONTAINER_CLASS = "object.container";

}

FolderListing::FolderListing(NetworkTask& task, const std::string& path, Outcome& outcome)
    : m_Task(task), m_Components(splitPath(path)), m_Outcome(outcome)
{
}

std::vector<std::string> FolderListing::splitPath(const std::string& path)
{
    std::vector<std::string> components;
    size_t at = path.empty() || path[0] != '/' ? 0 : 1;
    while (at < path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string::npos)
            end = path.size();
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
    record.getInt();
    return "entry\t" + std::to_string(position) + "\t" + std::to_string(type) + "\t" + std::to_string(id) + "\t" +
           escapeField(name) + "\t" + escapeField(second);
}

// The top level is written here; a server's folder needs the worker.
void FolderListing::start(TaskContext& context)
{
    ServerList& servers = m_Task.getServerList(context);
    if (m_Components.empty()) {
        for (size_t n = 0; n < servers.size(); ++n) {
            RpcBuffer record;
            servers.writeEntry(context, n, record);
            m_Outcome.lines.push_back(lineOf(static_cast<uint32_t>(n), record));
        }
        m_Outcome.ok = true;
        return;
    }
    if (m_Components.size() - 1 > MAX_ENTRY_DEPTH) {
        m_Outcome.error = "deeper than entry ids reach";
        return;
    }
    for (size_t n = 0; n < servers.size(); ++n) {
        ServerInstance* server = servers.get(context, n);
        if (server->getName() == m_Components[0]) {
            m_ContentDirectory = server->getContentDirectory();
            m_ServerFound = true;
            return;
        }
    }
    m_Outcome.error = "no media server named '" + m_Components[0] + "'";
}

void FolderListing::work(TaskContext& context)
{
    if (!m_ServerFound)
        return;
    try {
        listFolder(context);
    } catch (const qrn::media::upnp::soap::Fault& fault) {
        m_Outcome.lines.clear();
        m_Outcome.error = "fault " + std::to_string(fault.getErrorCode()) + ": " + fault.what();
    } catch (const std::exception& e) {
        m_Outcome.lines.clear();
        m_Outcome.error = e.what();
    }
}

void FolderListing::listFolder(TaskContext& context)
{
    auto* cd = static_cast<ContentDirectory4*>(m_ContentDirectory);
    NetworkBrowser browser(false);
    browser.getBudget().restart();
    std::string container = "0";
    for (size_t level = 1; level < m_Components.size(); ++level) {
        browser.setContainer(context, cd, container);
        std::string found;
        uint32_t total = 0;
        uint64_t start = 0;
        do {
            DidlObjectList window;
            browser.browse(context, static_cast<uint32_t>(start), NetworkBrowser::WINDOW, window, total);
            for (size_t n = 0; n < window.size() && found.empty(); ++n) {
                if (qrn::media::upnp::hasDottedPrefix(window[n].upnpClass, CONTAINER_CLASS) &&
                    window[n].metadata.getTitle() == m_Components[level])
                    found = window[n].id;
            }
            if (window.empty())
                break;
            start += NetworkBrowser::WINDOW;
        } while (found.empty() && start < total);
        if (found.empty()) {
            m_Outcome.error = "no folder '" + m_Components[level] + "'";
            return;
        }
        container = found;
    }
    const uint32_t depth = static_cast<uint32_t>(m_Components.size() - 1);
    browser.setContainer(context, cd, container);
    uint32_t total = 0;
    uint64_t start = 0;
    do {
        DidlObjectList window;
        browser.browse(context, static_cast<uint32_t>(start), NetworkBrowser::WINDOW, window, total);
        for (size_t n = 0; n < window.size(); ++n) {
            RpcBuffer record;
            const uint32_t position = static_cast<uint32_t>(start + n);
            writeObjectEntry(record, depth, position, window[n]);
            m_Outcome.lines.push_back(lineOf(position, record));
        }
        if (window.empty())
            break;
        start += NetworkBrowser::WINDOW;
    } while (start < total);
    m_Outcome.ok = true;
}

void FolderListing::finish(TaskContext&)
{
    m_Outcome.done = true;
}

}}}}
