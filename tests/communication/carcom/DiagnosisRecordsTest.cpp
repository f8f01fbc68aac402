// The diagnosis and coding records against reference vectors that
// diag_vectors.py computes from the layouts with python's struct: every
// accessor's position and width, the writers' rules, the fixed-length wire
// images; and the refusal of short records.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "communication/carcom/diagnosis/interfaces/DiagnosisEvents.h"

namespace qrn { namespace test {

using common::ipc::RpcBuffer;
using carcom::diagnosis::interfaces::ComEvents_DiagnosisCommon;
using carcom::diagnosis::interfaces::general::C_CodingInformation;
using carcom::diagnosis::interfaces::general::C_VehicleConfiguration;
using carcom::diagnosis::interfaces::media::C_DiagRequest_AdaptionDataMedia;
using carcom::diagnosis::interfaces::media::C_DiagRequest_MeasurementDataMedia;
using carcom::diagnosis::interfaces::media::C_DiagResponse_AdaptionDataMedia;
using carcom::diagnosis::interfaces::media::C_DiagResponse_MeasurementDataMedia;
namespace enums = carcom::diagnosis::interfaces::errorMemory::enums;

namespace {

// The script's output: "name value" lines, in order.
std::vector<std::pair<std::string, std::string>> vectors(const std::string& mode)
{
    // The mode chooses the record whose vectors the script prints. The script is found through the
    // source directory, so the tests need the source tree and python3 at run time.
    std::string command = "python3 " QRN_SOURCE_DIR "/tests/communication/carcom/diag_vectors.py " + mode;
    std::vector<std::pair<std::string, std::string>> lines;
    FILE* pipe = ::popen(command.c_str(), "r");
    // No pipe gives an empty list, and so does a shell that finds no python3. Callers therefore
    // compare the number of lines before they index into the result.
    if (pipe == nullptr) {
        return lines;
    }
    char line[4096];
    while (std::fgets(line, sizeof line, pipe)) {
        // Splits at white space, so neither a name nor a value may contain a blank. A line longer
        // than the buffer would arrive in pieces and upset the count.
        std::istringstream in(line);
        std::string name;
        std::string value;
        in >> name >> value;
        lines.emplace_back(name, value);
    }
    ::pclose(pipe);
    return lines;
}

std::string hex(const uint8_t* data, size_t size)
{
    std::string text;
    // Two digits and the terminating zero.
    char digits[3];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(digits, sizeof digits, "%02x", data[i]);
        text += digits;
    }
    return text;
}

// Goes through the record's own stream operator, so the text shows what would travel, including
// bytes such as the valid char that are not part of the raw image.
template <class Record>
std::string wire(const Record& record)
{
    RpcBuffer buffer;
    buffer << record;
    return hex(buffer.getData(), buffer.getSize());
}

// The image the script starts from.
void fillPattern(uint8_t* bytes, int count, int seed)
{
    for (int i = 0; i < count; ++i) {
        // Has to agree with the script's formula, or the expected values no longer belong to these
        // bytes. The cast keeps the low eight bits: i = 7 with seed 1 gives 259 + 11 + 0 = 270,
        // stored as 14.
        bytes[i] = static_cast<uint8_t>(i * 37 + seed * 11 + (i * i) % 7);
    }
}

// One accessor pair under the name the script prints. The getter widens its result to int so that
// flags, nibbles and bytes fit one signature, and kind decides how large the values are that the
// writer is given.
template <class Record>
struct Field {
    std::string name;
    std::string kind;
    std::function<int(const Record&)> get;
    std::function<void(Record&, uint32_t)> set;
};

// Makes the name and both calls from the same two numbers, so they cannot drift apart: FLAG(4, 0)
// is named getByte4Bit0 and uses getByte4Bit0() and setByte4Bit0().
#define FLAG(b, bit) {"getByte" #b "Bit" #bit, "flag", [](const C_CodingInformation& c) { return int(c.getByte##b##Bit##bit()); }, \
                      [](C_CodingInformation& c, uint32_t v) { c.setByte##b##Bit##bit(v); }}
// BITS(13, 5, 6, "two") stands for getByte13Bits5to6() and its setter. The value is passed on
// uncut, so the setter itself has to deal with one that is too large.
#define BITS(b, lo, hi, kind) {"getByte" #b "Bits" #lo "to" #hi, kind, [](const C_CodingInformation& c) { return int(c.getByte##b##Bits##lo##to##hi()); }, \
                               [](C_CodingInformation& c, uint32_t v) { c.setByte##b##Bits##lo##to##hi(v); }}
// The cast cuts the value to eight bits before the setter sees it: 299 would arrive as 43.
#define BYTE(b) {"getByte" #b, "byte", [](const C_CodingInformation& c) { return int(c.getByte##b()); }, \
                 [](C_CodingInformation& c, uint32_t v) { c.setByte##b(static_cast<uint8_t>(v)); }}
#define EIGHT(b) FLAG(b, 0), FLAG(b, 1), FLAG(b, 2), FLAG(b, 3), FLAG(b, 4), FLAG(b, 5), FLAG(b, 6), FLAG(b, 7)

// In the script's order: flags, nibbles, bytes, 2-bit values.
const std::vector<Field<C_CodingInformation>> c_CodingFields = {
    EIGHT(4), EIGHT(5), EIGHT(6), EIGHT(7),
    FLAG(8, 0), FLAG(8, 1), FLAG(8, 2), FLAG(8, 3), FLAG(8, 4), FLAG(8, 5), FLAG(8, 6),
    FLAG(12, 0),
    FLAG(13, 0), FLAG(13, 1), FLAG(13, 2), FLAG(13, 3), FLAG(13, 4), FLAG(13, 7),
    FLAG(14, 0), FLAG(14, 1), FLAG(14, 2), FLAG(14, 3), FLAG(14, 4), FLAG(14, 5),
    FLAG(15, 0), FLAG(15, 1), FLAG(15, 2), FLAG(15, 3), FLAG(15, 4), FLAG(15, 5),
    FLAG(16, 0), FLAG(16, 1), FLAG(16, 2), FLAG(16, 3), FLAG(16, 6), FLAG(16, 7),
    FLAG(19, 0), FLAG(19, 1), FLAG(19, 4), FLAG(19, 5),
    EIGHT(20),
    FLAG(21, 4), FLAG(21, 5), FLAG(21, 6),
    FLAG(22, 0), FLAG(22, 1), FLAG(22, 2),
    FLAG(23, 0), FLAG(23, 1), FLAG(23, 2),
    EIGHT(24),
    BITS(0, 0, 3, "nibble"),
    BITS(1, 0, 3, "nibble"), BITS(1, 4, 7, "nibble"), BITS(2, 0, 3, "nibble"), BITS(2, 4, 7, "nibble"),
    BITS(9, 0, 3, "nibble"), BITS(9, 4, 7, "nibble"), BITS(10, 0, 3, "nibble"), BITS(10, 4, 7, "nibble"),
    BYTE(3), BYTE(11), BYTE(17), BYTE(18),
    BITS(13, 5, 6, "two"), BITS(16, 4, 5, "two"), BITS(19, 2, 3, "two"), BITS(19, 6, 7, "two"),
    BITS(22, 6, 7, "two"),
};

#undef FLAG
#undef BITS
#undef BYTE
#undef EIGHT

// Readers only; the test calls this record's few writers by hand.
#define VFLAG(b, bit) {"getByte" #b "Bit" #bit, [](const C_VehicleConfiguration& c) { return int(c.getByte##b##Bit##bit()); }}
#define VREAD(name) {#name, [](const C_VehicleConfiguration& c) { return int(c.name()); }}

// Unlike the coding fields, these are looked up by name, so their order need not follow the
// script.
const std::vector<std::pair<std::string, std::function<int(const C_VehicleConfiguration&)>>> c_VehicleReaders = {
    VFLAG(0, 0), VFLAG(0, 1), VFLAG(0, 2), VFLAG(0, 3), VFLAG(0, 4), VFLAG(0, 5), VFLAG(0, 6), VFLAG(0, 7),
    VFLAG(1, 0), VFLAG(1, 1), VFLAG(1, 2), VFLAG(1, 3), VFLAG(1, 4), VFLAG(1, 5), VFLAG(1, 6), VFLAG(1, 7),
    VFLAG(2, 0), VFLAG(2, 1), VFLAG(2, 7),
    VFLAG(3, 0), VFLAG(3, 1), VFLAG(3, 2), VFLAG(3, 3), VFLAG(3, 4),
    VFLAG(5, 0), VFLAG(6, 0), VFLAG(7, 6), VFLAG(7, 7), VFLAG(8, 0), VFLAG(8, 5), VFLAG(20, 2),
    VREAD(getByte2Bits2to3), VREAD(getByte2Bits4to5), VREAD(getByte4), VREAD(getByte6),
    VREAD(getByte10Bits0to1), VREAD(getByte12Bits0to6),
};

#undef VFLAG
#undef VREAD

}

TEST(CodingInformation, AccessorsAndWritersMatchTheReferenceVectors)
{
    auto expected = vectors("coding");
    // The two extra lines are whole images after the writes: the raw bytes, then the wire form. A
    // mismatch stops the test here, before expected[k] could run past the end.
    ASSERT_EQ(c_CodingFields.size() + 2, expected.size()) << "python3 did not give the vectors";
    C_CodingInformation c;
    uint8_t start[C_CodingInformation::RAW_SIZE];
    fillPattern(start, C_CodingInformation::RAW_SIZE, 1);
    for (uint32_t i = 0; i < C_CodingInformation::RAW_SIZE; ++i) {
        ASSERT_TRUE(c.setRawByte(i, start[i]));
    }
    for (size_t k = 0; k < c_CodingFields.size(); ++k) {
        // Names are compared by position, so a field added to the table must go to the same place
        // in the script.
        EXPECT_EQ(expected[k].first, c_CodingFields[k].name);
        EXPECT_EQ(expected[k].second, std::to_string(c_CodingFields[k].get(c))) << c_CodingFields[k].name;
    }
    // A loop of its own, because the writes change the bytes that the reads above are checked
    // against.
    for (size_t k = 0; k < c_CodingFields.size(); ++k) {
        const std::string& kind = c_CodingFields[k].kind;
        // Each modulus goes beyond what its kind can hold: up to 299 for a byte, 19 for a nibble,
        // 4 for a flag or two-bit value. The image thus also pins what the writers do with values
        // that do not fit.
        uint32_t modulus = kind == "byte" ? 300 : kind == "nibble" ? 20 : 5;
        // The script must use the same sequence. The first flags are given 3, 0 and 2, for k = 0,
        // 1 and 2, so values other than 0 and 1 are tried as well.
        c_CodingFields[k].set(c, static_cast<uint32_t>((k * 7 + 3) % modulus));
    }
    uint8_t image[C_CodingInformation::RAW_SIZE];
    for (uint32_t i = 0; i < C_CodingInformation::RAW_SIZE; ++i) {
        image[i] = c.getRawByte(i);
    }
    EXPECT_EQ(expected[c_CodingFields.size()].second, hex(image, sizeof image));
    // Set after the raw comparison, as the valid char is not among the 25 raw bytes and shows only
    // on the wire.
    c.setValid(true);
    EXPECT_EQ(expected[c_CodingFields.size() + 1].second, wire(c));
}

TEST(CodingInformation, RawBoundsValidCharAndShortRecords)
{
    C_CodingInformation c;
    EXPECT_EQ(25u, c.getRawSize());
    // 25 is the first index past the end: the write reports false, and the read gives 0, which a
    // caller cannot tell from a stored 0.
    EXPECT_FALSE(c.setRawByte(25, 1));
    EXPECT_EQ(0, c.getRawByte(25));
    EXPECT_FALSE(c.isValid());

    // The 25 raw bytes and the valid char behind them.
    uint8_t bytes[26] = {};
    bytes[19] = 0x80;
    // A valid char of 2 must count as valid too, not just 1.
    bytes[25] = 2;
    RpcBuffer in(bytes, sizeof bytes, sizeof bytes);
    uint32_t id = C_CodingInformation::EVENT_ID;
    carcom::diagnosis::interfaces::CodingInformationEvent event(id);
    event.deserialize(in);
    EXPECT_TRUE(event.getData1().isValid());
    // 0x80 has binary 10 in its top two bits, which is 2.
    EXPECT_EQ(2, event.getData1().getByte19Bits6to7());

    C_CodingInformation kept;
    kept.setRawByte(0, 9);
    // The raw bytes are complete and only the valid char is missing, yet the whole record is
    // refused: the 9 stays, although bytes[0] is 0, and the position does not move.
    RpcBuffer shortBuffer(bytes, 25, 25);
    shortBuffer >> kept;
    EXPECT_TRUE(shortBuffer.hasError());
    EXPECT_EQ(9, kept.getRawByte(0));
    EXPECT_EQ(0u, shortBuffer.getPos());
}

TEST(CodingInformation, Byte19Bits6to7WriterStoresOnlyValuesOneToThree)
{
    // Values 1 to 3 land in the top two bits, so 2 becomes 0x80. Masking 255 to two bits would
    // give 0xC0; the 0x00 expected here shows that it is not stored at all.
    const struct { uint32_t value; uint8_t stored; } cases[] = {{0, 0x00}, {1, 0x40}, {2, 0x80}, {3, 0xC0},
                                                                 {4, 0x00}, {255, 0x00}};
    for (const auto& k : cases) {
        C_CodingInformation c;
        // The lower six bits start set so that a write reaching beyond its field would show:
        // storing 2 must give 0xBF.
        c.setRawByte(19, 0x3F);
        c.setByte19Bits6to7(k.value);
        EXPECT_EQ(0x3F | k.stored, c.getRawByte(19)) << k.value;
    }
}

TEST(VehicleConfiguration, ReadersAndWritersMatchTheReferenceVectors)
{
    auto expected = vectors("vehicle");
    ASSERT_EQ(c_VehicleReaders.size() + 2, expected.size()) << "python3 did not give the vectors";
    C_VehicleConfiguration v;
    uint8_t start[C_VehicleConfiguration::RAW_SIZE];
    fillPattern(start, C_VehicleConfiguration::RAW_SIZE, 2);
    for (uint32_t i = 0; i < C_VehicleConfiguration::RAW_SIZE; ++i) {
        v.setRawByte(i, start[i]);
    }
    // Leaves out the last two lines, which are wire images and not reader values.
    std::map<std::string, std::string> want(expected.begin(), expected.end() - 2);
    for (const auto& reader : c_VehicleReaders) {
        // A name the script does not print yields an empty string here, which matches no number
        // and so fails.
        EXPECT_EQ(want[reader.first], std::to_string(reader.second(v))) << reader.first;
    }
    v.setByte8Bit5(1);
    // Written over a flag that is already set, so the next image also covers what a 7 does to it.
    v.setByte8Bit5(7);
    v.setByte10Bits0to1(2);
    EXPECT_EQ(expected[expected.size() - 2].second, wire(v));
    // The second image differs from the first by this write alone.
    v.setByte10Bits0to1(3);
    EXPECT_EQ(expected.back().second, wire(v));
    EXPECT_EQ(0, v.getRawByte(30));
    EXPECT_FALSE(v.setRawByte(30, 1));
    EXPECT_TRUE(v.setRawByte(29, 1));

    // One byte less than the 30 the record needs. start[0] is 22, so the 0 checked below shows
    // that nothing was taken over from the short input.
    RpcBuffer shortBuffer(start, 29, 29);
    C_VehicleConfiguration kept;
    shortBuffer >> kept;
    EXPECT_TRUE(shortBuffer.hasError());
    EXPECT_EQ(0, kept.getRawByte(0));
}

TEST(MeasurementResponse, DefaultAndFilledImagesMatchTheReferenceVectors)
{
    auto expected = vectors("measurement");
    ASSERT_EQ(2u, expected.size()) << "python3 did not give the vectors";
    C_DiagResponse_MeasurementDataMedia r;
    // A fresh record has a defined wire image, and the short read at the end of this test is
    // measured against the same one.
    EXPECT_EQ(expected[0].second, wire(r));

    r.setBit0(1);
    r.setBit2(1);
    EXPECT_TRUE(r.setEntryState(0, 1));
    // Refused writes are mixed in with the good ones on purpose: the image compared below would
    // differ if one of them left a trace.
    EXPECT_FALSE(r.setEntryStatus(0, 7));
    EXPECT_TRUE(r.setEntryByte2(0, 0x1B));
    EXPECT_TRUE(r.setEntryBytes3to4(0, 'A', 'B'));
    const uint8_t name[5] = {'C', 'A', 'R', 'D', '1'};
    EXPECT_TRUE(r.setEntryBytes5to9(0, name));
    EXPECT_TRUE(r.setEntryLowNibble10(0, 3));
    EXPECT_TRUE(r.setEntryHighNibble10(0, 0xA));
    EXPECT_TRUE(r.setEntryWord11(0, 0x12345678));
    EXPECT_TRUE(r.setEntryByte15(0, 0x13));
    EXPECT_TRUE(r.setEntryHighNibble16(0, 7));
    EXPECT_TRUE(r.setEntryStatus(1, 1));
    EXPECT_TRUE(r.setEntryLowNibble10(1, 5));
    // Entries 0 and 1 were accepted; 2 is the first index refused, whichever setter is used.
    EXPECT_FALSE(r.setEntryState(2, 1));
    EXPECT_FALSE(r.setEntryByte15(2, 1));
    EXPECT_FALSE(r.setStatusA(7));
    // The accepted values are not a plain range up to a limit: 9 is taken, while 7 is refused just
    // below.
    EXPECT_TRUE(r.setStatusB(9));
    EXPECT_FALSE(r.setStatusB(7));
    EXPECT_TRUE(r.setText1("abcdefghijklmnopqrstuvwxy"));
    r.setWord1(1);
    r.setWord2(0x0203);
    EXPECT_TRUE(r.setText2("abc"));
    r.setWord4(1234);
    r.setWord6(0x8000);
    r.setWord7(65535);
    EXPECT_TRUE(r.setFlag(1));
    EXPECT_FALSE(r.setFlag(5));
    EXPECT_EQ(expected[1].second, wire(r));
    // 1234 is 0x04D2 and lies with its high byte first, the reverse of the integers that
    // storeInt() puts on the wire.
    EXPECT_EQ(0x04, r.getRawByte(3, 47));
    EXPECT_EQ(0xD2, r.getRawByte(3, 48));
    EXPECT_EQ(0, r.getRawByte(3, 76));
    EXPECT_EQ(0, r.getRawByte(2, 1));
    EXPECT_EQ(255, r.getRawByte(2, 0));
    EXPECT_EQ(0, r.getRawByte(0, 17));

    // The event carries the same image, and reads it back whole.
    carcom::diagnosis::interfaces::MeasurementResponseEvent event(C_DiagResponse_MeasurementDataMedia::EVENT_ID, r);
    RpcBuffer buffer;
    event.serialize(buffer);
    EXPECT_EQ(expected[1].second, hex(buffer.getData(), buffer.getSize()));
    // Serializing left the position at the end, so it goes back before the image is read.
    buffer.setPos(0);
    C_DiagResponse_MeasurementDataMedia back;
    buffer >> back;
    EXPECT_EQ(expected[1].second, wire(back));
    // Only the last byte is missing, and still no field may be taken over: the record must keep
    // its default image.
    RpcBuffer shortBuffer(buffer.getData(), buffer.getSize() - 1, buffer.getSize() - 1);
    C_DiagResponse_MeasurementDataMedia kept;
    shortBuffer >> kept;
    EXPECT_TRUE(shortBuffer.hasError());
    EXPECT_EQ(expected[0].second, wire(kept));
}

TEST(MeasurementRequest, GroupBitsAndTheLowByteOfTheWireInteger)
{
    RpcBuffer in;
    // The low byte 0x0A has bits 1 and 3 set; the 0x100 above it must have no effect.
    in.storeInt(0x10A);
    in.setPos(0);
    C_DiagRequest_MeasurementDataMedia request;
    in >> request;
    EXPECT_FALSE(request.getBit0());
    EXPECT_TRUE(request.getBit1());
    EXPECT_FALSE(request.getBit2());
    EXPECT_TRUE(request.getBit3());
    request.setBit3(0);
    // Bit 1 alone remains, sent as a four-byte integer. The 0x100 that came in does not go out
    // again.
    EXPECT_EQ("02000000", wire(request));
}

TEST(Adaption, ValuesAndWireForms)
{
    C_DiagRequest_AdaptionDataMedia request;
    EXPECT_TRUE(request.setValue(2, 1));
    // The first argument is an index from 0 to 3 and the second the value; 2 is not an accepted
    // value, and 4 is not an index.
    EXPECT_FALSE(request.setValue(1, 2));
    EXPECT_FALSE(request.setValue(4, 1));
    request.setBit0(1);
    // One byte for the bits, then one for each of the four values: index 2 shows up in the fourth
    // byte.
    EXPECT_EQ("0100000100", wire(request));
    // The fourth byte holds 2 for index 2, which reads as not set, since only a 1 counts here.
    uint8_t bytes[5] = {0, 1, 1, 2, 1};
    RpcBuffer in(bytes, 5, 5);
    C_DiagRequest_AdaptionDataMedia read;
    in >> read;
    EXPECT_TRUE(read.isValueSet(0));
    EXPECT_TRUE(read.isValueSet(1));
    EXPECT_FALSE(read.isValueSet(2));
    EXPECT_TRUE(read.isValueSet(3));
    EXPECT_FALSE(read.isValueSet(4));
    // One byte short: the 1 for index 1 is present in the input but must not reach the record.
    RpcBuffer shortBuffer(bytes, 4, 4);
    C_DiagRequest_AdaptionDataMedia kept;
    shortBuffer >> kept;
    EXPECT_TRUE(shortBuffer.hasError());
    EXPECT_FALSE(kept.isValueSet(1));

    C_DiagResponse_AdaptionDataMedia response;
    response.setBit0(1);
    EXPECT_EQ("01", wire(response));
    carcom::diagnosis::interfaces::ErrorStateEvent state(carcom::diagnosis::interfaces::ERROR_STATE_EVENT_A,
                                                         enums::ERROR_STATE_FAILED);
    RpcBuffer out;
    state.serialize(out);
    // The enum value travels as a four-byte integer, here 3, low byte first.
    EXPECT_EQ("03000000", hex(out.getData(), out.getSize()));
}

TEST(DiagnosisCommon, BitOperationsIgnoreBitsBeyondTheField)
{
    uint8_t b = 0;
    ComEvents_DiagnosisCommon::setBit(1, b, 7);
    // Bit 8 does not exist in a byte, so the call must leave b at 0x80.
    ComEvents_DiagnosisCommon::setBit(1, b, 8);
    EXPECT_EQ(0x80, b);
    uint32_t w = 0;
    ComEvents_DiagnosisCommon::setBit(1, w, 31);
    // Shifting a 32-bit value by 32 is undefined in C++, so the bit number has to be checked
    // before the shift, for reading as well as for writing.
    ComEvents_DiagnosisCommon::setBit(1, w, 32);
    EXPECT_EQ(0x80000000u, w);
    EXPECT_TRUE(ComEvents_DiagnosisCommon::isBitSet(w, 31));
    EXPECT_FALSE(ComEvents_DiagnosisCommon::isBitSet(w, 32));
    uint16_t h = 0xFFFF;
    // Clears the top bit of the 16-bit overload and leaves the other fifteen set.
    ComEvents_DiagnosisCommon::setBit(0, h, 15);
    EXPECT_EQ(0x7FFF, h);
}

}}
