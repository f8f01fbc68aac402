// The diagnosis handler: turns the unit's coding, vehicle configuration and
// adaption values into the set of media devices that exist, answers
// measurement requests with the card readers', the optical drive's and the
// active source's data, and polls the optical drive every 5000 ms for its
// information block, from which it derives the over-temperature protection,
// the "Cable" and "Mecha" error-memory entries and the drive report.
//
// The application owns and starts it; the system-event handler hands it the
// diagnosis records on the delivery thread; the media base asks whether the
// disc is overheated; the last-state memory keeps the mechanism-error count
// (saveMechaState / loadMechaState). Every entry point takes the recursive
// application mutex; timer expiries come on the main thread, where each
// also runs the application's health tick and heap check.
#pragma once

#include <cstdint>
#include <memory>

#include "common/dispatch/ITimerListener.h"
#include "common/dispatch/TimerEvent.h"
#include "common/ipc/RpcBuffer.h"
#include "communication/carcom/diagnosis/interfaces/DiagnosisEvents.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

class MediaApplication;

class DiagHandler : public qrn::common::dispatch::ITimerListener {
public:
    typedef qrn::carcom::diagnosis::interfaces::general::C_CodingInformation Coding;
    typedef qrn::carcom::diagnosis::interfaces::general::C_VehicleConfiguration VehicleConfiguration;
    typedef qrn::carcom::diagnosis::interfaces::media::C_DiagRequest_AdaptionDataMedia AdaptionRequest;
    typedef qrn::carcom::diagnosis::interfaces::media::C_DiagRequest_MeasurementDataMedia MeasurementRequest;
    typedef qrn::carcom::diagnosis::interfaces::media::C_DiagResponse_MeasurementDataMedia MeasurementResponse;

    static constexpr int TIMER_DRIVE = 1;
    static constexpr uint32_t FIRST_POLL_MS = 2000;
    static constexpr uint32_t POLL_MS = 5000;
    static constexpr uint32_t DRIVE_BLOCK_SIZE = 18;
    static constexpr uint32_t CARD_BLOCK_SIZE = 20;
    // Readings above this temperature count towards overheating.
    static constexpr uint8_t TEMPERATURE_LIMIT = 86;
    static constexpr uint8_t TEMPERATURE_HIGH_COUNT = 3;
    static constexpr uint8_t CABLE_COUNT = 5;
    static constexpr uint8_t MECHA_EPISODE = 5;
    // The runtime option "-nt": the disc never overheats.
    static constexpr uint32_t OPT_NO_TEMPERATURE = 4;

    static constexpr uint32_t EV_START_A = 0x08030858;
    static constexpr uint32_t EV_START_B = 0x080308BE;
    static constexpr uint32_t EV_TEMP_NORMAL = 0x080C1233;
    static constexpr uint32_t EV_TEMP_HIGH = 0x080C1234;
    static constexpr uint32_t EV_CODING_DONE = 0x08030859;
    static constexpr uint32_t EV_ADAPTION_RESPONSE = 0x080308BD;
    static constexpr uint32_t EV_MEASUREMENT_RESPONSE = 0x080307C5;
    static constexpr uint32_t EV_CABLE = 0x08030840;
    static constexpr uint32_t EV_MECHA = 0x08030846;

    explicit DiagHandler(MediaApplication* application);
    ~DiagHandler() override;
    DiagHandler(const DiagHandler&) = delete;
    DiagHandler& operator=(const DiagHandler&) = delete;

    // Arms the first poll, reports the temperature state and sends the two
    // start events.
    void start();
    void timerFired(int timerId) override;

    void onCodingInformation(const Coding& coding);
    // The caller holds the application mutex.
    void onVehicleConfiguration(const VehicleConfiguration& configuration);
    void onAdaptionRequest(const AdaptionRequest& request);
    void onMeasurementRequest(const MeasurementRequest& request);
    void resetMecha();

    bool isDiscOverheated(int32_t deviceId) const;

    // The mechanism-error count 0..3 as one char of the root record; a
    // stored value above 3 reads as 0. Loading turns mechanism monitoring
    // on and reports the "Mecha" entry. Both take the application mutex.
    void saveMechaState(qrn::common::ipc::RpcBuffer& buffer);
    void loadMechaState(qrn::common::ipc::RpcBuffer& buffer);
    uint8_t getMechaErrorCount() const { return m_MechaErrorCount; }
    void setMechaErrorCount(uint8_t count) { m_MechaErrorCount = count; }
    bool isMechaMonitoring() const { return m_MechaMonitoring; }
    uint8_t getTemperatureCount() const { return m_TemperatureCount; }
    uint8_t getCableCount() const { return m_CableCount; }
    uint8_t getMechaCount() const { return m_MechaCount; }
    MediaApplication* getApplication() const { return m_Application; }

private:
    static constexpr uint8_t MECHA_ERROR_MAX = 3;

    void queryOpticalDriveInfo();
    void checkTemperature();
    void reportTemperature();
    void sendDriveReport();
    void checkCable();
    void reportCable();
    void checkMecha();
    void reportMecha();
    void reportErrorMemory(uint32_t eventId, bool error, const char* name);
    void applyCoding();
    bool driveBlockValid() const { return m_Drive[8] != 0 && m_Drive[9] != 0; }
    void processCardReaderDiagnosis(int32_t deviceId, uint32_t entry, MeasurementResponse& response);
    void processOpticalDriveDiagnosis(MeasurementResponse& response);
    void processPlayerDiagnosis(MeasurementResponse& response);
    void send(qrn::communication::event::QrnEventPtr event);

    MediaApplication* m_Application;
    std::unique_ptr<qrn::common::dispatch::TimerEvent> m_Timer;
    uint8_t m_Drive[DRIVE_BLOCK_SIZE];
    uint8_t m_TemperatureCount = 0;
    uint8_t m_CableCount = 0;
    uint8_t m_CableState = 0;
    uint8_t m_MechaCount = 0;
    uint8_t m_MechaErrorCount = 0;
    bool m_MechaMonitoring = false;
    bool m_CodingReceived = false;
    int32_t m_UsbCoding = 0;
    bool m_BluetoothCoded = false;
    bool m_AuxCoded = false;
    bool m_NetworkCoded = false;
    bool m_AdaptionReceived = false;
    bool m_AdaptionValue0 = false;
    bool m_AdaptionValue1 = false;
    bool m_ConfigurationReceived = false;
    bool m_ConfigurationNetwork = false;
    int32_t m_CardCoding = 0;
};

}}}}
