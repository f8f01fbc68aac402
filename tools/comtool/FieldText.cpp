/*
 * Turns typed text fields into event bytes and back. Encoding cuts a field at its first colon,
 * checks the value against the named type and stores it in an RpcBuffer, whose content reaches the
 * caller's vector once the whole list has been read. Decoding walks the type list over one buffer,
 * so the types must be given in wire order; a wrong type can misread whatever follows it. Trouble
 * with received bytes shows up as a note in the text, not as a failure.
 */
#include "tools/comtool/FieldText.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <sstream>

#include "common/ipc/RpcBuffer.h"
#include "platform/system/itr/ItrDrive.h"
#include "platform/system/itr/ItrMedia.h"
#include "tools/peer/ArgText.h"

namespace qrn { namespace tools { namespace comtool {

using common::ipc::RpcBuffer;

namespace {

// A status report in its text form.
template <class Record>
std::string reportText(const char* type, RpcBuffer& in)
{
    Record record;
    record.deserialize(in);
    std::ostringstream text;
    text << type << ':' << record;
    return text.str();
}

// Base 0 takes decimal, 0x and leading-0 octal text, so "010" is 8. The end pointer rejects
// trailing characters, errno a number too large for long long; `value` is written even when the
// result is false.
bool parseInteger(const std::string& text, long long low, long long high, long long& value)
{
    char* end = nullptr;
    errno = 0;
    value = std::strtoll(text.c_str(), &end, 0);
    return !text.empty() && *end == 0 && errno == 0 && value >= low && value <= high;
}

bool encodeOne(const std::string& type, const std::string& text, RpcBuffer& out)
{
    long long value = 0;
    // The range spans signed and unsigned 32-bit numbers: 0xFFFFFFFF passes and is stored as -1,
    // the same 32 bits. A value that does not fit its type falls through to the last branch.
    if (type == "int" && parseInteger(text, INT32_MIN, UINT32_MAX, value)) {
        out.storeInt(static_cast<int32_t>(static_cast<uint32_t>(value)));
    } else if (type == "int64" && parseInteger(text, INT64_MIN, INT64_MAX, value)) {
        out.storeInt64(value);
    } else if (type == "bool" && (text == "0" || text == "1")) {
        out.storeInt(text == "1" ? 1 : 0);
    } else if (type == "char" && text.size() == 1) {
        out.storeChar(text[0]);
    } else if (type == "str") {
        out.storeString(text);
    } else if (type == "hex") {
        std::vector<uint8_t> bytes;
        if (!peer::parseHex(text, bytes)) {
            return false;
        }
        out.storeBlob(bytes.data(), static_cast<uint32_t>(bytes.size()));
    } else {
        return false;
    }
    return true;
}

std::string decodeOne(const std::string& type, RpcBuffer& in)
{
    if (type == "int") {
        return "int:" + std::to_string(in.getInt());
    }
    if (type == "int64") {
        return "int64:" + std::to_string(in.getInt64());
    }
    if (type == "bool") {
        return std::string("bool:") + (in.getInt() ? "1" : "0");
    }
    if (type == "char") {
        return std::string("char:") + in.getChar();
    }
    if (type == "str") {
        return "str:" + in.getString();
    }
    if (type == "itrdrive") {
        return reportText<halden2::system::itr::ItrDrive>("itrdrive", in);
    }
    if (type == "itrmedia") {
        return reportText<halden2::system::itr::ItrMedia>("itrmedia", in);
    }
    // A type with no branch here, "hex" among them, has no known length to read; the error flag
    // makes decode add its note.
    in.setError();
    return "?" + type;
}

}

bool FieldText::encode(const std::vector<std::string>& fields, std::vector<uint8_t>& bytes, std::string& error)
{
    RpcBuffer out;
    for (const std::string& field : fields) {
        size_t colon = field.find(':');
        // Later colons belong to the value: "str:a:b" stores "a:b".
        if (colon == std::string::npos || !encodeOne(field.substr(0, colon), field.substr(colon + 1), out)) {
            error = "cannot read the field '" + field + "'";
            return false;
        }
    }
    bytes.insert(bytes.end(), out.getData(), out.getData() + out.getSize());
    return true;
}

std::string FieldText::decode(const std::vector<uint8_t>& bytes, const std::vector<std::string>& types)
{
    std::string text;
    if (types.empty()) {
        char digits[4];
        for (uint8_t byte : bytes) {
            std::snprintf(digits, sizeof digits, "%02x", byte);
            text += digits;
        }
        return text;
    }
    RpcBuffer in(const_cast<uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()),
                 static_cast<uint32_t>(bytes.size()));
    for (const std::string& type : types) {
        text += (text.empty() ? "" : " ") + decodeOne(type, in);
    }
    if (in.hasError()) {
        text += " (fields missing)";
    } else if (in.getRemaining()) {
        text += " (+" + std::to_string(in.getRemaining()) + " bytes)";
    }
    return text;
}

}}}
