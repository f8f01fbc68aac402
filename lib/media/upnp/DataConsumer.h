// Receiver of body bytes as a parser or a connection hands them on: HTTP jobs
// get response bodies through it, request instances request bodies, and the
// chunked decoder passes the data of each chunk to one. A call may carry an
// empty view.
#pragma once

#include "common/types/BufferDescriptor.h"

namespace qrn { namespace media { namespace upnp {

typedef qrn::common::types::BufferDescriptor<const char> ConstCharView;

class DataConsumer {
public:
    virtual ~DataConsumer() {}
    virtual void handleData(ConstCharView data) = 0;
};

}}}
