// Sample records and request tables of the radio tagging, network browser,
// network player, file browser and picture store interfaces, each record
// with its value in the HMI test peer's notation (c_...), every field
// distinct so that a field out of place shows.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "app/hmi/dsi/media/TagInformation.h"
#include "app/hmi/dsi/picturestore/GeoPicture.h"
#include "app/hmi/dsi/picturestore/PictureAttribute.h"
#include "app/hmi/dsi/upnp/DeviceInfo.h"
#include "app/hmi/dsi/upnp/EntryInfo.h"
#include "app/hmi/dsi/upnp/ListEntry.h"
#include "app/hmi/dsi/upnp/PlaybackMode.h"
#include "tests/app/hmi/dsi/MediaRecordSamples.h"

namespace qrn { namespace test {

typedef std::vector<std::pair<std::string, std::string>> RequestTable;

extern const char* const c_FullTag;
dsi::media::TagInformation fullTag();
// Member 9 (the optional int64) absent.
extern const char* const c_SparseTag;
dsi::media::TagInformation sparseTag();

extern const char* const c_RootEntry;   // the browse service's root entry
dsi::upnp::ListEntry rootEntry();
extern const char* const c_ItemEntry;
dsi::upnp::ListEntry itemEntry();
// A path: [root, None, item].
dsi::upnp::ListEntryList upnpPath();

// [('Kitchen', '5A.1F', True), None, (None, '', False)]
dsi::upnp::DeviceInfoList renderers();
extern const char* const c_UpnpEntryInfo;
dsi::upnp::EntryInfo upnpEntryInfo();
// The service's four play modes: [(23, 3, 1), (25, 6, 1), (26, 1, 1), (44, 6, 2)].
dsi::upnp::PlaybackModeList rendererModes();

// [(0, '/media/usb1/a.jpg'), None, (3, '')]
dsi::global::ResourceLocatorList locatorList();
// [(None, 47.5, -11.25), ((0, '/p/a.jpg'), 0.0, 1.5)]
dsi::picturestore::GeoPictureList geoPictures();
// [('Make', 'Kodak'), None, (None, '')]
dsi::picturestore::PictureAttributeList pictureAttributes();
dsi::global::TextList texts(const std::vector<const char*>& values);
dsi::global::IntList ints(const std::vector<int32_t>& values);

// Every request of each interface (several forms of some), each as the peer
// sends it and as a recording service journals it.
extern const RequestTable c_TaggingRequests;
extern const RequestTable c_UpnpBrowserRequests;
extern const RequestTable c_UpnpPlayerRequests;
extern const RequestTable c_FileBrowserRequests;
extern const RequestTable c_PictureStoreRequests;

}}
