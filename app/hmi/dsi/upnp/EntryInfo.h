// What a renderer on the home network plays (the network player's
// updateDetailInfo): media::EntryInfo's layout with the entry id as a text
// and without the category ids and the chapter.
#pragma once

#include <cstdint>

#include "app/hmi/dsi/base/DSIRecord.h"
#include "app/hmi/dsi/global/Text.h"
#include "common/types/SmartPtr.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace upnp {

struct EntryInfo : base::DSIRecord<EntryInfo> {
    global::Text entryId;
    global::Text name;
    int32_t type = 0;   // media::ListEntry's numbering
    global::Text title;
    int64_t trackNumber = 0;
    int64_t trackCount = 0;
    global::Text album;
    global::Text artist;
    global::Text genre;
    global::Text year;
    global::Text comment;
    int64_t bitRate = 0;
    int64_t sampleRate = 0;
    int32_t infoCode = 0;
    int32_t flags = 0;

    template <class F>
    void fields(F&& f)
    {
        f(entryId);
        f(name);
        f(type);
        f(title);
        f(trackNumber);
        f(trackCount);
        f(album);
        f(artist);
        f(genre);
        f(year);
        f(comment);
        f(bitRate);
        f(sampleRate);
        f(infoCode);
        f(flags);
    }
};

typedef common::types::SmartPtr<EntryInfo> EntryInfoPtr;

}}}}}
