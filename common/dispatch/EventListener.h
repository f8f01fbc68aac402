// Receives the objects that a SerializedObjectReceiver deserialised, one at a
// time, on the dispatch thread. E is what the listener is handed, usually an
// owning pointer (std::unique_ptr<T>).
#pragma once

namespace qrn { namespace common { namespace dispatch {

template <class E>
class EventListener {
public:
    virtual ~EventListener() = default;
    virtual int handleEvent(E event) = 0;
};

}}}
