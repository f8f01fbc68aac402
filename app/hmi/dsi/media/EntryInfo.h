// The detail record of the playing entry, the media player's answer to
// requestDetailInfo (responseDetailInfo).
#pragma once

#include <cstdint>
#include <string>

#include "app/hmi/dsi/base/DSIRecord.h"
#include "app/hmi/dsi/media/ChapterInfo.h"
#include "common/types/SmartPtr.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace media {

struct EntryInfo : base::DSIRecord<EntryInfo> {
    int64_t entryId = 0;
    common::types::SmartPtr<std::string> name;
    int32_t type = 0;   // ListEntry::ListEntryType
    common::types::SmartPtr<std::string> title;
    int64_t trackNumber = 0;
    int64_t trackCount = 0;   // audio tracks of a disc; 0 elsewhere
    int64_t albumId = 0;
    int64_t artistId = 0;
    int64_t genreId = 0;
    common::types::SmartPtr<std::string> album;
    common::types::SmartPtr<std::string> artist;
    common::types::SmartPtr<std::string> genre;
    common::types::SmartPtr<std::string> year;
    common::types::SmartPtr<std::string> comment;
    int64_t bitrate = 0;      // bits per second; -1 for a variable bit rate
    int64_t sampleRate = 0;   // samples per second
    int32_t infoCode = 0;     // 0 from every source; 3 without details
    int32_t flags = 0;        // as ListEntry::flags
    common::types::SmartPtr<ChapterInfo> chapter;

    template <class F>
    void fields(F&& f)
    {
        f(entryId);
        f(name);
        f(type);
        f(title);
        f(trackNumber);
        f(trackCount);
        f(albumId);
        f(artistId);
        f(genreId);
        f(album);
        f(artist);
        f(genre);
        f(year);
        f(comment);
        f(bitrate);
        f(sampleRate);
        f(infoCode);
        f(flags);
        f(chapter);
    }
};

}}}}}
