// The answer to one request, made by a RequestHandler once the request head is
// complete. The server thread hands it the request body (handleData, then
// handleEnd once), asks isKeepAlive once, then takes the response in pieces
// from getResponseData until an empty view; each piece stays valid until the
// next call or the instance's destruction.
#pragma once

#include <memory>

#include "lib/media/upnp/DataConsumer.h"

namespace qrn { namespace media { namespace upnp { namespace http {

class Request;

class RequestInstance : public DataConsumer {
public:
    ~RequestInstance() override {}
    virtual void handleEnd() = 0;
    virtual ConstCharView getResponseData() = 0;
    virtual bool isKeepAlive() = 0;
};

// Takes a parsed request: returns a new instance, or null (leaving the request
// in the holder) when it does not answer this request. A handler that keeps the
// request moves it out of the holder.
class RequestHandler {
public:
    virtual ~RequestHandler() {}
    virtual RequestInstance* handleRequest(std::unique_ptr<Request>& request) = 0;
};

// Makes the instance for every request the server receives; never null.
class RequestInstanceFactory {
public:
    virtual ~RequestInstanceFactory() {}
    virtual RequestInstance* createInstance(std::unique_ptr<Request>& request) = 0;
};

}}}}
