/*
 * Keeps the renderers in step with the device table: an update drops those whose device is gone,
 * adds new ones up to the limit and starts a description download for each that has a fetchable
 * URL. The download listener gathers the document on the HTTP client's thread and posts a task,
 * which stores the maximum volume on the task thread. The renderer's id text travels with the
 * download instead of a pointer, because the renderer may be deleted meanwhile. The list owns its
 * renderers through raw pointers and deletes them on removal or with itself.
 */
#include "app/media/network/RendererList.h"

#include <exception>

#include "app/media/network/DeviceTable.h"
#include "app/media/network/NetworkPlumbing.h"
#include "app/media/network/SyncTask.h"
#include "app/media/network/TaskRunner.h"
#include "common/errors/Assert.h"
#include "lib/media/upnp/soap/Function.h"
#include "lib/media/upnp/soap/Service.h"
#include "lib/media/upnp/soap/ServiceParser.h"
#include "lib/media/upnp/soap/Variable.h"

namespace qrn { namespace halden2 { namespace media { namespace network {

using qrn::common::ipc::RpcBuffer;
using qrn::media::upnp::ConstCharView;
using qrn::media::upnp::NetworkAddress;
using qrn::media::upnp::ssdp::DeviceIterator;
using qrn::media::upnp::ssdp::RemoteDevice;
namespace http = qrn::media::upnp::http;
namespace soap = qrn::media::upnp::soap;

namespace {

const int32_t RENDERER_ENTRY_TYPE = 2;

}

// Carries the id and the document to the task thread. A null buffer means that there is no usable
// document. The list is held by reference and must outlive the task.
class RendererList::ServiceDownloadTask : public SyncTask {
public:
    ServiceDownloadTask(RendererList& list, const std::string& id, std::unique_ptr<std::string> buffer)
        : m_List(list), m_Id(id), m_Buffer(std::move(buffer))
    {
    }
    void run(TaskContext& context) override { m_List.serviceDownloaded(context, m_Id, m_Buffer.get()); }

private:
    RendererList& m_List;
    std::string m_Id;
    std::unique_ptr<std::string> m_Buffer;
};

RendererList::ServiceDownloadListener::ServiceDownloadListener(RendererList& list, const std::string& id)
    : m_List(list), m_Id(id), m_Buffer(new std::string())
{
}

// What does not fit the limit is dropped; a full buffer counts as too large.
void RendererList::ServiceDownloadListener::handleData(http::FileJob*, uint64_t, ConstCharView data)
{
    if (data.getSize() == 0)
        return;
    QRN_ASSERT_FATAL(m_Buffer->size() <= MAX_SERVICE_DESCRIPTION_SIZE);
    // The subtraction is unsigned and would wrap if the buffer were ever above the limit; the cap
    // on each append prevents that. With 61000 bytes stored and 1000 arriving, room is 440, so the
    // buffer ends at exactly 61440 and handleEnd rejects it.
    const size_t room = MAX_SERVICE_DESCRIPTION_SIZE - m_Buffer->size();
    m_Buffer->append(data.getData(), std::min<size_t>(room, data.getSize()));
}

void RendererList::ServiceDownloadListener::handleEnd(http::FileJob*)
{
    // A full buffer may have been cut, so it is posted as null, like a failed download; 61439
    // bytes still pass.
    if (m_Buffer->size() >= MAX_SERVICE_DESCRIPTION_SIZE)
        m_Buffer.reset();
    m_List.postServiceDownload(m_Id, std::move(m_Buffer));
    delete this;
}

void RendererList::ServiceDownloadListener::handleFailure(http::FileJob*)
{
    m_List.postServiceDownload(m_Id, nullptr);
    delete this;
}

void RendererList::ServiceDownloadListener::handleAbort(http::FileJob*)
{
    // Nothing is posted: update() cancels a job only when it is about to delete the renderer, so
    // no one is left to take the result.
    delete this;
}

void RendererList::ServiceDownloadListener::handleRedirect(http::FileJob* job, const std::string&)
{
    // Redirects are not followed; this posts the failure and deletes the listener.
    handleFailure(job);
}

void RendererList::ServiceDownloadListener::handleErrorResponse(http::FileJob*, const http::Response&, int) {}

RendererList::RendererList(const std::string& name, RendererListListener& listener, TaskRunner& runner)
    : Loggable(name), m_Listener(listener), m_Runner(runner), m_AcceptAll(false), m_Client(nullptr)
{
}

RendererList::~RendererList()
{
    for (RendererInstance* renderer : m_Renderers)
        delete renderer;
}

RendererInstance* RendererList::get(TaskContext&, size_t index) const
{
    return index < m_Renderers.size() ? m_Renderers[index] : nullptr;
}

// Null when no renderer has the id, which is normal for a download that outlives its renderer.
RendererInstance* RendererList::findByVersionText(TaskContext&, const std::string& id) const
{
    for (RendererInstance* renderer : m_Renderers) {
        if (renderer->getVersionText() == id)
            return renderer;
    }
    return nullptr;
}

void RendererList::writeCount(TaskContext&, RpcBuffer& out) const
{
    out.storeInt(static_cast<int32_t>(m_Renderers.size()));
}

void RendererList::writeEntry(TaskContext&, size_t index, RpcBuffer& out) const
{
    // An index past the end writes nothing at all, not an empty entry.
    if (index >= m_Renderers.size())
        return;
    out.storeInt(RENDERER_ENTRY_TYPE);
    out.storeString(m_Renderers[index]->getVersionText());
    out.storeString(m_Renderers[index]->getName());
}

// Removal runs before adding, so a place freed by a vanished device can go to a new one in the
// same update.
void RendererList::update(TaskContext& context, NetworkPlumbing& plumbing,
                          qrn::media::playlist::SortPredicate& predicate)
{
    m_Client = plumbing.getHttpClient();
    bool changed = false;
    for (size_t n = 0; n < m_Renderers.size();) {
        RendererInstance* renderer = m_Renderers[n];
        if (isInDeviceTable(plumbing.getControlPoint(), *renderer)) {
            ++n;
            continue;
        }
        renderer->logDevice(*this, "removed");
        // Job id 0 means that no download is pending. The cancel needs the id kept in the
        // renderer, so it comes before the delete.
        if (renderer->getDownloadJobId() != 0)
            m_Client->cancelJob(renderer->getDownloadJobId());
        // The next renderer moves into place n, so n is not advanced here.
        m_Renderers.erase(m_Renderers.begin() + static_cast<std::ptrdiff_t>(n));
        delete renderer;
        changed = true;
    }
    DeviceIterator devices(plumbing.getControlPoint());
    while (RemoteDevice* device = devices.next()) {
        if (matching(m_Renderers, *device) != nullptr)
            continue;
        // Devices beyond the limit are not remembered; a later update finds them in the table
        // again if a place is free.
        if (m_Renderers.size() >= MAX_RENDERERS)
            break;
        RendererInstance* renderer = RendererInstance::create(plumbing, *device, m_AcceptAll);
        // An unsuitable device takes up no place.
        if (renderer == nullptr)
            continue;
        m_Renderers.push_back(renderer);
        renderer->logDevice(*this, "added");
        fetchVolumeRange(plumbing, *renderer);
        changed = true;
    }
    if (changed)
        resort(context, predicate);
}

void RendererList::resort(TaskContext& context, qrn::media::playlist::SortPredicate& predicate)
{
    // The listener is told after sorting, so it sees the new order; it is told even when sorting
    // moved nothing.
    sortByName(m_Renderers, predicate);
    m_Listener.rendererListChanged(context);
}

// Only plain http to a dotted address with a port is fetched.
void RendererList::fetchVolumeRange(NetworkPlumbing& plumbing, RendererInstance& renderer)
{
    const qrn::media::upnp::URL& url = renderer.getRenderingControlScpdUrl();
    NetworkAddress server;
    if (url.getScheme() != "http" || !server.parse(url.getAuthority())) {
        renderer.getKeptStatus().setMaxVolume(DEFAULT_MAX_VOLUME);
        return;
    }
    auto* listener = new ServiceDownloadListener(*this, renderer.getVersionText());
    // The listener deletes itself, so only the job id is kept, for update() to cancel by. The
    // result returns as a task on this same thread, so serviceDownloaded() clears the id only
    // after it is set here, however fast the download is.
    renderer.setDownloadJobId(plumbing.getHttpClient()->postNewJob(new http::FileJob(server, url.getPath(), listener)));
}

void RendererList::postServiceDownload(const std::string& id, std::unique_ptr<std::string> buffer)
{
    // The renderers are not touched here, since this may run on the HTTP client's thread.
    m_Runner.postNewTask(new ServiceDownloadTask(*this, id, std::move(buffer)));
}

void RendererList::serviceDownloaded(TaskContext& context, const std::string& id, const std::string* buffer)
{
    RendererInstance* renderer = findByVersionText(context, id);
    if (renderer == nullptr)
        return;
    // Stays in force when the document is missing, cannot be parsed or has no valid range.
    uint16_t maximum = DEFAULT_MAX_VOLUME;
    if (buffer == nullptr)
        logLevel(4, "%s: unable to download device description", id.c_str());
    else
        maximum = maxVolumeOf(id, *buffer);
    // The job is over, so a later removal must not try to cancel it.
    renderer->setDownloadJobId(0);
    renderer->getKeptStatus().setMaxVolume(maximum);
}

// The parser reads any document into a service, empty when malformed, so
// an unreadable description shows as a missing range.
uint16_t RendererList::maxVolumeOf(const std::string& id, const std::string& document)
{
    soap::NullFunctionFactory factory;
    soap::ServiceParser parser("", "", &factory);
    try {
        std::unique_ptr<soap::Service> service(parser.parse(
            qrn::common::types::BufferDescriptor<const char>(document.data(), static_cast<uint32_t>(document.size()))));
        const soap::Variable* volume = service->findVariable("Volume");
        int32_t maximum = 0;
        // The upper bound keeps the cast from wrapping: 70000 would become 4464, but is refused
        // and gives the default of 100.
        if (volume != nullptr && volume->getMaximum(maximum) && maximum >= 1 && maximum <= 65535) {
            logLevel(2, "%s: max volume is %d", id.c_str(), maximum);
            return static_cast<uint16_t>(maximum);
        }
        logLevel(4, "%s: missing/invalid volume range", id.c_str());
    } catch (const std::exception&) {
        logLevel(4, "%s: unable to parse service description", id.c_str());
    }
    return DEFAULT_MAX_VOLUME;
}

}}}}
