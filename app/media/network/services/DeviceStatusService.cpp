/*
 * Answers a SOAP query about one device by passing its id to the DeviceStatus object and returning
 * the yes or no as a number. The constructor makes the two variables, then the action that binds
 * them; the DeviceStatus object must outlive that action.
 */
#include "app/media/network/services/DeviceStatusService.h"

#include "lib/media/upnp/soap/Function.h"
#include "lib/media/upnp/soap/Invocation.h"
#include "lib/media/upnp/soap/Values.h"
#include "lib/media/upnp/soap/Variable.h"

namespace qrn { namespace halden2 { namespace media { namespace network { namespace services {

using qrn::media::upnp::soap::Function;
using qrn::media::upnp::soap::Invocation;
using qrn::media::upnp::soap::Variable;
using qrn::media::upnp::soap::ui4ToString;

const char* const DeviceStatusService::TYPE = "urn:autoveld-de:service:X_AVD_DeviceStatus:1";
const char* const DeviceStatusService::ID = "urn:autoveld-de:serviceId:X_AVD_DeviceStatus";

class DeviceStatusService::QueryDeviceStatus : public Function {
public:
    QueryDeviceStatus(DeviceStatus& status, Variable* deviceId, Variable* result)
        : Function("QueryDeviceStatus"), m_Status(&status)
    {
        addArgument("DeviceID", deviceId, In);
        addArgument("Status", result, OutRetval);
    }
    void invoke(Invocation& invocation) override
    {
        // Slot 0 is DeviceID and slot 1 Status: true goes out as 1, false as 0, both within the
        // ui1 range.
        invocation.set(1, ui4ToString(m_Status->queryDeviceStatus(invocation.get(0)) ? 1 : 0));
    }

private:
    DeviceStatus* m_Status;
};

DeviceStatusService::DeviceStatusService(DeviceStatus& status) : Service(TYPE, ID)
{
    // Locals suffice here, since nothing but the action's constructor needs these pointers.
    Variable* deviceId = addNewVariable(new Variable("A_ARG_TYPE_DeviceID", "string", false));
    Variable* result = addNewVariable(new Variable("A_ARG_TYPE_Status", "ui1", false));
    addNewFunction(new QueryDeviceStatus(status, deviceId, result));
}

}}}}}
