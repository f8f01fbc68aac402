/*
 * Passes preset requests from SOAP to the RenderingControl object, converting the instance id from
 * text on the way. The constructor creates the variables before the actions that bind them. Each
 * action addresses its arguments by the order in which it added them, and keeps a plain pointer to
 * the control object, which must outlive it.
 */
#include "app/media/network/services/RenderingControlService.h"

#include "lib/media/upnp/soap/Function.h"
#include "lib/media/upnp/soap/Invocation.h"
#include "lib/media/upnp/soap/Values.h"

namespace qrn { namespace halden2 { namespace media { namespace network { namespace services {

using qrn::media::upnp::soap::Function;
using qrn::media::upnp::soap::Invocation;
using qrn::media::upnp::soap::Variable;
using qrn::media::upnp::soap::parseUi4;

const char* const RenderingControlService::TYPE = "urn:schemas-upnp-org:service:RenderingControl:3";
const char* const RenderingControlService::ID = "urn:upnp-org:serviceId:RenderingControl";

class RenderingControlService::ListPresets : public Function {
public:
    ListPresets(RenderingControl& control, Variable* instanceId, Variable* presetNameList)
        : Function("ListPresets"), m_Control(&control)
    {
        addArgument("InstanceID", instanceId, In);
        addArgument("CurrentPresetNameList", presetNameList, Out);
    }
    void invoke(Invocation& invocation) override
    {
        // The reply is what the control object returns, not the value stored in PresetNameList; a
        // change to one does not update the other here.
        invocation.set(1, m_Control->listPresets(parseUi4(invocation.get(0))));
    }

private:
    RenderingControl* m_Control;
};

class RenderingControlService::SelectPreset : public Function {
public:
    SelectPreset(RenderingControl& control, Variable* instanceId, Variable* presetName)
        : Function("SelectPreset"), m_Control(&control)
    {
        addArgument("InstanceID", instanceId, In);
        addArgument("PresetName", presetName, In);
    }
    void invoke(Invocation& invocation) override
    {
        // Both arguments are inputs, so nothing is set in the invocation. The id is not compared
        // with anything here; judging it is left to the control object.
        m_Control->selectPreset(parseUi4(invocation.get(0)), invocation.get(1));
    }

private:
    RenderingControl* m_Control;
};

RenderingControlService::RenderingControlService(RenderingControl& control) : Service(TYPE, ID)
{
    // No action takes this variable; its value is set through setLastChange.
    m_LastChange = addNewVariable(new Variable("LastChange", "string", true));
    m_PresetNameList = addNewVariable(new Variable("PresetNameList", "string", false));
    // One variable types the InstanceID argument of both actions.
    Variable* instanceId = addNewVariable(new Variable("A_ARG_TYPE_InstanceID", "ui4", false));
    Variable* presetName = addNewVariable(new Variable("A_ARG_TYPE_PresetName", "string", false));

    addNewFunction(new ListPresets(control, instanceId, m_PresetNameList));
    addNewFunction(new SelectPreset(control, instanceId, presetName));
}

}}}}}
