/*
 * Builds the process's single DeviceInfo from hardware codes, given or read over GPIO, and from a
 * hardware information value read through a persistence reader. The constructor passes the codes
 * to m_Logic first, then load() adds the value, either in the constructor or in the object's own
 * thread. A deadline on the steady clock bounds the waiting, and load() sets m_Configured when it
 * ends, whether or not a value was read.
 */
#include "platform/deviceconfig/core/DeviceInfo.h"

#include <chrono>
#include <mutex>

#include "common/ipc/Ipc.h"
#include "platform/definitions/j5/Gpio.h"
#include "platform/deviceconfig/common/HardwarePersistenceReader.h"
#include "platform/deviceconfig/core/GpioLineReader.h"

namespace qrn { namespace halden2 { namespace deviceconfig { namespace core {

namespace {

uint64_t nowMs()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// The one instance; made under the mutex by whichever getInstance comes
// first, so that callers meanwhile wait for the whole read. Never destroyed:
// threads may still ask it while the process exits.
std::mutex g_InstanceMutex;
DeviceInfo* g_Instance = nullptr;

// Only the first call runs `make`; later calls get the existing instance and their arguments have
// no effect. If getInstance() comes first, a later getInstance(true) therefore starts no
// persistence read.
template <class Make>
DeviceInfo& obtain(Make make)
{
    std::lock_guard<std::mutex> lock(g_InstanceMutex);
    if (g_Instance == nullptr) {
        g_Instance = make();
    }
    return *g_Instance;
}

}

DeviceInfo& DeviceInfo::getInstance(bool runInThread)
{
    // Never deleted, like the instance that keeps the pointer, because the thread may still be
    // using it at exit.
    static common::HardwarePersistenceReader* reader = new common::HardwarePersistenceReader();
    return obtain([runInThread] { return new DeviceInfo(false, 0, 0, reader, runInThread); });
}

DeviceInfo& DeviceInfo::getInstance(uint8_t variantCode, uint8_t revisionCode)
{
    return obtain([=] { return new DeviceInfo(true, variantCode, revisionCode, nullptr, false); });
}

DeviceInfo& DeviceInfo::getInstance()
{
    return obtain([] { return new DeviceInfo(false, 0, 0, nullptr, false); });
}

DeviceInfo::DeviceInfo(bool codesGiven, uint8_t variantCode, uint8_t revisionCode, IPersistenceReader* reader,
                       bool runInThread, const VariantRow* rows, size_t rowCount)
    : Thread("DeviceInfo Config Thread"),
      m_Logic(rows, rowCount),
      m_RunInThread(runInThread),
      m_ReadCodesFromGpio(!codesGiven),
      m_PersistenceReader(reader),
      m_Deadline(nowMs() + READ_BUDGET_MS),
      m_Logger("qrn.halden2.deviceconfig")
{
    if (codesGiven) {
        m_VariantCode = variantCode;
        m_RevisionCode = revisionCode;
    }
    // Without codes m_Logic is not told any, and construction goes on to the hardware information.
    if (!m_ReadCodesFromGpio || readCodesFromGpio()) {
        m_Logic.setHardwareCodes(m_VariantCode, m_RevisionCode);
    }
    // The thread is started last, since run() uses the members set up above.
    if (m_RunInThread) {
        start();
    } else {
        load();
    }
}

DeviceInfo::~DeviceInfo()
{
    // run() works on this object's members, so the thread has to end before they go.
    join();
}

void DeviceInfo::run()
{
    // The thread gets a full budget of its own; time spent on GPIO in the constructor does not
    // count. Without a thread, both share one deadline.
    m_Deadline = nowMs() + READ_BUDGET_MS;
    load();
}

uint32_t DeviceInfo::remainingMs() const
{
    uint64_t now = nowMs();
    // The comparison comes first because the unsigned subtraction would wrap to a huge time once
    // the deadline has passed.
    return now >= m_Deadline ? 0 : static_cast<uint32_t>(m_Deadline - now);
}

bool DeviceInfo::readCodesFromGpio()
{
    qrn::common::ipc::Object* server = qrn::common::ipc::getNamedObject(definitions::j5::GPIO_SERVER);
    if (server == nullptr) {
        m_Logger.at(5) << "no GPIO server " << definitions::j5::GPIO_SERVER << ", hardware codes unknown";
        return false;
    }
    uint32_t revision = 0;
    uint32_t variant = 0;
    // Worked out anew for each line, so slow answers shorten the waits that follow.
    auto timeout = [this] { return remainingMs() < GPIO_TIMEOUT_MS ? remainingMs() : GPIO_TIMEOUT_MS; };
    bool ok = GpioLineReader(server, 0).read(revision, timeout()) && GpioLineReader(server, 1).read(variant, timeout());
    if (ok && (revision & 0xFF || variant & 0xFF)) {
        uint32_t bit0 = 0;
        ok = GpioLineReader(server, 2).read(bit0, timeout());
        variant = (variant & 0xFE) | bit0;
    }
    qrn::common::ipc::unlinkObject(server);
    if (!ok) {
        m_Logger.at(5) << "GPIO server did not answer, hardware codes unknown";
        return false;
    }
    // Stored only after all the reads succeeded, so a partial answer never changes the members.
    m_RevisionCode = static_cast<uint8_t>(revision);
    m_VariantCode = static_cast<uint8_t>(variant);
    return true;
}

void DeviceInfo::load()
{
    // With no reader there is nothing to wait for, so the information counts as applied at once.
    if (m_PersistenceReader == nullptr) {
        m_HardwareInfoApplied = true;
        m_Configured = true;
        return;
    }
    // A second limit beside the deadline: it falls by the sleep time per retry, which bounds the
    // number of rounds independently of the clock.
    int32_t budget = 10000;
    for (;;) {
        uint32_t value = 0;
        uint32_t left = remainingMs();
        int32_t status = left == 0 ? IPersistenceReader::READ_RETRY
                                   : m_PersistenceReader->read(value, left < PERSISTENCE_TIMEOUT_MS
                                                                          ? left : PERSISTENCE_TIMEOUT_MS);
        ++m_ReadCount;
        if (status == IPersistenceReader::READ_OK) {
            m_Logic.setHardwareInfo(value);
            m_HardwareInfoApplied = true;
            break;
        }
        if (status != IPersistenceReader::READ_RETRY) {
            break;
        }
        budget -= static_cast<int32_t>(RETRY_SLEEP_MS);
        // Gives up when the sleep would use up the remaining time, as no read could follow it.
        if (remainingMs() <= RETRY_SLEEP_MS || budget <= 0) {
            m_Logger.at(5) << "HWINFO not read within " << READ_BUDGET_MS << " ms";
            break;
        }
        qrn::common::system::Thread::sleep(RETRY_SLEEP_MS);
    }
    // Also reached after a failure; m_HardwareInfoApplied is what tells the two endings apart.
    m_Configured = true;
}

}}}}
