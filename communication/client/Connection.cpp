/*
 * Turns an address text into a transport: the prefix picks message passing or TCP, and the text
 * behind it goes to that transport's constructor. An address with an unknown scheme ends in a
 * ConnectException. The caller owns the connection returned.
 */
#include "communication/client/Connection.h"

#include <cstring>

#include "common/errors/ConnectException.h"
#include "communication/client/QnxConnection.h"
#include "communication/client/TcpConnection.h"

namespace qrn { namespace communication { namespace client {

const char* const c_DefaultManagerAddress = "qnx://local/qrn.communication.commgr";

bool Connection::sendBuffer(Buffer* buffer)
{
    // The used length plays no part: a buffer of capacity 64 goes out as 64 bytes.
    return send(buffer->data(), buffer->capacity);
}

namespace {

bool startsWith(const std::string& text, const char* prefix)
{
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

Connection* createQnx(IReceiveCallback& callback, const common::logging::Logger& logger, const std::string& rest)
{
    // "local/abc" opens the channel "abc"; what follows the first slash is passed on unchecked,
    // even if empty.
    if (startsWith(rest, "local/")) {
        return new QnxConnection(callback, logger, rest.substr(6), false);
    }
    if (startsWith(rest, "global/")) {
        return new QnxConnection(callback, logger, rest.substr(7), true);
    }
    throw common::errors::ConnectException("Neither local nor global QNX protocol");
}

}

Connection* createConnection(IReceiveCallback& callback, const common::logging::Logger& logger, const char* address)
{
    std::string text = (address && std::strcmp(address, "LOCAL") != 0) ? address : c_DefaultManagerAddress;
    if (startsWith(text, "qnx://")) {
        return createQnx(callback, logger, text.substr(6));
    }
    if (startsWith(text, "tcp://")) {
        return new TcpConnection(callback, logger, text.substr(6));
    }
    // Both known schemes have returned by now, so a scheme still present is a foreign one; without
    // this test it would be taken for a bare HOST:PORT.
    if (text.find("://") != std::string::npos) {
        throw common::errors::ConnectException("Invalid protocol: " + text);
    }
    return new TcpConnection(callback, logger, text);
}

}}}
