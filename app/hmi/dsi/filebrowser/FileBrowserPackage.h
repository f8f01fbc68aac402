// Constants of the filebrowser package of the HMI interfaces: its service
// hash and the event bases of the file browser interface (requests from the
// HMI; events to the HMI have the direction bit 0x800), and the shared
// forms of its records as arguments.
#pragma once

#include <cstdint>
#include <vector>

#include "app/hmi/dsi/filebrowser/BrowsedFile.h"
#include "app/hmi/dsi/filebrowser/BrowsedFileSet.h"
#include "app/hmi/dsi/filebrowser/Path.h"
#include "app/hmi/dsi/filebrowser/PreviewInfo.h"
#include "app/hmi/dsi/global/ResourceLocator.h"
#include "app/hmi/dsi/global/Text.h"
#include "common/types/SmartPtr.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace filebrowser {

const int32_t DSI_SERVICE_HASH = 0x57F18C27;

const uint32_t DSI_FILE_BROWSER_REQUEST_EVENT = 0x2019000;
const uint32_t DSI_FILE_BROWSER_LISTENER_EVENT = 0x2019800;

using global::ResourceLocatorList;
using global::ResourceLocatorPtr;
using global::Text;
using global::TextList;

typedef common::types::SmartPtr<Path> PathPtr;
typedef common::types::SmartPtr<BrowsedFile> BrowsedFilePtr;
typedef common::types::SmartPtr<BrowsedFileSet> BrowsedFileSetPtr;
typedef common::types::SmartPtr<std::vector<common::types::SmartPtr<PreviewInfo>>> PreviewInfoList;

}}}}}
