// The journalling half of the recording test services of the media player
// and media browser interfaces: every request and refresh a service object
// receives is written to a shared CallJournal as "<tag>:<call>", the call in
// the HMI test peer's notation, and a hook may then answer or throw.
#pragma once

#include <functional>
#include <string>

#include "tests/app/hmi/dsi/PeerRepr.h"
#include "tests/app/hmi/dsi/RecordingMediaBase.h"

namespace qrn { namespace test {

class ServiceRecorder {
public:
    ServiceRecorder(const std::string& tag, CallJournal& journal) : m_Tag(tag), m_Journal(journal) {}

    // Runs after a call is journalled, with the operation's name.
    std::function<void(const std::string& operation)> hook;

protected:
    template <class... Args>
    void record(const char* operation, const Args&... args)
    {
        m_Journal.add(m_Tag + ":" + peerCall(operation, args...));
        if (hook) {
            hook(operation);
        }
    }

private:
    std::string m_Tag;
    CallJournal& m_Journal;
};

}}
