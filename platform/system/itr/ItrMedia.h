// Status report on a played file: the decoder's player wrapper sends one at
// every play start (error flag 0 and the player kind) and one at every failed
// play (flag 1, the codec's description, the stop status, the kind and the
// bit rate), as the single field of event 0x07040015. Each field has a valid
// bit; setters add their own bit only. The value is a counter when reports
// are merged.
#pragma once

#include <cstdint>
#include <string>

#include "platform/system/itr/ItrGeneral.h"

namespace qrn { namespace halden2 { namespace system { namespace itr {

class ItrMedia final : public ItrGeneral {
public:
    static constexpr uint32_t EVENT_ID = 0x07040015;

    static constexpr uint32_t VALID_ERROR_FLAG = 0x1;
    static constexpr uint32_t VALID_DESCRIPTION = 0x2;
    static constexpr uint32_t VALID_ERROR_CODE = 0x4;
    static constexpr uint32_t VALID_PLAYER_KIND = 0x8;
    static constexpr uint32_t VALID_VALUE = 0x10;
    static constexpr uint32_t VALID_ALL = 0x1F;
    static constexpr size_t DESCRIPTION_MAX = 64;

    ItrMedia() = default;
    // Every field set (valid mask 0x1F).
    ItrMedia(uint32_t header1, uint32_t header2, uint8_t errorFlag, const std::string& description,
             uint8_t errorCode, uint8_t playerKind, uint32_t value);

    void setErrorFlag(uint8_t flag) { m_ErrorFlag = flag; m_ValidMask |= VALID_ERROR_FLAG; }
    // Senders cut the text to DESCRIPTION_MAX characters.
    void setDescription(const std::string& text) { m_Description = text; m_ValidMask |= VALID_DESCRIPTION; }
    void setErrorCode(uint8_t code) { m_ErrorCode = code; m_ValidMask |= VALID_ERROR_CODE; }
    void setPlayerKind(uint8_t kind) { m_PlayerKind = kind; m_ValidMask |= VALID_PLAYER_KIND; }
    void setValue(uint32_t value) { m_Value = value; m_ValidMask |= VALID_VALUE; }

    uint8_t getErrorFlag() const { return m_ErrorFlag; }
    std::string getDescription() const { return m_Description; }
    uint8_t getErrorCode() const { return m_ErrorCode; }
    uint8_t getPlayerKind() const { return m_PlayerKind; }
    uint32_t getValue() const { return m_Value; }
    uint32_t getValidMask() const { return m_ValidMask; }
    bool isComplete() const { return m_ValidMask == VALID_ALL; }
    void clearValid() { m_ValidMask = 0; }

    // Takes the other record's valid values; the value adds up when both
    // records have it. The header stays.
    void merge(const ItrMedia& other);
    // Overwrites the target's fields with this record's valid ones.
    void copyValidTo(ItrMedia& target) const;

    // Header, flag, description ("(empty)" when empty), code, kind, value.
    std::ostream& print(std::ostream& out) const override;
    // The description is read as one word.
    std::istream& read(std::istream& in) override;
    // Header, mask, flag, description, code, kind, value; every field is
    // written whatever the mask says.
    void serialize(qrn::common::ipc::RpcBuffer& buffer) const override;
    // Masks the received valid word and cuts every number to its width.
    void deserialize(qrn::common::ipc::RpcBuffer& buffer) override;

private:
    uint8_t m_ErrorFlag = 0;
    std::string m_Description;
    uint8_t m_ErrorCode = 0;
    uint8_t m_PlayerKind = 0;
    uint32_t m_Value = 0;
    uint32_t m_ValidMask = 0;
};

}}}}
