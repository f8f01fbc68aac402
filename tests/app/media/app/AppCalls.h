// Call listeners a test installs on the application's observed objects
// (last-state memory, HMI services, handlers): each keeps the names of the
// calls that reached its object, for the test to compare.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "app/media/app/CallListener.h"
#include "app/media/app/EntryDetailHandler.h"
#include "app/media/app/MediaApplication.h"
#include "app/media/app/MediaBaseImpl.h"
#include "app/media/app/MediaBrowserImpl.h"
#include "app/media/app/MediaLSM.h"
#include "app/media/app/MediaPlayerImpl.h"
#include "app/media/app/RadioTaggingImpl.h"
#include "app/media/app/SpeechHandler.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

class CallLog : public CallListener {
public:
    void called(const std::string& call) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Calls.push_back(call);
    }
    std::vector<std::string> calls() const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Calls;
    }
    size_t count(const std::string& call) const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return static_cast<size_t>(std::count(m_Calls.begin(), m_Calls.end(), call));
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Calls.clear();
    }

private:
    mutable std::mutex m_Mutex;
    std::vector<std::string> m_Calls;
};

// One log per observed object; installed until the application goes.
struct AppCalls {
    void install(MediaApplication& app)
    {
        app.getLsm().setCallListener(&lsm);
        app.getPlayer().setCallListener(&player);
        app.getMediaBase().setCallListener(&mediaBase);
        app.getSpeechHandler().setCallListener(&speech);
        app.getEntryDetailHandler().setCallListener(&entryDetail);
        app.getRadioTagging().setCallListener(&radioTagging);
        for (int i = 0; i < MediaApplication::BROWSER_COUNT; ++i) {
            app.getBrowser(i).setCallListener(&browsers[i]);
        }
    }

    CallLog lsm;
    CallLog player;
    CallLog mediaBase;
    CallLog speech;
    CallLog entryDetail;
    CallLog radioTagging;
    CallLog browsers[MediaApplication::BROWSER_COUNT];
};

}}}}
