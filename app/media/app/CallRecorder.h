// Keeps the names of the calls that reach an object whose work is not done
// here yet (the HMI services and handlers before they are filled in, the
// audio operations), so that the application's tests can see that they are
// called where they belong, with what. Safe from any thread.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace qrn { namespace halden2 { namespace media { namespace app {

class CallRecorder {
public:
    std::vector<std::string> calls() const
    {
        std::lock_guard<std::mutex> lock(m_CallMutex);
        return m_Calls;
    }
    void clearCalls()
    {
        std::lock_guard<std::mutex> lock(m_CallMutex);
        m_Calls.clear();
    }

protected:
    void record(const std::string& call)
    {
        std::lock_guard<std::mutex> lock(m_CallMutex);
        m_Calls.push_back(call);
    }

private:
    mutable std::mutex m_CallMutex;
    std::vector<std::string> m_Calls;
};

}}}}
