// One SOAP action call received by the service handler: collects the request
// envelope, reads the action's in-arguments from it when the body is
// complete, runs the action on the server thread and answers with the
// out-arguments, or with a UPnPError fault.
#pragma once

#include <memory>
#include <string>

#include "lib/media/upnp/http/Request.h"
#include "lib/media/upnp/http/RequestInstance.h"
#include "lib/media/upnp/soap/Function.h"
#include "lib/media/upnp/soap/Invocation.h"

namespace qrn { namespace media { namespace upnp { namespace soap {

class FunctionInstance : public http::RequestInstance {
public:
    // soapAction: the SOAPACTION value without quotes ("type#name").
    FunctionInstance(std::unique_ptr<http::Request> request, Function& function, const std::string& soapAction);

    void handleData(ConstCharView data) override { m_Body.append(data.getData(), data.getSize()); }
    void handleEnd() override;
    ConstCharView getResponseData() override;
    bool isKeepAlive() override { return false; }

private:
    // Reads the in-arguments; false when the body holds no action element.
    bool readArguments();
    std::string makeAnswer() const;

    std::unique_ptr<http::Request> m_Request;
    Function& m_Function;
    Invocation m_Invocation;
    std::string m_SoapAction;
    std::string m_Body;
    std::string m_Response;
    bool m_Sent;
};

}}}}
