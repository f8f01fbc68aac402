/*
 * Applies logging configurations that arrive as events, either as a file path or as a complete
 * configuration. The constructor registers this object as serializer and observer and then asks
 * for the current configuration. Each arriving buffer is turned into an event by deserialize(),
 * and receiveEvent() passes it on to applyFile() or straight to the LoggingManager.
 */
#include "platform/logging/common/LogConfigHelper.h"

#include <unistd.h>

#include "common/ini/LoggingSection.h"
#include "common/logging/LoggingManager.h"
#include "common/utils/Paths.h"
#include "communication/ICommunicationClient.h"
#include "communication/QrnEventSerializer.h"
#include "platform/logging/common/LogSrvEvents.h"
#include "platform/logging/common/LogSrvLogBackEndFactory.h"

namespace qrn { namespace halden2 { namespace logging { namespace common {

using communication::event::QrnEvent;
using communication::event::QrnEventPtr;
using communication::event::readEvent;

namespace {
const std::vector<uint32_t> c_EventIds = {LogSrvIds::CONFIG_FILE, LogSrvIds::CONFIG};
}

LogConfigHelper::LogConfigHelper(communication::ICommunicationClient* client,
                                 communication::QrnEventSerializer* registry)
    : m_Client(client ? client : communication::ICommunicationClient::getInstance()),
      m_Registry(registry ? registry : communication::QrnEventSerializer::getInstance()),
      m_Logger("logconfig")
{
    m_Registry->registerSerializer(this, c_EventIds);
    m_Client->getQueue(QUEUE, QUEUE_CLASS)->registerObserver(this, c_EventIds);
    registerLogSrvBackEnd();
    // Sent last, since the answer can be read and delivered only once the serializer and the
    // observer are registered.
    QrnEventPtr request(new QrnEvent(LogSrvIds::CONFIG_REQUEST));
    m_Client->send(request);
}

LogConfigHelper::~LogConfigHelper()
{
    // The observer goes first, in the reverse order of registration.
    m_Client->getQueue(QUEUE, QUEUE_CLASS)->unregisterObserver(this);
    m_Registry->unregisterSerializer(this);
}

QrnEventPtr LogConfigHelper::deserialize(qrn::common::ipc::RpcBuffer& buffer)
{
    // The id is only peeked at, so it is still in the buffer for readEvent(). Other ids give a
    // null event, which receiveEvent() ignores.
    switch (static_cast<uint32_t>(buffer.peekInt())) {
    case LogSrvIds::CONFIG_FILE:
        return readEvent<LogSrvConfigFileEvent>(buffer);
    case LogSrvIds::CONFIG:
        return readEvent<LogSrvConfigEvent>(buffer);
    default:
        return QrnEventPtr();
    }
}

void LogConfigHelper::receiveEvent(QrnEventPtr& event)
{
    if (!event) {
        return;
    }
    if (event->getEventId() == LogSrvIds::CONFIG_FILE) {
        // The id alone does not prove the object's class, so the cast result is checked before
        // use.
        auto* file = dynamic_cast<LogSrvConfigFileEvent*>(event.get());
        if (file == nullptr) {
            m_Logger.at(5) << "Invalid event object @ LogSrv::tLogSrvConfigChangedEvent";
            return;
        }
        m_Logger.at(2) << "new logging configuration file: " << file->getData2();
        applyFile(file->getData2());
    } else if (event->getEventId() == LogSrvIds::CONFIG) {
        auto* config = dynamic_cast<LogSrvConfigEvent*>(event.get());
        if (config == nullptr) {
            m_Logger.at(5) << "Invalid event object @ LogSrv::tLogSrvConfigEvent";
            return;
        }
        qrn::common::types::SmartPtr<qrn::common::logging::LogManagerConfiguration> copy(
            new RpcLogConfiguration(config->getData1()));
        qrn::common::logging::LoggingManager::getInstance().init(copy);
    }
}

void LogConfigHelper::applyFile(const std::string& path)
{
    if (path.empty()) {
        return;
    }
    // The leading slash is also needed below, where the path is appended to "/cpu".
    if (!isAcceptablePath(path)) {
        m_Logger.at(5) << "refusing logging configuration file " << path << ": not an absolute path without ..";
        return;
    }
    // A path that does not exist as given is tried under /cpu: "/etc/log.ini" becomes
    // "/cpu/etc/log.ini" before Paths::resolve().
    if (::access(path.c_str(), F_OK) == 0) {
        qrn::common::ini::LoggingSection::init(path, SECTION);
    } else {
        qrn::common::ini::LoggingSection::init(qrn::common::utils::Paths::resolve("/cpu" + path), SECTION);
    }
}

bool LogConfigHelper::isAcceptablePath(const std::string& path)
{
    return qrn::common::utils::Paths::isAbsoluteWithoutParent(path);
}

}}}}
