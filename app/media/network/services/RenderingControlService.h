// The RenderingControl:3 service of the unit's renderer, which offers presets
// and nothing else: its state variables and actions in the order of the
// service description; each action reads its arguments and calls the
// RenderingControl interface. The implementation owns it and the
// MediaRenderer device serves it beneath "/rc".
#pragma once

#include <string>

#include "app/media/network/services/RenderingControl.h"
#include "lib/media/upnp/soap/Service.h"
#include "lib/media/upnp/soap/Variable.h"

namespace qrn { namespace halden2 { namespace media { namespace network { namespace services {

class RenderingControlService : public qrn::media::upnp::soap::Service {
public:
    static const char* const TYPE;
    static const char* const ID;

    explicit RenderingControlService(RenderingControl& control);

    void setLastChange(const std::string& value) { m_LastChange->setValue(value); }
    std::string getLastChange() { return m_LastChange->getValue(); }
    void setPresetNameList(const std::string& value) { m_PresetNameList->setValue(value); }
    std::string getPresetNameList() { return m_PresetNameList->getValue(); }

    class ListPresets;
    class SelectPreset;

private:
    qrn::media::upnp::soap::Variable* m_LastChange = nullptr;
    qrn::media::upnp::soap::Variable* m_PresetNameList = nullptr;
};

}}}}}
