// The request proxy of the media player interface: decodes the HMI's
// requests 0x2029000 | instance and calls the registered DSIMediaPlayer
// objects (requests 1000 to 1026 and 1028, refreshes of the attributes 1 to
// 18); failures go back as error replies with 0x2029800 | instance.
#pragma once

#include "app/hmi/dsi/base/DSIProxy.h"
#include "app/hmi/dsi/media/DSIMediaPlayer.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace media {

class DSIMediaPlayerProxy : public base::DSIInterfaceProxy<DSIMediaPlayerProxy, DSIMediaPlayer> {
public:
    static const base::DSIInterface& interfaceDescription();

private:
    friend class base::DSIInterfaceProxy<DSIMediaPlayerProxy, DSIMediaPlayer>;
    DSIMediaPlayerProxy();
};

}}}}}
