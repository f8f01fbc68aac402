// Sample records of the media and file browser interfaces for the codec,
// listener and end-to-end tests, each with its value written by hand in the
// HMI test peer's notation (c_...), every field distinct so that a field out
// of place shows.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "app/hmi/dsi/filebrowser/BrowsedFileSet.h"
#include "app/hmi/dsi/filebrowser/PreviewInfo.h"
#include "app/hmi/dsi/global/CharacterInfo.h"
#include "app/hmi/dsi/media/DSIMediaBrowser.h"
#include "app/hmi/dsi/media/IDSIMediaBrowserListener.h"
#include "app/hmi/dsi/media/IDSIMediaPlayerListener.h"

namespace qrn { namespace test {

namespace dsi = halden2::hmi::dsi;

template <class T>
common::types::SmartPtr<T> shared(const T& value)
{
    return common::types::SmartPtr<T>(new T(value));
}

dsi::media::Text text(const char* value);

dsi::global::ResourceLocator locator(int32_t kind, const char* text);
// [(65, 0), None, (66, 12)]
dsi::global::CharacterInfoList characterList();

extern const char* const c_PlainEntry;
dsi::media::ListEntry plainEntry();
extern const char* const c_DetailedEntry;   // the cover art absent
extern const char* const c_CoveredEntry;    // with a cover art
dsi::media::ListEntry detailedEntry(bool withCoverArt);
// (None, 0, '', 0, None, 0, 0, 0, 0)
dsi::media::ListEntryDetails detailsWithEmptyArtist();
dsi::media::ListEntryList entryList(const std::vector<common::types::SmartPtr<dsi::media::ListEntry>>& entries);

extern const char* const c_EntryInfo;
extern const char* const c_ChapteredEntryInfo;
dsi::media::EntryInfo entryInfo(bool withChapter);
dsi::media::ChapterInfo chapter();   // (2, 7, -1, 5000000000)

// [(23, 3, 1), (26, 1, 1), None, (59, 6, 3)]
dsi::media::PlaybackModeList playbackModes();
extern const std::string c_NoCapabilities;
extern const std::string c_SomeCapabilities;   // 1, 5, 10 and 24 set
dsi::media::Capabilities someCapabilities();
// [(1, 2, 3, 4, 5), None]
dsi::media::AudioStreamList audioStreams();

// [(1, -2, None, 3, 4), (5, 6, '', 7, 8)]
dsi::media::SearchList searchList();
// (1, 2, 'a', 3, 4, None, 5, '', 6, None), or (0, 'x') as the locator
dsi::media::SearchListEntryExt searchExt(bool withLocator);

common::types::SmartPtr<dsi::filebrowser::Path> path(const char* mountPoint, const std::vector<const char*>& folders);
common::types::SmartPtr<dsi::filebrowser::Path> pathWithoutFolders();   // ('/media/usb1', None)
dsi::filebrowser::BrowsedFile browsedFile();   // (131074, True, 'a.mp3', 6, 5000000000)
// (None, [browsedFile(), None])
common::types::SmartPtr<dsi::filebrowser::BrowsedFileSet> fileSet();
dsi::filebrowser::BrowsedFileSet fileSetWithPath();   // (('/m', ['d']), None)
// [((0, '/m/p.jpg'), -7, (1.5, -2.0, 0.25), 't1', None, ''), (None, 0, None, None, None, None)]
common::types::SmartPtr<std::vector<common::types::SmartPtr<dsi::filebrowser::PreviewInfo>>> previews();
dsi::filebrowser::FloatTriple triple();   // (1.5, -2.0, 0.25)
// Every request of the media player and of the media browser interface
// (several forms of some), each as the peer sends it and as a recording
// service journals it.
extern const std::vector<std::pair<std::string, std::string>> c_PlayerRequests;
extern const std::vector<std::pair<std::string, std::string>> c_BrowserRequests;

}}
