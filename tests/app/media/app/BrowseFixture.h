// The media browser services on task doubles: the application of AppFixture
// with a communication client installed that keeps every event the services
// send, decoded by the HMI test peer into call texts. Device commands are
// compared with byte fixtures that python3's struct module packs.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "app/hmi/dsi/base/AsyncException.h"
#include "app/media/app/MediaBrowserImpl.h"
#include "app/media/app/PhysicalBrowser.h"
#include "communication/ICommunicationClient.h"
#include "tests/app/hmi/dsi/HmiPeer.h"
#include "tests/app/media/app/AppFixture.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

// Keeps what the services send; subscriptions are accepted, nothing is delivered.
class KeepingClient : public qrn::communication::ICommunicationClient {
public:
    void connect(const char*, const char*, bool) override {}
    qrn::communication::IComClientQueue* getQueue(const std::string&, uint32_t) override { return nullptr; }
    bool send(const qrn::communication::event::QrnEventPtr& event) override;
    bool registerObserver(qrn::communication::IComReceive*, const std::vector<uint32_t>&) override { return true; }
    bool registerObserver(qrn::communication::IComReceive*, const uint32_t*, int32_t) override { return true; }
    bool unregisterObserver(qrn::communication::IComReceive*) override { return true; }
    std::vector<std::vector<uint8_t>> take();

private:
    std::mutex m_Mutex;
    std::vector<std::vector<uint8_t>> m_Sent;
};

// The process's client, installed on first use.
KeepingClient& keepingClient();
// The hex of each python3 struct.pack argument list ("'<iii', 250, 0, 1").
std::vector<std::string> packed(const std::vector<std::string>& packs);

class BrowseFixture : public AppFixture {
protected:
    void SetUp() override
    {
        keepingClient();
        AppFixture::SetUp();
        makeTasks();
        makeApp(false);
        keepingClient().take();
    }

    MediaBrowserImpl& browser(int instance) { return m_App->getBrowser(instance); }

    // What the services sent since the last call, decoded.
    std::vector<std::string> sent()
    {
        std::vector<std::string> hex;
        for (const auto& bytes : keepingClient().take()) {
            hex.push_back(qrn::test::toHex(bytes));
        }
        if (hex.empty()) {
            return hex;
        }
        std::vector<std::string> calls = qrn::test::hmiPeer("decode", hex);
        if (calls.size() != hex.size()) {
            ADD_FAILURE() << "the peer decoded " << calls.size() << " of " << hex.size() << " events, first "
                          << hex[0];
        }
        return calls;
    }

    // The bytes each command the double got carried, as hex; cleared after.
    std::vector<std::string> commandHex(const std::string& device)
    {
        std::vector<std::string> out;
        for (const auto& command : task(device).commands()) {
            out.push_back(qrn::test::toHex(command.bytes));
        }
        task(device).clearCommands();
        return out;
    }

    void TearDown() override
    {
        if (HasFailure()) {
            for (const auto& record : m_Capture.backEnd().records()) {
                std::fprintf(stderr, "log %s\n", record.text.c_str());
            }
        }
        AppFixture::TearDown();
    }

    // How often the media browsers logged exactly `text`.
    size_t countLog(const std::string& text)
    {
        size_t n = 0;
        for (const auto& record : m_Capture.backEnd().recordsOf("qrn.media.DSI.browser")) {
            n += record.text.find(text) != std::string::npos;
        }
        return n;
    }

    // Runs the request; the AsyncException code it threw, 0 for none.
    template <class F>
    int32_t refusal(F&& request)
    {
        try {
            request();
        } catch (const qrn::halden2::hmi::dsi::base::AsyncException& e) {
            return e.getCode();
        }
        return 0;
    }
};

}}}}
