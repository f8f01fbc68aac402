// Root of the exception family that crosses subsystem borders. Every
// exception carries a message text that what() returns.
#pragma once

#include <exception>
#include <string>

namespace qrn { namespace common { namespace errors {

class BaseException : public std::exception {
public:
    explicit BaseException(const std::string& message) : m_Message(message) {}
    ~BaseException() override = default;
    const char* what() const noexcept override { return m_Message.c_str(); }
    const std::string& getMessage() const { return m_Message; }
private:
    std::string m_Message;
};

}}}
