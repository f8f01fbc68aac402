// Accessor makers of the coding and configuration records: each names its
// byte and bits the way the records' users call them (getByte8Bit4,
// getByte19Bits6to7, getByte3). They work on the record's byte array
// m_Bytes.
#pragma once

// A one-bit flag; the writer stores 1 for the value 1 and 0 for any other.
#define QRN_DIAG_FLAG(byte, bit)                                                                   \
    bool getByte##byte##Bit##bit() const { return isBitSet(m_Bytes[byte], bit); }                  \
    void setByte##byte##Bit##bit(uint32_t value) { setBit(value == 1 ? 1 : 0, m_Bytes[byte], bit); }

// A flag without writer.
#define QRN_DIAG_FLAG_READ(byte, bit) \
    bool getByte##byte##Bit##bit() const { return isBitSet(m_Bytes[byte], bit); }

// A 4-bit value; the writer keeps the other nibble.
#define QRN_DIAG_NIBBLE(byte, low, high)                                                           \
    uint8_t getByte##byte##Bits##low##to##high() const { return (m_Bytes[byte] >> low) & 0x0F; }   \
    void setByte##byte##Bits##low##to##high(uint32_t value)                                        \
    {                                                                                              \
        m_Bytes[byte] = static_cast<uint8_t>((m_Bytes[byte] & ~(0x0F << low)) | ((value & 0x0F) << low)); \
    }

// A 2-bit value; the writer stores 1, 2 and 3 and clears the field for any
// other value.
#define QRN_DIAG_TWO_BITS(byte, low, high)                                                         \
    uint8_t getByte##byte##Bits##low##to##high() const { return (m_Bytes[byte] >> low) & 0x03; }   \
    void setByte##byte##Bits##low##to##high(uint32_t value)                                        \
    {                                                                                              \
        uint32_t v = value >= 1 && value <= 3 ? value : 0;                                         \
        m_Bytes[byte] = static_cast<uint8_t>((m_Bytes[byte] & ~(0x03 << low)) | (v << low));       \
    }

// A 2-bit value read with 3 as 0, without writer.
#define QRN_DIAG_TWO_BITS_READ_CAPPED(byte, low, high)                                             \
    uint8_t getByte##byte##Bits##low##to##high() const                                             \
    {                                                                                              \
        uint8_t v = (m_Bytes[byte] >> low) & 0x03;                                                 \
        return v == 3 ? 0 : v;                                                                     \
    }

// The whole byte.
#define QRN_DIAG_BYTE(byte)                                           \
    uint8_t getByte##byte() const { return m_Bytes[byte]; }           \
    void setByte##byte(uint8_t value) { m_Bytes[byte] = value; }

// Eight flags, bits 0 to 7.
#define QRN_DIAG_EIGHT_FLAGS(byte)                                                                 \
    QRN_DIAG_FLAG(byte, 0) QRN_DIAG_FLAG(byte, 1) QRN_DIAG_FLAG(byte, 2) QRN_DIAG_FLAG(byte, 3)     \
    QRN_DIAG_FLAG(byte, 4) QRN_DIAG_FLAG(byte, 5) QRN_DIAG_FLAG(byte, 6) QRN_DIAG_FLAG(byte, 7)

// Two 4-bit values, bits 0-3 and 4-7.
#define QRN_DIAG_TWO_NIBBLES(byte) QRN_DIAG_NIBBLE(byte, 0, 3) QRN_DIAG_NIBBLE(byte, 4, 7)
