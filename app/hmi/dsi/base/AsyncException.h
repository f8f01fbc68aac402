// The exception by which a service refuses an HMI request: a code and a text
// that the request proxy sends back to the HMI as the error reply. what() is
// the standard one; catchers read the code and the message.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace base {

class AsyncException : public std::exception {
public:
    AsyncException(int32_t code, const std::string& message) : m_Code(code), m_Message(message) {}

    int32_t getCode() const { return m_Code; }
    const std::string& getMessage() const { return m_Message; }

private:
    int32_t m_Code;
    std::string m_Message;
};

}}}}}
