// What a media browser service can send to the HMI: the responses 2000 to
// 2008 and the attribute updates 1 to 8. The last argument of every update
// is the attribute's state (1 valid, 2 no valid value).
#pragma once

#include <cstdint>
#include <vector>

#include "app/hmi/dsi/global/CharacterInfo.h"
#include "app/hmi/dsi/media/ListEntry.h"
#include "app/hmi/dsi/media/MediaPackage.h"
#include "app/hmi/dsi/media/SearchListEntry.h"
#include "app/hmi/dsi/media/SearchListEntryExt.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace media {

class IDSIMediaBrowserListener {
public:
    virtual ~IDSIMediaBrowserListener() = default;

    // Carries no total count; the size of the list goes out separately through updateListSize.
    virtual void responseList(const ListEntryList& entries, int32_t start) = 0;
    // Five int64_t keys follow each other, so a mix-up of their order compiles without a warning
    // and only shows in the HMI.
    virtual void selectionResult(int32_t value1, int32_t value2, bool flag, int64_t key1, int64_t key2, int64_t key3,
                                 int64_t key4, int64_t key5) = 0;
    virtual void responsePickList(const ListEntryList& entries) = 0;
    // Takes SearchListEntry elements, while responseSearchListExt takes SearchListEntryExt; the
    // two list types are unrelated and cannot stand in for each other.
    virtual void responseSearchList(const SearchList& results, int32_t value) = 0;
    virtual void responseSetSearchString(const Text& text, bool done) = 0;
    virtual void responseSelectSearchResult(int64_t key1, int64_t key2, bool done) = 0;
    virtual void responseSetSearchCriteria(int32_t criteria, bool done) = 0;
    virtual void responseSearchListExt(const SearchListExt& results, int32_t value) = 0;
    // The entry id tells the HMI which entry the name belongs to, as the answer travels as an
    // event of its own.
    virtual void responseFullyQualifiedName(int64_t entryId, const Text& name) = 0;

    virtual void updateBrowseMode(int32_t mode, int32_t state) = 0;
    virtual void updateContentFilter(int32_t filter, int32_t state) = 0;
    virtual void updateBrowseMedia(int64_t deviceId, int64_t mediumId, int32_t state) = 0;
    // Uses the same element type as responseList, but here each ListEntry is one level of the
    // folder path. The root of an empty path is an entry with the id -1.
    virtual void updateBrowseFolder(const ListEntryList& path, int32_t state) = 0;
    virtual void updateListSize(int32_t size, int32_t value, int32_t state) = 0;
    // The first argument is the attribute's value, the second only tells whether that value is
    // valid.
    virtual void updateSearchSpellerState(int32_t spellerState, int32_t state) = 0;
    // Four plain values come before the state, so a state passed too early would be taken for a
    // search size value.
    virtual void updateSearchSize(int32_t value1, int32_t value2, int32_t value3, int32_t value4, int32_t state) = 0;
    virtual void updateAlphabeticalIndex(const global::CharacterInfoList& index, int32_t state) = 0;
};

}}}}}
