// A decoded HMI request: a template event whose first field is the method id
// and whose further fields are the request's arguments. DSIRequest lets the
// proxy read the method id of any request event without knowing its type, so
// that every request is dispatched by the id it carries itself.
#pragma once

#include <cstdint>

#include "communication/event/QrnTemplateEvent.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace base {

class DSIRequest {
public:
    virtual int32_t getMethodId() const = 0;

protected:
    ~DSIRequest() = default;
};

template <class... Args>
class DSIRequestEvent : public communication::event::QrnTemplateEvent<int32_t, Args...>, public DSIRequest {
    using Base = communication::event::QrnTemplateEvent<int32_t, Args...>;

public:
    explicit DSIRequestEvent(uint32_t eventId) : Base(eventId) {}
    DSIRequestEvent(uint32_t eventId, int32_t methodId, const Args&... args) : Base(eventId, methodId, args...) {}

    int32_t getMethodId() const override { return this->getData1(); }
    communication::event::QrnEventPtr clone() const override
    {
        return communication::event::QrnEventPtr(new DSIRequestEvent(*this));
    }
};

}}}}}
