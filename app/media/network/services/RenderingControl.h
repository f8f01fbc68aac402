// The actions of the renderer's RenderingControl service as the service
// object calls them: presets only. RenderingControlImpl answers them, on the
// HTTP server thread.
#pragma once

#include <cstdint>
#include <string>

namespace qrn { namespace halden2 { namespace media { namespace network { namespace services {

class RenderingControl {
public:
    virtual ~RenderingControl() {}

    virtual std::string listPresets(uint32_t instanceId) = 0;
    virtual void selectPreset(uint32_t instanceId, const std::string& presetName) = 0;
};

}}}}}
