// A window of a file browser listing: the folder and its entries in listing
// order.
#pragma once

#include <vector>

#include "app/hmi/dsi/base/DSIRecord.h"
#include "app/hmi/dsi/filebrowser/BrowsedFile.h"
#include "app/hmi/dsi/filebrowser/Path.h"
#include "common/types/SmartPtr.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace filebrowser {

struct BrowsedFileSet : base::DSIRecord<BrowsedFileSet> {
    common::types::SmartPtr<Path> path;
    common::types::SmartPtr<std::vector<common::types::SmartPtr<BrowsedFile>>> files;

    template <class F>
    void fields(F&& f)
    {
        f(path);
        f(files);
    }
};

}}}}}
