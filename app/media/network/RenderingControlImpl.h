// The renderer's RenderingControl: one preset, "FactoryDefault", on instance
// 0, and no volume or mute. Owns its service object, which the MediaRenderer
// device serves; its LastChange stays empty, so it never sends an event.
#pragma once

#include <cstdint>
#include <string>

#include "app/media/network/services/RenderingControl.h"
#include "app/media/network/services/RenderingControlService.h"

namespace qrn { namespace halden2 { namespace media { namespace network {

class RenderingControlImpl : public services::RenderingControl {
public:
    static const char* const FACTORY_DEFAULT;

    RenderingControlImpl();
    RenderingControlImpl(const RenderingControlImpl&) = delete;
    RenderingControlImpl& operator=(const RenderingControlImpl&) = delete;

    services::RenderingControlService& getService() { return m_Service; }

    // Fault 702 for an instance other than 0.
    std::string listPresets(uint32_t instanceId) override;
    // Fault 702 for an instance other than 0, then 701 for any other name.
    void selectPreset(uint32_t instanceId, const std::string& presetName) override;

private:
    static void checkInstance(uint32_t instanceId);
    void applyFactoryDefault();

    services::RenderingControlService m_Service;
};

}}}}
