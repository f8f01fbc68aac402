// One line of a browse list or one level of a folder path, as the media
// browser's lists, the media player's playback folders and the browser's
// changeFolder request carry it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/hmi/dsi/base/DSIRecord.h"
#include "app/hmi/dsi/media/ListEntryDetails.h"
#include "common/types/SmartPtr.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace media {

struct ListEntry : base::DSIRecord<ListEntry> {
    // Entry kinds in the HMI's numbering (type).
    enum ListEntryType : int32_t {
        UNKNOWN = 0, AUDIO = 1, VIDEO = 2, IMAGE = 3, FOLDER = 4, PLAYLIST = 5, PLAYLIST_FOLDER = 6,
        AUDIO_FOLDER = 7, VIDEO_FOLDER = 8, IMAGE_FOLDER = 9, DYNAMIC_PLAYLIST = 10, PODCAST_FOLDER = 11,
        SELECTCONTROL = 12, ARTIST_FOLDER = 13, ALBUM_FOLDER = 14, TITLE_FOLDER = 15, GENRE_FOLDER = 16,
        COMPOSER_FOLDER = 17, AUDIOBOOK_FOLDER = 18, NOTPLAYABLE_FOLDER = 19
    };
    int64_t entryId = 0;   // 0 none; -1 the root of an empty folder path
    common::types::SmartPtr<std::string> name;
    common::types::SmartPtr<std::string> title;
    int32_t type = UNKNOWN;
    int32_t duration = 0;   // whole seconds, see durationOf
    // Bits 2, 4 and 8 mirror the source entry flags 0x100, 0x200 and 0x400
    // (readability, link); 16: name and title are text keys to translate.
    int32_t flags = 0;
    common::types::SmartPtr<ListEntryDetails> details;

    // A source's play time in milliseconds as whole seconds for `duration`:
    // rounded half up; 0 for no time (0 or below).
    static int32_t durationOf(int64_t milliseconds)
    {
        if (milliseconds <= 0) {
            return 0;
        }
        const int64_t seconds = (milliseconds + 500) / 1000;
        return seconds > INT32_MAX ? INT32_MAX : static_cast<int32_t>(seconds);
    }

    template <class F>
    void fields(F&& f)
    {
        f(entryId);
        f(name);
        f(title);
        f(type);
        f(duration);
        f(flags);
        f(details);
    }
};

typedef common::types::SmartPtr<std::vector<common::types::SmartPtr<ListEntry>>> ListEntryList;

}}}}}
