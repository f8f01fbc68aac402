/*
 * Sends log records to the log server, either whole or as formatted text, depending on the channel
 * parsed from the sink's argument. write picks the form; the text path goes through writeText,
 * which adds the prefix, cuts the line into frames and sends each as its own event. A per-thread
 * flag spans every send and makes output logged meanwhile on the same thread vanish instead of
 * recursing. The channel numbers and prefix flag are fixed at construction, while the layout can
 * be swapped at any time.
 */
#include "platform/logging/common/LogSrvLogBackEnd.h"

#include <atomic>
#include <sstream>
#include <sys/stat.h>

#include "common/utils/Paths.h"
#include "communication/ICommunicationClient.h"
#include "platform/logging/common/LogSrvEvents.h"

namespace qrn { namespace halden2 { namespace logging { namespace common {

using communication::event::QrnEventPtr;
using qrn::common::logging::LogEvent;
using qrn::common::logging::LogLayout;
using qrn::common::logging::LogRecord;

namespace {

// Set while this thread sends log output: the communication client may log
// on the way, and a line about sending a line must not be sent again.
thread_local bool t_Sending = false;

// Holds t_Sending for one block and clears it even when a send throws. It clears the flag rather
// than restoring it, so scopes must not nest; both users test the flag first.
class SendingScope {
public:
    SendingScope() { t_Sending = true; }
    ~SendingScope() { t_Sending = false; }
};

// An unsigned decimal number after optional blanks; false when none.
bool readNumber(std::istringstream& in, uint32_t& value)
{
    unsigned long number = 0;
    in >> std::ws;
    // The digit test comes first because stream extraction into an unsigned type also accepts a
    // sign: "-1" would otherwise be read as a huge number.
    if (in.peek() < '0' || in.peek() > '9' || !(in >> number)) {
        return false;
    }
    value = static_cast<uint32_t>(number);
    return true;
}

}

LogSrvLogBackEnd::LogSrvLogBackEnd(const std::string& argument, communication::ICommunicationClient* client)
    : m_Client(client), m_Layout(std::make_shared<LogLayout>())
{
    std::istringstream in(argument);
    char separator = 0;
    // Any non-blank character serves as separator. "5,7" gives channel 5 and sub-channel 7, "999"
    // leaves the sub-channel 0, and an empty text leaves both 0.
    if (readNumber(in, m_Channel) && (in >> separator)) {
        readNumber(in, m_SubChannel);
    }
    struct stat info;
    // Looked up once here, so a "/cpu" entry that appears later does not change the prefix.
    m_MainPrefix = ::stat(qrn::common::utils::Paths::resolve("/cpu").c_str(), &info) == 0;
}

communication::ICommunicationClient* LogSrvLogBackEnd::client() const
{
    // Looked up at each call when no client was given, so the back end can exist before the
    // process's client does.
    return m_Client ? m_Client : communication::ICommunicationClient::getInstance();
}

void LogSrvLogBackEnd::setLayout(std::shared_ptr<const LogLayout> layout)
{
    // Pairs with the atomic load in getLayout: a thread that is formatting keeps the old layout
    // alive through its own pointer. The layout must not be null, since write uses it unchecked.
    std::atomic_store(&m_Layout, std::move(layout));
}

std::shared_ptr<const LogLayout> LogSrvLogBackEnd::getLayout() const
{
    return std::atomic_load(&m_Layout);
}

void LogSrvLogBackEnd::write(const LogRecord& record)
{
    // Tested before formatting, so a nested record costs no work.
    if (t_Sending) {
        return;
    }
    if (m_Channel != EVENT_CHANNEL) {
        writeText(getLayout()->format(record));
        return;
    }
    communication::ICommunicationClient* com = client();
    if (com == nullptr) {
        return;
    }
    // Set before the event is built, so that anything logged while converting the record is
    // dropped too.
    SendingScope scope;
    QrnEventPtr event(new LogSrvLogEvent(LogSrvIds::LOG_EVENT, LogEvent::fromRecord(record)));
    com->send(event);
}

void LogSrvLogBackEnd::writeText(const std::string& line)
{
    communication::ICommunicationClient* com = client();
    if (com == nullptr || t_Sending) {
        return;
    }
    SendingScope scope;
    for (const std::string& frame : frames(m_MainPrefix ? withMainPrefix(line) : line, m_Channel, m_SubChannel)) {
        QrnEventPtr event(new LogSrvTextEvent(LogSrvIds::LOG_TEXT, frame));
        com->send(event);
    }
}

// Example: "[a] [b] text" has its second '[' at index 4, so the insertion at 5 gives "[a] [main.b]
// text".
std::string LogSrvLogBackEnd::withMainPrefix(const std::string& line)
{
    size_t first = line.find('[');
    size_t second = first == std::string::npos ? first : line.find('[', first + 1);
    if (second == std::string::npos) {
        return line;
    }
    std::string result = line;
    result.insert(second + 1, "main.");
    return result;
}

std::vector<std::string> LogSrvLogBackEnd::frames(const std::string& line, uint32_t channel, uint32_t subChannel)
{
    // Channel 0 has no header and therefore no length byte, so the line goes out uncut.
    if (channel == 0) {
        return {line};
    }
    std::vector<std::string> result;
    size_t pos = 0;
    // The body runs at least once, so an empty line still yields one frame, with length 0. A line
    // of 300 bytes yields frames of 252 and 48.
    do {
        size_t n = std::min(line.size() - pos, FRAME_TEXT_MAX);
        std::string frame;
        if (subChannel == 0) {
            frame = {char(0x80), char(channel & 0xFF), char(n)};
        } else {
            // The outer length also counts the 3-byte inner header. With n at its limit of 252 it
            // is 255, the largest value one byte holds, so FRAME_TEXT_MAX cannot grow.
            frame = {char(0x80), char(channel & 0xFF), char(n + 3), char(0x80), char(subChannel & 0xFF), char(n)};
        }
        frame.append(line, pos, n);
        result.push_back(frame);
        pos += n;
    } while (pos < line.size());
    return result;
}

}}}}
