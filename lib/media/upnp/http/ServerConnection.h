// One TCP connection of the HTTP client to one server address: the socket,
// the worker that drives it, and the bookkeeping of the client's poll loop
// (whether the worker advanced, and how long it has been waiting).
#pragma once

#include <cstdint>

#include "common/props/Uncopyable.h"
#include "lib/media/upnp/NetworkAddress.h"
#include "lib/media/upnp/http/Worker.h"

namespace qrn { namespace media { namespace upnp { namespace http {

struct ServerConnection : private qrn::common::props::Uncopyable {
    explicit ServerConnection(const NetworkAddress& address)
        : m_Socket(-1), m_Address(address), m_Request{Worker::IoConnect, ConstCharView()},
          m_Worker(address.toString()), m_Changed(true), m_Elapsed(0)
    {
    }

    int m_Socket;
    NetworkAddress m_Address;
    Worker::IoRequest m_Request;
    Worker m_Worker;
    bool m_Changed;
    uint32_t m_Elapsed;
};

}}}}
