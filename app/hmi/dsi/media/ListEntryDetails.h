// Album, artist and cover-art details of a list entry (ListEntry::details),
// present only when the source reports them. An artist or album entry's
// details name the entry itself.
#pragma once

#include <cstdint>
#include <string>

#include "app/hmi/dsi/base/DSIRecord.h"
#include "app/hmi/dsi/global/ResourceLocator.h"
#include "common/types/SmartPtr.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace media {

struct ListEntryDetails : base::DSIRecord<ListEntryDetails> {
    common::types::SmartPtr<std::string> album;
    int64_t albumId = 0;    // entry id of the album category entry
    common::types::SmartPtr<std::string> artist;
    int64_t artistId = 0;   // entry id of the artist category entry
    common::types::SmartPtr<global::ResourceLocator> coverArt;
    // Left 0 by the media services.
    int64_t reserved1 = 0;
    int32_t reserved2 = 0;
    int32_t reserved3 = 0;
    int32_t reserved4 = 0;

    template <class F>
    void fields(F&& f)
    {
        f(album);
        f(albumId);
        f(artist);
        f(artistId);
        f(coverArt);
        f(reserved1);
        f(reserved2);
        f(reserved3);
        f(reserved4);
    }
};

}}}}}
