// A ContentDirectory whose Browse answers come from a function of the
// request, and that counts the requests: the network browser's tests use it
// for well-behaved folders and for hostile servers. The other actions
// throw fault 602.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <string>

#include "lib/media/upnp/mediaserver/ContentDirectory4.h"
#include "lib/media/upnp/soap/Fault.h"

namespace qrn { namespace halden2 { namespace media { namespace network { namespace test {

// Stands in for a media server: each Browse is counted, handed to the callable given at
// construction, and its body is wrapped in a DIDL-Lite root. The callable sees the object id,
// whether metadata is wanted, and the window, and it fills in the body and the total. It may
// ignore the window, which lets a test play a server that misbehaves. The static object helper
// builds the elements such a body is made of.
class FakeContentDirectory : public qrn::media::upnp::mediaserver::ContentDirectory4 {
public:
    // (object id, metadata?, start, count, out DIDL body, out total)
    using Answer = std::function<void(const std::string&, bool, uint32_t, uint32_t, std::string&, uint32_t&)>;

    // Built straight from the callable: a std::function temporary made from a
    // lambda at the call site draws a false maybe-uninitialized warning at -O1.
    template <typename F>
    explicit FakeContentDirectory(F&& answer) : m_Answer(std::forward<F>(answer)) {}

    // Tests compare this with the number of requests a walk may cost. Only Browse raises it.
    uint32_t requests = 0;

    void Browse(const std::string& ObjectID, const std::string& BrowseFlag, const std::string&, uint32_t StartingIndex,
                uint32_t RequestedCount, const std::string&, std::string& Result, uint32_t& NumberReturned,
                uint32_t& TotalMatches, uint32_t& UpdateID) override
    {
        // Counted before the answer runs, so a request whose answer throws counts too.
        ++requests;
        std::string body;
        // An answer that leaves the total alone, as one for metadata may, reports 0.
        TotalMatches = 0;
        // Any flag other than BrowseMetadata is treated as a request for children.
        m_Answer(ObjectID, BrowseFlag == "BrowseMetadata", StartingIndex, RequestedCount, body, TotalMatches);
        Result = "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
                 "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
                 "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\">" +
                 body + "</DIDL-Lite>";
        // Stays 0 even when the body holds objects, so a caller has to count what it parses from
        // Result.
        NumberReturned = 0;
        UpdateID = 0;
    }

    // Builds one element as text. Nothing is escaped, so ids and titles must be free of markup
    // characters and quotes.
    static std::string object(const std::string& id, const std::string& parent, const std::string& upnpClass,
                              const std::string& title)
    {
        // The prefix object.container is 16 characters long. A shorter class simply compares
        // unequal and becomes an item.
        const bool container = upnpClass.compare(0, 16, "object.container") == 0;
        const char* kind = container ? "container" : "item";
        return std::string("<") + kind + " id=\"" + id + "\" parentID=\"" + parent + "\"><dc:title>" + title +
               "</dc:title><upnp:class>" + upnpClass + "</upnp:class></" + kind + ">";
    }

// The commas of a parameter list sit inside its parentheses, so a whole signature passes as one
// macro argument. A return type with a comma of its own would be split. The throw also spares the
// non-void actions a return value.
#define QRN_FAKE_CD_UNUSED(signature) \
    signature override { throw qrn::media::upnp::soap::Fault(qrn::media::upnp::soap::Fault::OPTIONAL_ACTION_NOT_IMPLEMENTED); }
    QRN_FAKE_CD_UNUSED(std::string GetSearchCapabilities())
    QRN_FAKE_CD_UNUSED(std::string GetSortCapabilities())
    QRN_FAKE_CD_UNUSED(std::string GetSortExtensionCapabilities())
    QRN_FAKE_CD_UNUSED(std::string GetFeatureList())
    QRN_FAKE_CD_UNUSED(uint32_t GetSystemUpdateID())
    QRN_FAKE_CD_UNUSED(std::string GetServiceResetToken())
    QRN_FAKE_CD_UNUSED(void Search(const std::string&, const std::string&, const std::string&, uint32_t, uint32_t,
                                   const std::string&, std::string&, uint32_t&, uint32_t&, uint32_t&))
    QRN_FAKE_CD_UNUSED(void CreateObject(const std::string&, const std::string&, std::string&, std::string&))
    QRN_FAKE_CD_UNUSED(void DestroyObject(const std::string&))
    QRN_FAKE_CD_UNUSED(void UpdateObject(const std::string&, const std::string&, const std::string&))
    QRN_FAKE_CD_UNUSED(std::string MoveObject(const std::string&, const std::string&))
    QRN_FAKE_CD_UNUSED(uint32_t ImportResource(const std::string&, const std::string&))
    QRN_FAKE_CD_UNUSED(uint32_t ExportResource(const std::string&, const std::string&))
    QRN_FAKE_CD_UNUSED(void DeleteResource(const std::string&))
    QRN_FAKE_CD_UNUSED(void StopTransferResource(uint32_t))
    QRN_FAKE_CD_UNUSED(void GetTransferProgress(uint32_t, std::string&, std::string&, std::string&))
    QRN_FAKE_CD_UNUSED(std::string CreateReference(const std::string&, const std::string&))
    QRN_FAKE_CD_UNUSED(void FreeFormQuery(const std::string&, uint32_t, const std::string&, std::string&, uint32_t&))
    QRN_FAKE_CD_UNUSED(std::string GetFreeFormQueryCapabilities())
    QRN_FAKE_CD_UNUSED(std::string GetPermissionsInfo())
    QRN_FAKE_CD_UNUSED(void RequestDeviceMode(const std::string&, const std::string&, std::string&, std::string&))
    QRN_FAKE_CD_UNUSED(std::string GetDeviceMode())
    QRN_FAKE_CD_UNUSED(std::string GetDeviceModeStatus())
    QRN_FAKE_CD_UNUSED(void CancelDeviceMode(const std::string&))
    QRN_FAKE_CD_UNUSED(std::string ExtendDeviceMode(const std::string&, const std::string&))
#undef QRN_FAKE_CD_UNUSED

private:
    // Runs on every Browse. Whatever the callable captures by reference must outlive this object.
    Answer m_Answer;
};

}}}}}
