// The failure of a SOAP action as the UPnP control layer carries it: an error
// code and its description. Action implementations throw it, the SOAP client
// throws it for every failed call, and callers compare its code with the
// named constants below. FaultCode is the static record each constant is.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace qrn { namespace media { namespace upnp { namespace soap {

struct FaultCode {
    int32_t code;
    const char* description;
};

class Fault : public std::exception {
public:
    Fault() : m_ErrorCode(0), m_FromPeer(false) {}
    Fault(int32_t code, const std::string& description)
        : m_ErrorCode(code), m_Description(description), m_FromPeer(false)
    {
    }
    Fault(const FaultCode& code) : m_ErrorCode(code.code), m_Description(code.description), m_FromPeer(false) {}
    ~Fault() override {}

    // A fault the peer answered with (its UPnPError, or a SOAP Fault without
    // one): the only kind a tool may show as the server's error.
    static Fault fromPeer(int32_t code, const std::string& description);
    // This fault as the client reports it for an exchange that failed on
    // this side (no answer, an answer past the local limit, empty, or no SOAP
    // answer): code and description stay, for callers that compare them, and
    // the cause says in words what went wrong.
    Fault withCause(const std::string& cause) const;

    int32_t getErrorCode() const { return m_ErrorCode; }
    const char* what() const noexcept override { return m_Description.c_str(); }
    bool isFromPeer() const { return m_FromPeer; }
    // What went wrong in a failed exchange; empty for any other fault.
    const std::string& getCause() const { return m_Cause; }

    // Generic control errors and the stack's own codes 9000 to 9002.
    static const FaultCode INVALID_ACTION;
    static const FaultCode INVALID_ARGS;
    static const FaultCode ACTION_FAILED;
    static const FaultCode ARGUMENT_VALUE_INVALID;
    static const FaultCode ARGUMENT_VALUE_OUT_OF_RANGE;
    static const FaultCode OPTIONAL_ACTION_NOT_IMPLEMENTED;
    static const FaultCode OUT_OF_MEMORY;
    static const FaultCode HUMAN_INTERVENTION_REQUIRED;
    static const FaultCode STRING_ARGUMENT_TOO_LONG;
    static const FaultCode NETWORK_ERROR;
    static const FaultCode LOCAL_ERROR;
    static const FaultCode BAD_ADDRESS;

private:
    int32_t m_ErrorCode;
    std::string m_Description;
    bool m_FromPeer;
    std::string m_Cause;
};

}}}}
