// A folder as the file browser and the HMI name it: the mount point of the
// medium and the folder names below it, outermost first. A present, empty
// folder list names the mount point itself; an absent one is a different
// value on the wire.
#pragma once

#include <string>
#include <vector>

#include "app/hmi/dsi/base/DSIRecord.h"
#include "common/types/SmartPtr.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace filebrowser {

struct Path : base::DSIRecord<Path> {
    common::types::SmartPtr<std::string> mountPoint;
    common::types::SmartPtr<std::vector<common::types::SmartPtr<std::string>>> folders;

    template <class F>
    void fields(F&& f)
    {
        f(mountPoint);
        f(folders);
    }
};

}}}}}
