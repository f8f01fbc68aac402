// The Bluetooth service stand-in with one phone: answers the media
// application's request events as the service pairs them, plays nothing but
// keeps a current track, a play state and a position that runs while
// "playing" (a position event per second, N times faster than real time,
// and the next track at the end), and prints every event it receives and
// sends. Events arrive on the communication client's queue thread, the
// clock runs on a thread of its own and the input on the main thread: one
// mutex guards the state, and it is never held across a send.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/media/bluetooth/BtMediaProtocol.h"
#include "communication/IComReceive.h"
#include "communication/IEventSerializer.h"
#include "tools/btsvc/MediaTree.h"

namespace qrn { namespace tools { namespace btsvc {

class PhoneService : public communication::IEventSerializer, public communication::IComReceive {
public:
    struct Options {
        uint32_t avrcp = 3;
        std::string name = "Phone";
        std::string tree;
        uint32_t speed = 1;
    };

    // The request ids the service takes from the media application.
    static const std::vector<uint32_t>& requestIds();
    // The event's constant name without "QRNEVENT_BLUETOOTH_MEDIA_".
    static std::string shortName(uint32_t eventId);

    explicit PhoneService(const Options& options);
    ~PhoneService();

    communication::event::QrnEventPtr deserialize(common::ipc::RpcBuffer& buffer) override;
    void receiveEvent(communication::event::QrnEventPtr& event) override;

    // One input line: connect, disconnect, send ID FIELD..., quiet NAME,
    // answer NAME.
    void command(const std::string& line);

private:
    typedef std::vector<communication::event::QrnEventPtr> Events;
    typedef halden2::media::bluetooth::MediaElementList Elements;

    void handle(const communication::event::QrnEvent& event, Events& out);
    void sendAll(Events& events);
    void reportPhone(Events& out);
    void playState(uint32_t status, Events& out);
    void changePath(uint32_t instance, const std::vector<uint64_t>& uids, Events& out);
    void browsedItems(uint32_t instance, uint32_t first, uint32_t last, Events& out);
    void playItem(uint64_t uid, Events& out);
    void metadata(uint64_t uid, Events& out);
    // Makes the track current (position 0) and reports it and its path.
    void setTrack(const MediaTree::Node* track, Events& out);
    // The track `step` places away in the playing folder, wrapping.
    const MediaTree::Node* neighbour(int step) const;
    const MediaTree::Node* firstTrackBelow(const MediaTree::Node& folder) const;
    Elements pathOf(const MediaTree::Node& node) const;
    static halden2::media::bluetooth::MediaElement elementOf(const MediaTree::Node& node, uint32_t index);
    uint32_t indexInParent(const MediaTree::Node& node) const;
    void clock();

    Options m_Options;
    MediaTree m_Tree;
    std::mutex m_Mutex;
    std::condition_variable m_Wake;
    bool m_Connected = true;
    uint32_t m_PlayStatus = 0;
    const MediaTree::Node* m_Track = nullptr;
    uint32_t m_PositionMs = 0;
    std::map<uint32_t, const MediaTree::Node*> m_Browsing;
    std::set<std::string> m_Quiet;
    std::atomic<bool> m_Stop{false};
    std::thread m_Clock;
};

}}}
