// The Apple-device driver of qrn-apple with one device: answers each
// request as the driver protocol pairs them, plays on RESUME (a position
// update each second of play time, the next track at the end), follows the
// play requests, and serves a small browse tree. Every request is printed
// as "recv NAME FIELD..." and every event sent as "sent NAME". Used on one
// thread: the requests, the ticks and the input lines all come through the
// tool's main loop.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/media/usb/AppleProtocol.h"

namespace qrn { namespace tools { namespace apple {

namespace api = qrn::halden2::drivers::apple::api;

class AppleDriver {
public:
    struct Settings {
        uint16_t handle = 1;
        uint32_t tracks = 10;
        uint32_t current = 0;
        int32_t shuffle = 0;
        int32_t repeat = 0;
        bool empty = false;
        std::string app = api::MUSIC_APP_BUNDLE_ID;
        std::string id = "000A27001B2C3D4E";
        std::string name = "iPod";
        uint32_t speed = 1;
    };
    static constexpr uint32_t TRACK_MS = 10000;
    static constexpr uint32_t CHAPTERS = 3;
    static constexpr int64_t ROOT_ID = 1000;
    static constexpr int64_t ALBUM_ID = 1001;

    // `send` hands an event to the communication client.
    AppleDriver(const Settings& settings, std::function<void(qrn::communication::event::QrnEventPtr)> send);

    void handleRequest(const qrn::communication::event::QrnEvent& request);
    // Real time went on by `ms`; sends what playing produced.
    void tick(uint32_t ms);
    // "send ID FIELD...", "quiet NAME", "answer NAME", "disconnect"; false
    // for an unknown line.
    bool handleLine(const std::string& line);

    // The request's fields after the handle, in decimal.
    static std::string fieldText(const qrn::communication::event::QrnEvent& request);
    static std::string shortName(const std::string& name);

private:
    void send(qrn::communication::event::QrnEvent* event);
    void answer(uint32_t id, const qrn::communication::event::QrnEvent& request);
    api::trackInfo track() const;
    api::deviceInfo device() const;
    // The browse path of the folder ids from the root; false for an unknown id.
    bool pathOf(const std::vector<int64_t>& ids, api::pathInfo& path) const;
    std::vector<api::entryInfo> entriesOf(int64_t folder) const;
    void playIndex(uint32_t index);
    void setState(api::StatePlayback state);

    Settings m_S;
    std::function<void(qrn::communication::event::QrnEventPtr)> m_Send;
    std::set<std::string> m_Quiet;
    api::StatePlayback m_State;
    uint32_t m_Current;
    uint32_t m_PositionMs;
    uint32_t m_Chapter;
    uint32_t m_Carry;
    api::pathInfo m_BrowserPaths[4];
    api::pathInfo m_PlaybackPath;
    std::vector<uint32_t> m_LastPlayed;
};

}}}
