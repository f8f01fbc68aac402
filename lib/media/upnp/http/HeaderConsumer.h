// Receiver of the header fields of one HTTP or SSDP message, fed by a
// HeaderParser: the client's Response, the server's Request and the SSDP
// message readers derive from it and own the parser that calls them.
#pragma once

#include <string>

namespace qrn { namespace media { namespace upnp { namespace http {

class HeaderConsumer {
public:
    virtual ~HeaderConsumer() {}
    // Name in the case it was received in; value without leading blanks.
    virtual void handleHeader(std::string name, std::string value) = 0;
};

}}}}
