// One entry of a file browser listing.
#pragma once

#include <cstdint>
#include <string>

#include "app/hmi/dsi/base/DSIRecord.h"
#include "common/types/SmartPtr.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace filebrowser {

struct BrowsedFile : base::DSIRecord<BrowsedFile> {
    int64_t fileId = 0;   // the serial (inode) number on its file system
    bool selected = false;
    common::types::SmartPtr<std::string> name;   // without its folder
    int32_t type = 0;     // 3 a folder; a file the type of its browse handle
    int64_t size = 0;     // bytes

    template <class F>
    void fields(F&& f)
    {
        f(fileId);
        f(selected);
        f(name);
        f(type);
        f(size);
    }
};

}}}}}
