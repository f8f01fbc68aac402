// The renderers the network source can control: up to two RendererInstances
// (tablets', or any renderer's with "-allapps"), sorted by name, each with
// the maximum volume read from its RenderingControl service description.
// The network task updates it on its own thread after every change of the
// device table; the description download (HTTP client thread) hands its
// document back as a ServiceDownloadTask.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/media/network/RendererInstance.h"
#include "app/media/network/RendererListListener.h"
#include "app/media/network/TaskContext.h"
#include "common/ipc/RpcBuffer.h"
#include "lib/media/common/Loggable.h"
#include "lib/media/upnp/http/FileJob.h"
#include "lib/media/upnp/http/JobHandler.h"

namespace qrn { namespace media { namespace playlist {
class SortPredicate;
}}}

namespace qrn { namespace halden2 { namespace media { namespace network {

class NetworkPlumbing;
class TaskRunner;

class RendererList : private qrn::media::common::Loggable {
public:
    static constexpr size_t MAX_RENDERERS = 2;
    static constexpr size_t MAX_SERVICE_DESCRIPTION_SIZE = 61440;
    static constexpr uint16_t DEFAULT_MAX_VOLUME = 100;

    // Collects one service description on the HTTP client's thread and
    // posts it (or its failure) to the list; deletes itself at the end.
    class ServiceDownloadListener : public qrn::media::upnp::http::FileJob::Listener {
    public:
        ServiceDownloadListener(RendererList& list, const std::string& id);
        void handleData(qrn::media::upnp::http::FileJob* job, uint64_t offset,
                        qrn::media::upnp::ConstCharView data) override;
        void handleEnd(qrn::media::upnp::http::FileJob* job) override;
        void handleFailure(qrn::media::upnp::http::FileJob* job) override;
        void handleAbort(qrn::media::upnp::http::FileJob* job) override;
        void handleRedirect(qrn::media::upnp::http::FileJob* job, const std::string& location) override;
        void handleErrorResponse(qrn::media::upnp::http::FileJob* job, const qrn::media::upnp::http::Response& r,
                                 int kind) override;

    private:
        RendererList& m_List;
        std::string m_Id;
        std::unique_ptr<std::string> m_Buffer;
    };

    RendererList(const std::string& name, RendererListListener& listener, TaskRunner& runner);
    ~RendererList() override;
    RendererList(const RendererList&) = delete;
    RendererList& operator=(const RendererList&) = delete;

    void setAcceptAllDevices(bool accept) { m_AcceptAll = accept; }

    size_t size() const { return m_Renderers.size(); }
    RendererInstance* get(TaskContext& context, size_t index) const;
    RendererInstance* findByVersionText(TaskContext& context, const std::string& id) const;
    // Commands 2100 and 2101.
    void writeCount(TaskContext& context, qrn::common::ipc::RpcBuffer& out) const;
    void writeEntry(TaskContext& context, size_t index, qrn::common::ipc::RpcBuffer& out) const;

    void update(TaskContext& context, NetworkPlumbing& plumbing, qrn::media::playlist::SortPredicate& predicate);
    void resort(TaskContext& context, qrn::media::playlist::SortPredicate& predicate);
    // Any thread; `buffer` null when the download failed.
    void postServiceDownload(const std::string& id, std::unique_ptr<std::string> buffer);
    // Task thread: reads the volume range out of the downloaded description.
    void serviceDownloaded(TaskContext& context, const std::string& id, const std::string* buffer);

private:
    class ServiceDownloadTask;

    void fetchVolumeRange(NetworkPlumbing& plumbing, RendererInstance& renderer);
    uint16_t maxVolumeOf(const std::string& id, const std::string& document);

    std::vector<RendererInstance*> m_Renderers;
    RendererListListener& m_Listener;
    TaskRunner& m_Runner;
    bool m_AcceptAll;
    // The client the volume-range downloads run on (to cancel them).
    qrn::media::upnp::http::JobHandler* m_Client;
};

}}}}
