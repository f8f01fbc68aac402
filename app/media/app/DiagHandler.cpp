/*
 * Links the unit's diagnosis side with the media devices. A timer drives the drive watch: each
 * expiry reads a fresh block into m_Drive, and the temperature, cable and mechanism checks then
 * judge that block, each with its own counter so that one odd reading raises no error. Coding,
 * vehicle configuration and adaption arrive separately and are stored until all three are there;
 * applyCoding then sets which devices exist. Measurement requests are answered on the spot by
 * asking the device tasks. Mechanism errors outlive a restart through the last-state memory, so
 * that check waits until loadMechaState has run.
 */
#include "app/media/app/DiagHandler.h"

#include <cstring>
#include <string>

#include "app/media/app/DeviceCommand.h"
#include "app/media/app/DeviceConnection.h"
#include "app/media/app/DeviceId.h"
#include "app/media/app/MediaApplication.h"
#include "app/media/app/MediaBaseImpl.h"
#include "app/media/app/MediaLSM.h"
#include "common/system/Mutex.h"
#include "communication/ICommunicationClient.h"
#include "communication/event/QrnTemplateEvent.h"
#include "platform/system/itr/ItrDrive.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

namespace ipc = qrn::common::ipc;
namespace diag = qrn::carcom::diagnosis::interfaces;
using qrn::common::system::MutexGuard;
using qrn::communication::event::QrnEvent;
using qrn::communication::event::QrnEventPtr;
using qrn::communication::event::QrnTemplateEvent;

namespace {

// Drive block bytes.
const int DRIVE_CONNECTION = 0;
const int DRIVE_VALUE4 = 4;
const int DRIVE_VALID1 = 8;
const int DRIVE_TEMPERATURE = 13;
const int DRIVE_MECHA_GOOD = 16;
const int DRIVE_MECHA_FAULT = 17;
// Card block bytes.
const int CARD_PRESENT = 16;
const int CARD_STATUS = 17;

// What a card reader without a card stands for: the entry's defaults.
const uint8_t NO_CARD_IMAGE[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                   '-',  '-',  '-',  '-',  '-',  '-',  '-',  0xFF};

const size_t TEXT_WIDTH = 20;
const uint16_t NO_WORD = 0xFFFF;
// Differs from NO_WORD: a title is known but its bitrate is not, whereas NO_WORD stands where
// there is no title either.
const uint16_t NO_BITRATE = 0xFFFE;

// Status B of the measurement by active device id (index), 255 beyond.
const uint8_t PLAYER_STATUS[] = {255, 0, 6, 3, 4, 9, 5, 5, 8};

// Puts four bytes together, lowest first: 78 56 34 12 (hex) gives 0x12345678. The bytes are
// widened to unsigned before the shift, so a high top byte does not shift into a sign bit.
int32_t littleEndian32(const uint8_t* bytes)
{
    return static_cast<int32_t>(static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                                static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24);
}

}

DiagHandler::DiagHandler(MediaApplication* application)
    : m_Application(application), m_Timer(std::make_unique<qrn::common::dispatch::TimerEvent>(this, TIMER_DRIVE))
{
    std::memset(m_Drive, 0, sizeof m_Drive);
}

DiagHandler::~DiagHandler() = default;

void DiagHandler::start()
{
    // The timer is set again at the end of each drive poll, so a slow drive query delays the next
    // poll instead of piling up expiries.
    m_Timer->setTimer(FIRST_POLL_MS, false);
    MutexGuard guard(m_Application->getMutex());
    reportTemperature();
    send(QrnEventPtr(new QrnEvent(EV_START_A)));
    send(QrnEventPtr(new QrnEvent(EV_START_B)));
}

void DiagHandler::timerFired(int timerId)
{
    MutexGuard guard(m_Application->getMutex());
    if (timerId == TIMER_DRIVE) {
        // The query must come first, as the three checks read nothing but the block it leaves in
        // m_Drive.
        queryOpticalDriveInfo();
        checkTemperature();
        checkCable();
        checkMecha();
        m_Timer->setTimer(POLL_MS, false);
    }
    m_Application->checkHealth();
    m_Application->checkHeapSize();
}

bool DiagHandler::isDiscOverheated(int32_t deviceId) const
{
    // Only the disc can overheat; for other device ids the answer is false whatever the counter
    // says.
    return deviceId == di_Disc && m_TemperatureCount >= TEMPERATURE_HIGH_COUNT;
}

// ---- the drive watch ----------------------------------------------------------------

void DiagHandler::queryOpticalDriveInfo()
{
    DeviceConnection* connection = m_Application->getDeviceConnection(di_Disc);
    // Cleared before the health test, so an absent or dead drive leaves bytes 8 and 9 at zero.
    // driveBlockValid then fails and no check works on the previous poll's readings.
    std::memset(m_Drive, 0, sizeof m_Drive);
    if (!connection || connection->getHealth() == ch_Away || connection->getHealth() == ch_Dead) {
        return;
    }
    ipc::RpcBuffer command(256);
    command.storeInt(c_QueryHardwareInfo);
    ipc::RpcBuffer reply;
    connection->call(command, reply);
    reply.getBlob(m_Drive, DRIVE_BLOCK_SIZE);
}

void DiagHandler::checkTemperature()
{
    // Three readings in a row above the limit make the drive count as hot: 87, 90, 88 take the
    // counter to 1, 2, 3 and the third one switches. A reading of 86, or an invalid block, sets it
    // back to 0 and ends the hot state at once.
    const bool wasHigh = m_TemperatureCount >= TEMPERATURE_HIGH_COUNT;
    const uint8_t temperature = m_Drive[DRIVE_TEMPERATURE];
    if (driveBlockValid() && temperature > TEMPERATURE_LIMIT) {
        // With the option set the reading is logged but not counted, so the hot state is not
        // reached from here.
        if ((m_Application->getRuntimeOpts() & OPT_NO_TEMPERATURE) != 0) {
            m_Application->log("Disc  -> (Temp %d)", temperature);
        } else if (wasHigh) {
            // The counter rests at its limit while the drive stays hot, so nothing is logged or
            // sent again.
            return;
        } else {
            m_Application->log("Disc  -> Temp %d", temperature);
            ++m_TemperatureCount;
        }
    } else {
        m_TemperatureCount = 0;
    }
    // Reports go out just on a change between normal and hot. The device list is among them
    // because the media base asks isDiscOverheated about the disc.
    if ((m_TemperatureCount >= TEMPERATURE_HIGH_COUNT) != wasHigh) {
        m_Application->getMediaBase().sendDeviceList();
        reportTemperature();
        sendDriveReport();
    }
}

void DiagHandler::reportTemperature()
{
    const bool high = m_TemperatureCount >= TEMPERATURE_HIGH_COUNT;
    m_Application->log(high ? "  CAN <- Temp high" : "  CAN <- Temp normal");
    send(QrnEventPtr(new QrnTemplateEvent<int32_t>(high ? EV_TEMP_HIGH : EV_TEMP_NORMAL, 0)));
}

void DiagHandler::sendDriveReport()
{
    qrn::halden2::system::itr::ItrDrive report;
    report.setValue1(m_Drive[DRIVE_CONNECTION]);
    report.setValue2(static_cast<int8_t>(m_Drive[DRIVE_TEMPERATURE]));
    report.setValue3(static_cast<int8_t>(m_Drive[DRIVE_VALID1]));
    report.setValue4(m_Drive[DRIVE_VALUE4]);
    send(QrnEventPtr(new QrnTemplateEvent<qrn::halden2::system::itr::ItrDrive>(
        qrn::halden2::system::itr::ItrDrive::EVENT_ID, report)));
}

// A good connection is believed at once, a broken one only after five zero readings in a row. From
// state 1 the first zero gives state 0 and count 1, the next three bring the count to 4, and the
// fifth reports the error. A non-zero reading in between returns to state 1 and reports OK.
void DiagHandler::checkCable()
{
    if (!driveBlockValid() || !m_Application->getMediaBase().isHardwareInfoApplied()) {
        // Clearing the count but not the state makes the next valid readings report afresh: a good
        // one reports OK again, and bad ones need a full five.
        m_CableCount = 0;
        return;
    }
    if (m_Drive[DRIVE_CONNECTION] != 0) {
        // A count below the limit in state 1 means the good state was not reported since the last
        // invalid block.
        if (m_CableState == 0 || m_CableCount < CABLE_COUNT) {
            m_CableState = 1;
            m_CableCount = CABLE_COUNT;
            reportCable();
        }
    } else if (m_CableState == 1) {
        m_CableState = 0;
        m_CableCount = 1;
    } else if (m_CableCount < CABLE_COUNT && ++m_CableCount == CABLE_COUNT) {
        reportCable();
    }
}

void DiagHandler::reportCable()
{
    reportErrorMemory(EV_CABLE, m_CableState == 0, "Cable");
}

void DiagHandler::checkMecha()
{
    // Monitoring starts with loadMechaState; counting earlier would work on an error count that
    // the load then overwrites.
    if (!m_MechaMonitoring) {
        return;
    }
    if (!driveBlockValid()) {
        // Ends the current episode but keeps the error count, so faults before and after a gap in
        // the data count as separate episodes.
        m_MechaCount = 0;
        return;
    }
    // One good reading wipes the whole error history, and the cleared count is saved so that it
    // does not return after a restart.
    if (m_Drive[DRIVE_MECHA_GOOD] != 0) {
        m_MechaCount = 0;
        if (m_MechaErrorCount != 0) {
            m_MechaErrorCount = 0;
            m_Application->getLsm().requestSave();
            reportMecha();
            sendDriveReport();
        }
    } else if (m_Drive[DRIVE_MECHA_FAULT] != 0 && m_MechaCount < MECHA_EPISODE) {
        if (++m_MechaCount == MECHA_EPISODE) {
            if (m_MechaErrorCount < MECHA_ERROR_MAX) {
                ++m_MechaErrorCount;
                m_Application->getLsm().requestSave();
            }
            // Below three errors the count is saved but not reported; at three, a further episode
            // reports the error again.
            if (m_MechaErrorCount == MECHA_ERROR_MAX) {
                reportMecha();
                sendDriveReport();
            }
        }
    }
}

void DiagHandler::reportMecha()
{
    reportErrorMemory(EV_MECHA, m_MechaErrorCount >= MECHA_ERROR_MAX, "Mecha");
}

void DiagHandler::reportErrorMemory(uint32_t eventId, bool error, const char* name)
{
    const char* state = error ? "error" : "OK";
    // While the disc device is not available no event is sent; the log line in brackets marks the
    // entry as held back.
    if (!m_Application->getMediaBase().isDeviceAvailable(di_Disc)) {
        m_Application->log("  (CAN <- %s %s)", name, state);
        return;
    }
    const auto value = error ? diag::errorMemory::enums::ERROR_STATE_FAILED : diag::errorMemory::enums::ERROR_STATE_PASSED;
    send(QrnEventPtr(new diag::ErrorStateEvent(eventId, value)));
    m_Application->log("  CAN <- %s %s", name, state);
}

void DiagHandler::resetMecha()
{
    MutexGuard guard(m_Application->getMutex());
    // A save is requested only if the stored count changes, but the entry is reported in either
    // case.
    if (m_MechaErrorCount != 0) {
        m_MechaErrorCount = 0;
        m_Application->getLsm().requestSave();
    }
    m_MechaCount = 0;
    reportMecha();
}

void DiagHandler::saveMechaState(ipc::RpcBuffer& buffer)
{
    MutexGuard guard(m_Application->getMutex());
    buffer.storeChar(static_cast<char>(m_MechaErrorCount));
}

void DiagHandler::loadMechaState(ipc::RpcBuffer& buffer)
{
    MutexGuard guard(m_Application->getMutex());
    const uint8_t count = static_cast<uint8_t>(buffer.getChar());
    // The limit guards against a stored byte outside the range: 3 is kept, 7 becomes 0.
    m_MechaErrorCount = count > MECHA_ERROR_MAX ? 0 : count;
    m_MechaMonitoring = true;
    // Reported at once, so a count of 3 from the last run shows as an error before the first poll.
    reportMecha();
    m_MechaCount = 0;
}

// ---- coding -------------------------------------------------------------------------

void DiagHandler::onCodingInformation(const Coding& coding)
{
    MutexGuard guard(m_Application->getMutex());
    m_UsbCoding = coding.getByte19Bits6to7();
    m_AuxCoded = coding.getByte8Bit4();
    m_BluetoothCoded = coding.getByte16Bit1() && coding.getByte16Bit3();
    m_NetworkCoded = coding.getByte24Bit3();
    m_CodingReceived = true;
    applyCoding();
    // Sent on each coding record, even if applyCoding is still waiting for the other two.
    send(QrnEventPtr(new QrnTemplateEvent<bool>(EV_CODING_DONE, true)));
}

void DiagHandler::onVehicleConfiguration(const VehicleConfiguration& configuration)
{
    m_CardCoding = configuration.getByte10Bits0to1();
    m_ConfigurationReceived = true;
    m_ConfigurationNetwork = configuration.getByte2Bit0();
    applyCoding();
}

void DiagHandler::onAdaptionRequest(const AdaptionRequest& request)
{
    MutexGuard guard(m_Application->getMutex());
    m_AdaptionValue0 = request.isValueSet(0);
    m_AdaptionValue1 = request.isValueSet(1);
    m_AdaptionReceived = true;
    applyCoding();
    diag::media::C_DiagResponse_AdaptionDataMedia response;
    response.setBit0(1);
    send(QrnEventPtr(new diag::AdaptionResponseEvent(EV_ADAPTION_RESPONSE, response)));
}

void DiagHandler::applyCoding()
{
    // The three records may come in any order. Each one calls here, and the last to arrive lets
    // the work through; a later repeat applies the set again with the newest values.
    if (!m_CodingReceived || !m_ConfigurationReceived || !m_AdaptionReceived) {
        return;
    }
    MediaBaseImpl& base = m_Application->getMediaBase();
    // Read before the coded-off flags change, because setDeviceSet below is given the set as it
    // was before.
    const int32_t previous = base.getDeviceMask();
    // Coding 2 means the first USB device alone, whatever the adaption says. Coding 3 leaves each
    // to its adaption value: value 0 unset and value 1 set gives Usb2 only. With 0 or 1 both are
    // coded off.
    const bool usb1Exists = m_UsbCoding == 2 || (m_UsbCoding == 3 && m_AdaptionValue0);
    base.setDeviceCodedOff(di_Usb1, !usb1Exists);
    base.setDeviceCodedOff(di_Usb2, !(m_UsbCoding == 3 && m_AdaptionValue1));
    base.setDeviceCodedOff(di_Net, !(m_NetworkCoded && m_ConfigurationNetwork));
    // 1 takes away the first card reader and 2 the second; 0 and 3 leave both flags as they are.
    if (m_CardCoding == 1) {
        base.setDeviceCodedOff(di_Card1, true);
    } else if (m_CardCoding == 2) {
        base.setDeviceCodedOff(di_Card2, true);
    }
    base.setDeviceCodedOff(di_Aux, !m_AuxCoded);
    base.setDeviceCodedOff(di_Bluetooth, !m_BluetoothCoded);
    base.setDeviceSet(previous);
    base.setCodingApplied();
}

// ---- measurement --------------------------------------------------------------------

void DiagHandler::onMeasurementRequest(const MeasurementRequest& request)
{
    MutexGuard guard(m_Application->getMutex());
    MeasurementResponse response;
    // Collects which parts were filled in, one bit each: a request for bits 0 and 3 is answered
    // with group 9.
    uint8_t group = 0;
    if (request.getBit0()) {
        processCardReaderDiagnosis(di_Card1, 0, response);
        group |= 1;
    }
    if (request.getBit1()) {
        processCardReaderDiagnosis(di_Card2, 1, response);
        group |= 2;
    }
    if (request.getBit2()) {
        processOpticalDriveDiagnosis(response);
        group |= 4;
    }
    if (request.getBit3()) {
        processPlayerDiagnosis(response);
        group |= 8;
    }
    response.setGroup(group);
    send(QrnEventPtr(new diag::MeasurementResponseEvent(EV_MEASUREMENT_RESPONSE, response)));
}

void DiagHandler::processCardReaderDiagnosis(int32_t deviceId, uint32_t entry, MeasurementResponse& response)
{
    // Starts as zeros, so without a connection the present byte is 0 and the reader is answered as
    // empty.
    uint8_t card[CARD_BLOCK_SIZE] = {};
    if (DeviceConnection* connection = m_Application->getDeviceConnection(deviceId)) {
        ipc::RpcBuffer command(128);
        command.storeInt(c_QueryHardwareInfo);
        ipc::RpcBuffer reply;
        connection->call(command, reply);
        reply.getBlob(card, CARD_BLOCK_SIZE);
    }
    if (card[CARD_PRESENT] != 0) {
        response.setEntryState(entry, 1);
        response.setEntryStatus(entry, card[CARD_STATUS]);
    } else {
        response.setEntryState(entry, 0);
        response.setEntryStatus(entry, 255);
        // Only the first 16 bytes are replaced, so the decoding below serves both cases and gives
        // the defaults for an empty reader.
        std::memcpy(card, NO_CARD_IMAGE, sizeof NO_CARD_IMAGE);
    }
    response.setEntryByte2(entry, card[15]);
    response.setEntryBytes3to4(entry, card[13], card[14]);
    // The block holds these bytes in reverse, so they are taken from 12 down to 8.
    const uint8_t name[5] = {card[12], card[11], card[10], card[9], card[8]};
    response.setEntryBytes5to9(entry, name);
    response.setEntryLowNibble10(entry, card[7] & 0x0F);
    response.setEntryHighNibble10(entry, card[7] >> 4);
    // Takes bytes 3 to 6, lowest first; no alignment is needed because littleEndian32 reads byte
    // by byte.
    response.setEntryWord11(entry, static_cast<uint32_t>(littleEndian32(card + 3)));
    const uint32_t date = static_cast<uint32_t>(littleEndian32(card));
    // Only bits 8 to 19 count, that is bytes 1 and 2: with 43 and 01 (hex) there, byte 15 becomes
    // 0x14 and the nibble 3.
    response.setEntryByte15(entry, static_cast<uint8_t>(date >> 12));
    response.setEntryHighNibble16(entry, static_cast<uint8_t>((date >> 8) & 0x0F));
}

void DiagHandler::processOpticalDriveDiagnosis(MeasurementResponse& response)
{
    const MediumState* medium = m_Application->getMediumState(di_Disc, 0);
    // A missing medium is treated as type 0 and so ends as 255, like the types not named below.
    const int32_t type = medium ? medium->getMediumType() : 0;
    response.setStatusA(type == 4 || type == 6 ? 1 : type == 5 ? 0 : 255);
}

void DiagHandler::processPlayerDiagnosis(MeasurementResponse& response)
{
    const int32_t active = m_Application->getActiveDevice();
    // The table has an entry for each id from 0 to DEVICE_COUNT, so a new device id needs a new
    // entry. Both USB devices give 5.
    response.setStatusB(active >= 0 && active <= DEVICE_COUNT ? PLAYER_STATUS[active] : 255);
    const std::string dashes(TEXT_WIDTH, '-');
    response.setText1(dashes);
    response.setWord1(NO_WORD);
    response.setWord2(NO_WORD);
    response.setWord3(NO_WORD);
    std::string title = dashes;
    uint16_t bitrate = NO_WORD;
    if (DeviceConnection* connection = m_Application->getActiveDeviceConnection()) {
        ipc::RpcBuffer command(128);
        command.storeInt(c_QueryPlayerDiagnosis);
        command.storeInt(m_Application->getActiveMedium());
        ipc::RpcBuffer reply;
        connection->call(command, reply);
        const int32_t first = reply.getInt();
        // These two integers are not used but must be read, as the title follows them in the
        // reply.
        reply.getInt();
        reply.getInt();
        const std::string text = reply.getString();
        // Title and bitrate are taken together or not at all; without a title the dashes and
        // NO_WORD stay.
        if (!reply.hasError() && !text.empty()) {
            title = text;
            // Scaled down by 1000, so 192000 is sent as 192; zero or a negative value becomes
            // NO_BITRATE.
            bitrate = first > 0 ? static_cast<uint16_t>(first / 1000) : NO_BITRATE;
        }
    }
    response.setText2(title);
    response.setWord4(bitrate);
    response.setText3(dashes);
    response.setWord5(NO_WORD);
    response.setWord6(NO_WORD);
    response.setWord7(NO_WORD);
    response.setFlag(255);
}

void DiagHandler::send(QrnEventPtr event)
{
    m_Application->getComClient()->send(event);
}

}}}}
