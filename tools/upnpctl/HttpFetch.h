// Fetches one document over HTTP GET with the stack's client, for upnpctl:
// device and service descriptions. Blocks the caller until the body is in.
#pragma once

#include <string>

#include "lib/media/upnp/URL.h"

namespace qrn { namespace media { namespace upnp { namespace http { class JobHandler; } } } }

namespace qrn { namespace tools { namespace upnpctl {

// True with the body of a 2xx answer of at most `limit` bytes; otherwise
// false with the reason in `error`.
bool fetchDocument(qrn::media::upnp::http::JobHandler& client, const qrn::media::upnp::URL& url, size_t limit,
                   std::string& body, std::string& error);

}}}
