/*
 * Records the requests and refreshes that reach a media base service, and lets a test wait for
 * them from another thread. Each overridden method formats its arguments and calls record, which
 * adds the line to the shared CallJournal and then runs the hook. The journal's mutex guards its
 * list, so objects on different threads may write to one journal while the test reads it.
 */
#include "tests/app/hmi/dsi/RecordingMediaBase.h"

namespace qrn { namespace test {

using common::types::SmartPtr;

void CallJournal::add(const std::string& call)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Calls.push_back(call);
    m_Changed.notify_all();
}

bool CallJournal::waitFor(size_t count)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    // At least `count` calls suffice, so a surplus goes unnoticed here; a test that needs the
    // exact number compares calls() afterwards. Calls already present count too, and a count of 0
    // returns at once.
    return m_Changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_Calls.size() >= count; });
}

std::vector<std::string> CallJournal::calls()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // The copy is made under the lock, so calls added later do not alter what the test is looking
    // at.
    return m_Calls;
}

void CallJournal::clear()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Later waits count from zero again, not from the total since the start.
    m_Calls.clear();
}

namespace {

std::string text(const SmartPtr<std::string>& value)
{
    // Differs from peerRepr, which writes None for null and escapes quotes. Here null gives null
    // and the text null gives 'null', so the two stay distinct.
    return value.isNull() ? "null" : "'" + *value + "'";
}

}

RecordingMediaBase::RecordingMediaBase(int32_t instanceId, const std::string& tag, CallJournal& journal)
    : DSIMediaBase(instanceId), m_Tag(tag), m_Journal(journal), m_Owned(true)
{
    // As the application's services do: register as the last step.
    registerWithProxy();
}

// Leaves registration to the base, which receives registerNow; the destructor of this class then
// does not unregister.
RecordingMediaBase::RecordingMediaBase(int32_t instanceId, const std::string& tag, CallJournal& journal,
                                       bool registerNow)
    : DSIMediaBase(instanceId, registerNow), m_Tag(tag), m_Journal(journal), m_Owned(false)
{
}

RecordingMediaBase::~RecordingMediaBase()
{
    // True only for the constructor that registered by itself. It unregisters here, while the
    // overrides and members are still alive.
    if (m_Owned) {
        unregisterFromProxy();
    }
}

void RecordingMediaBase::record(const std::string& operation, const std::string& arguments)
{
    // Tag a with device 5 and medium 9 gives "a:ejectMedium(5, 9)".
    m_Journal.add(m_Tag + ":" + operation + "(" + arguments + ")");
    // The hook runs after the journal's lock is released, so it may use the journal itself. If it
    // throws, the call is already recorded; and waitFor can return before the hook has finished.
    if (hook) {
        hook(operation);
    }
}

void RecordingMediaBase::setPreferredLanguage(const SmartPtr<std::string>& language)
{
    record("setPreferredLanguage", text(language));
}

void RecordingMediaBase::setParentalML(int32_t level)
{
    record("setParentalML", std::to_string(level));
}

void RecordingMediaBase::ejectMedium(int64_t deviceId, int64_t mediumId)
{
    record("ejectMedium", std::to_string(deviceId) + ", " + std::to_string(mediumId));
}

void RecordingMediaBase::requestResetFactorySettings(int32_t mask)
{
    record("requestResetFactorySettings", std::to_string(mask));
}

void RecordingMediaBase::launchApp(int64_t deviceId, int64_t mediumId, const SmartPtr<std::string>& app)
{
    record("launchApp", std::to_string(deviceId) + ", " + std::to_string(mediumId) + ", " + text(app));
}

void RecordingMediaBase::profileChange(int32_t profile)
{
    record("profileChange", std::to_string(profile));
}

void RecordingMediaBase::profileCopy(int32_t sourceProfile, int32_t targetProfile)
{
    record("profileCopy", std::to_string(sourceProfile) + ", " + std::to_string(targetProfile));
}

void RecordingMediaBase::profileReset(int32_t profile)
{
    record("profileReset", std::to_string(profile));
}

void RecordingMediaBase::profileResetAll()
{
    // The default argument is an empty string, which leaves "profileResetAll()".
    record("profileResetAll");
}

void RecordingMediaBase::updateParentalML()
{
    record("updateParentalML");
}

void RecordingMediaBase::updatePreferredLanguage()
{
    record("updatePreferredLanguage");
}

void RecordingMediaBase::updateMediaList()
{
    record("updateMediaList");
}

void RecordingMediaBase::updateDeviceList()
{
    record("updateDeviceList");
}

void RecordingMediaBase::updateCustomerUpdate()
{
    record("updateCustomerUpdate");
}

void RecordingMediaBase::updateApplicationVersion()
{
    record("updateApplicationVersion");
}

void RecordingMediaBase::updateMetadataDBVersion()
{
    record("updateMetadataDBVersion");
}

void RecordingMediaBase::updateProfileState()
{
    record("updateProfileState");
}

}}
