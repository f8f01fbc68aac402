// The object a service hands to the lifecycle client's generic configuration:
// told to terminate on a soft terminate request.
#pragma once

namespace qrn { namespace system { namespace mcp { namespace client {

class ServiceControlGeneric {
public:
    virtual ~ServiceControlGeneric() = default;
    virtual void terminate() = 0;
};

}}}}
