// A media base service for tests: every request and refresh it receives is
// written to a journal shared by several objects (so the order across
// objects shows), as "<tag>:<operation>(<arguments>)"; a hook may answer
// through a listener or throw.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/hmi/dsi/media/DSIMediaBase.h"

namespace qrn { namespace test {

class CallJournal {
public:
    void add(const std::string& call);
    // Waits until the journal holds `count` calls; false after 10 s.
    bool waitFor(size_t count);
    std::vector<std::string> calls();
    void clear();

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::vector<std::string> m_Calls;
};

class RecordingMediaBase : public halden2::hmi::dsi::media::DSIMediaBase {
public:
    RecordingMediaBase(int32_t instanceId, const std::string& tag, CallJournal& journal);
    RecordingMediaBase(int32_t instanceId, const std::string& tag, CallJournal& journal, bool registerNow);
    ~RecordingMediaBase() override;

    // Runs after a call is journalled, with the operation's name.
    std::function<void(const std::string& operation)> hook;

    void setPreferredLanguage(const common::types::SmartPtr<std::string>& language) override;
    void setParentalML(int32_t level) override;
    void ejectMedium(int64_t deviceId, int64_t mediumId) override;
    void requestResetFactorySettings(int32_t mask) override;
    void launchApp(int64_t deviceId, int64_t mediumId, const common::types::SmartPtr<std::string>& app) override;
    void profileChange(int32_t profile) override;
    void profileCopy(int32_t sourceProfile, int32_t targetProfile) override;
    void profileReset(int32_t profile) override;
    void profileResetAll() override;

    void updateParentalML() override;
    void updatePreferredLanguage() override;
    void updateMediaList() override;
    void updateDeviceList() override;
    void updateCustomerUpdate() override;
    void updateApplicationVersion() override;
    void updateMetadataDBVersion() override;
    void updateProfileState() override;

private:
    void record(const std::string& operation, const std::string& arguments = "");

    std::string m_Tag;
    CallJournal& m_Journal;
    bool m_Owned;
};

}}
