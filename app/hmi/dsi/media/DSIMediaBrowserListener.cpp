/*
 * Turns each call of a media browser service into one event for the HMI, made of the method's
 * name, a message id and the arguments in declared order. Ids 2000 to 2008 are results, and ids 1
 * to 8 are attributes with the same numbers as in DSIMediaBrowserProxy's refresh table.
 */
#include "app/hmi/dsi/media/DSIMediaBrowserListener.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace media {

// Instance 1 sends as 0x2028801, so several browser instances stay apart by their event number.
DSIMediaBrowserListener::DSIMediaBrowserListener(int32_t instanceId)
    : DSIInterfaceListener(instanceId, DSI_MEDIA_BROWSER_LISTENER_EVENT, DSI_SERVICE_HASH,
                           "qrn.halden2.hmi.dsi.cpp.media.DSIMediaBrowserListener")
{
}

// Carries start but not the entryId, entryType or count given to requestList, so only the offset
// tells which page this is.
void DSIMediaBrowserListener::responseList(const ListEntryList& entries, int32_t start)
{
    send("responseList", 2000, entries, start);
}

// The five keys share one type, so the compiler does not notice two of them being swapped; keep
// the order the same in the declaration, here and in send.
void DSIMediaBrowserListener::selectionResult(int32_t value1, int32_t value2, bool flag, int64_t key1, int64_t key2,
                                              int64_t key3, int64_t key4, int64_t key5)
{
    send("selectionResult", 2001, value1, value2, flag, key1, key2, key3, key4, key5);
}

void DSIMediaBrowserListener::responsePickList(const ListEntryList& entries)
{
    send("responsePickList", 2002, entries);
}

// Does not repeat the key that requestSearchList takes.
void DSIMediaBrowserListener::responseSearchList(const SearchList& results, int32_t value)
{
    send("responseSearchList", 2003, results, value);
}

void DSIMediaBrowserListener::responseSetSearchString(const Text& text, bool done)
{
    send("responseSetSearchString", 2004, text, done);
}

void DSIMediaBrowserListener::responseSelectSearchResult(int64_t key1, int64_t key2, bool done)
{
    send("responseSelectSearchResult", 2005, key1, key2, done);
}

void DSIMediaBrowserListener::responseSetSearchCriteria(int32_t criteria, bool done)
{
    send("responseSetSearchCriteria", 2006, criteria, done);
}

// Has its own id, 2007 against 2003, because the result list is of another type than in
// responseSearchList.
void DSIMediaBrowserListener::responseSearchListExt(const SearchListExt& results, int32_t value)
{
    send("responseSearchListExt", 2007, results, value);
}

void DSIMediaBrowserListener::responseFullyQualifiedName(int64_t entryId, const Text& name)
{
    send("responseFullyQualifiedName", 2008, entryId, name);
}

void DSIMediaBrowserListener::updateBrowseMode(int32_t mode, int32_t state)
{
    send("updateBrowseMode", 1, mode, state);
}

void DSIMediaBrowserListener::updateContentFilter(int32_t filter, int32_t state)
{
    send("updateContentFilter", 2, filter, state);
}

void DSIMediaBrowserListener::updateBrowseMedia(int64_t deviceId, int64_t mediumId, int32_t state)
{
    send("updateBrowseMedia", 3, deviceId, mediumId, state);
}

void DSIMediaBrowserListener::updateBrowseFolder(const ListEntryList& path, int32_t state)
{
    send("updateBrowseFolder", 4, path, state);
}

void DSIMediaBrowserListener::updateListSize(int32_t size, int32_t value, int32_t state)
{
    send("updateListSize", 5, size, value, state);
}

// The first number is the attribute's value; the second is the state that ends every update.
void DSIMediaBrowserListener::updateSearchSpellerState(int32_t spellerState, int32_t state)
{
    send("updateSearchSpellerState", 6, spellerState, state);
}

void DSIMediaBrowserListener::updateSearchSize(int32_t value1, int32_t value2, int32_t value3, int32_t value4,
                                               int32_t state)
{
    send("updateSearchSize", 7, value1, value2, value3, value4, state);
}

void DSIMediaBrowserListener::updateAlphabeticalIndex(const global::CharacterInfoList& index, int32_t state)
{
    send("updateAlphabeticalIndex", 8, index, state);
}

}}}}}
