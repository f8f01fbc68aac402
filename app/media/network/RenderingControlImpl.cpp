/*
 * Answers the preset actions for instance 0 and keeps the preset name list in the owned service
 * object. Errors leave as a Fault.
 */
#include "app/media/network/RenderingControlImpl.h"

#include "lib/media/upnp/soap/Fault.h"
#include "lib/media/upnp/soap/FaultCodes.h"

namespace qrn { namespace halden2 { namespace media { namespace network {

namespace rc_errors = qrn::media::upnp::mediaserver::rc_errors;
using qrn::media::upnp::soap::Fault;

const char* const RenderingControlImpl::FACTORY_DEFAULT = "FactoryDefault";

RenderingControlImpl::RenderingControlImpl() : m_Service(*this)
{
    // The list is filled at construction, so listPresets has a name to return before any
    // selectPreset call.
    applyFactoryDefault();
}

std::string RenderingControlImpl::listPresets(uint32_t instanceId)
{
    checkInstance(instanceId);
    return m_Service.getPresetNameList();
}

void RenderingControlImpl::selectPreset(uint32_t instanceId, const std::string& presetName)
{
    // The instance is checked before the name, so instance 3 with an unknown name gives fault 702,
    // not 701.
    checkInstance(instanceId);
    if (presetName != FACTORY_DEFAULT) {
        throw Fault(rc_errors::INVALID_NAME);
    }
    applyFactoryDefault();
}

void RenderingControlImpl::checkInstance(uint32_t instanceId)
{
    if (instanceId != 0) {
        throw Fault(rc_errors::INVALID_INSTANCEID);
    }
}

void RenderingControlImpl::applyFactoryDefault()
{
    m_Service.setPresetNameList(FACTORY_DEFAULT);
}

}}}}
