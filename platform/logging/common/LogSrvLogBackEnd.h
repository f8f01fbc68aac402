// Log back end that sends the process's log output to the unit's log server
// through the communication client. Made by LogSrvLogBackEndFactory for the
// sink "logsrv" with an argument text "CHANNEL[,SUBCHANNEL]":
//   channel 999: every log event is sent whole (event 0x070a0065);
//   channel 0:   every formatted line is sent as one text event (0x070a0066);
//   otherwise:   every formatted line is cut into frames of at most 252 bytes,
//                each behind a header 0x80 CHANNEL N (sub-channel 0) or
//                0x80 CHANNEL N+3 0x80 SUBCHANNEL N, one text event each.
// When the unit's "/cpu" entry exists, "main." is put right after the
// line's second '['. The logging manager calls write from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/logging/LogBackEnd.h"
#include "common/logging/LogLayout.h"

namespace qrn { namespace communication { class ICommunicationClient; } }

namespace qrn { namespace halden2 { namespace logging { namespace common {

class LogSrvLogBackEnd : public qrn::common::logging::LogBackEnd {
public:
    static constexpr uint32_t EVENT_CHANNEL = 999;
    static constexpr size_t FRAME_TEXT_MAX = 252;

    // `client` null: the process's communication client.
    explicit LogSrvLogBackEnd(const std::string& argument, communication::ICommunicationClient* client = nullptr);

    void write(const qrn::common::logging::LogRecord& record) override;
    // Sends one formatted line as text events.
    void writeText(const std::string& line);

    void setLayout(std::shared_ptr<const qrn::common::logging::LogLayout> layout);
    std::shared_ptr<const qrn::common::logging::LogLayout> getLayout() const;

    uint32_t getChannel() const { return m_Channel; }
    uint32_t getSubChannel() const { return m_SubChannel; }
    bool hasMainPrefix() const { return m_MainPrefix; }

    // The line with "main." after its second '[' (unchanged with fewer).
    static std::string withMainPrefix(const std::string& line);
    // The frames of one line for the channel and sub-channel.
    static std::vector<std::string> frames(const std::string& line, uint32_t channel, uint32_t subChannel);

private:
    communication::ICommunicationClient* client() const;

    bool m_MainPrefix = false;
    uint32_t m_Channel = 0;
    uint32_t m_SubChannel = 0;
    communication::ICommunicationClient* m_Client;
    std::shared_ptr<const qrn::common::logging::LogLayout> m_Layout;
};

}}}}
