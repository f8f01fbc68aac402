// One entry of a folder of a media server on the home network, or one step
// of a network browse path (the network browser's lists and changeFolder,
// the network player's setEntry). The browse service's root entry is
// ("0", "/", "root", FOLDER, 0, 0).
#pragma once

#include <cstdint>
#include <vector>

#include "app/hmi/dsi/base/DSIRecord.h"
#include "app/hmi/dsi/global/Text.h"
#include "common/types/SmartPtr.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace upnp {

struct ListEntry : base::DSIRecord<ListEntry> {
    // Entry types: 0 to 19 are media::ListEntry's numbering; these occur
    // only on the network.
    enum : int32_t { FAVORITE_FOLDER = 20, SHARED_AUDIO_QUEUE = 21, DEVICE = 22 };

    global::Text id;      // the object id at the network source; "0" the root
    // The URI of the entry's first resource as the network source gives it;
    // empty without a resource and for a device entry.
    global::Text name;
    global::Text title;   // the text to show
    int32_t type = 0;
    int32_t value = 0;    // the network source's number for the entry; 0 for a device
    // 2, 4, 8 mirror the class-code bits 0x100, 0x200, 0x400; 16: the title
    // is a text key for the HMI to translate.
    int32_t flags = 0;

    template <class F>
    void fields(F&& f)
    {
        f(id);
        f(name);
        f(title);
        f(type);
        f(value);
        f(flags);
    }
};

typedef common::types::SmartPtr<std::vector<common::types::SmartPtr<ListEntry>>> ListEntryList;

}}}}}
