// Three real values of a preview (PreviewInfo::floats), each a 32-bit IEEE
// float on the wire.
#pragma once

#include "app/hmi/dsi/base/DSIRecord.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace filebrowser {

struct FloatTriple : base::DSIRecord<FloatTriple> {
    float first = 0.0f;
    float second = 0.0f;
    float third = 0.0f;

    template <class F>
    void fields(F&& f)
    {
        f(first);
        f(second);
        f(third);
    }
};

}}}}}
