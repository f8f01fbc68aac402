/*
 * Builds a SOAP service from three small function objects and the variables they work on. Each
 * function declares its arguments in its constructor and does its work in invoke(), which reads
 * inputs from the invocation by name and writes outputs back the same way. The two label functions
 * hold a pointer to one shared variable, so what one stores the other returns.
 */
#include "tools/upnpdevice/ProbeService.h"

#include "lib/media/upnp/soap/Function.h"
#include "lib/media/upnp/soap/Invocation.h"
#include "lib/media/upnp/soap/LastChangeVariableObserver.h"
#include "lib/media/upnp/soap/Values.h"
#include "lib/media/upnp/soap/Variable.h"

namespace qrn { namespace tools { namespace upnpdevice {

using namespace qrn::media::upnp;
using namespace qrn::media::upnp::soap;

const char* const ProbeService::TYPE = "urn:quarnel-com:service:Probe:1";
const char* const ProbeService::ID = "urn:quarnel-com:serviceId:Probe";

namespace {

class AddFunction : public Function {
public:
    explicit AddFunction(Variable* number) : Function("Add")
    {
        addArgument("A", number, In);
        addArgument("B", number, In);
        addArgument("Sum", number, OutRetval);
    }
    void invoke(Invocation& invocation) override
    {
        // Arguments travel as text: "2" and "40" are parsed to numbers, added and written back as
        // "42".
        invocation.getByName("Sum") =
            ui4ToString(parseUi4(invocation.getByName("A")) + parseUi4(invocation.getByName("B")));
    }
};

class SetLabelFunction : public Function {
public:
    explicit SetLabelFunction(Variable* label) : Function("SetLabel"), m_Label(label)
    {
        addArgument("Label", label, In);
    }
    void invoke(Invocation& invocation) override { m_Label->setValue(invocation.getByName("Label")); }

private:
    Variable* m_Label;
};

class GetLabelFunction : public Function {
public:
    explicit GetLabelFunction(Variable* label) : Function("GetLabel"), m_Label(label)
    {
        addArgument("Label", label, Out);
    }
    void invoke(Invocation& invocation) override { invocation.getByName("Label") = m_Label->getValue(); }

private:
    Variable* m_Label;
};

}

ProbeService::ProbeService() : Service(TYPE, ID)
{
    // Stands behind all three arguments of Add, which never stores a value in it.
    Variable* number = addNewVariable(new Variable("A_ARG_TYPE_Number", "ui4", false));
    Variable* label = addNewVariable(new Variable("Label", "string", false));
    // GetLabel returns this until the first SetLabel.
    label->setValue("probe");
    addNewVariable(new Variable("LastChange", "string", true));
    addNewFunction(new AddFunction(number));
    addNewFunction(new SetLabelFunction(label));
    addNewFunction(new GetLabelFunction(label));
}

void ProbeService::publishWith(Notifier* notifier)
{
    // Both lookups go by name, so the names must match those registered in the constructor.
    LastChangeVariableObserver::create(findVariable("LastChange"), notifier, this,
                                       "Event xmlns=\"urn:quarnel-com:metadata-1-0/Probe/\"")
        ->addVariable("InstanceID val=\"0\"", "Label", "val", findVariable("Label"));
}

}}}
