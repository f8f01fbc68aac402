/*
 * Checks the SOAP value types against fixed texts and numbers: integers read from argument text,
 * integers written back, the fault constants and the text form of a UUID. The integer rows all run
 * through codeOf, which turns a thrown Fault into its code, so that accepted and refused texts
 * share one loop. Code 600 stands for a text that cannot be used, 601 for a number that was read
 * but does not fit the narrower type. The tests share no state and can run in any order.
 */
#include "lib/media/upnp/soap/Fault.h"
#include "lib/media/upnp/soap/FaultCodes.h"
#include "lib/media/upnp/soap/Uuid.h"
#include "lib/media/upnp/soap/Values.h"

#include <functional>
#include <gtest/gtest.h>

namespace qrn { namespace media { namespace upnp { namespace soap {
namespace {

// The fault code a parse throws, or 0 with the value it returned.
template <typename F>
int32_t codeOf(F parse, const std::string& text, int64_t* value = nullptr)
{
    // Only a Fault is turned into a code; another exception passes through and fails the test. On
    // a fault the caller's value stays as it was.
    try {
        int64_t v = parse(text);
        if (value != nullptr) {
            *value = v;
        }
        return 0;
    } catch (const Fault& fault) {
        return fault.getErrorCode();
    }
}

TEST(SoapValuesTest, IntegerTextsGive600WhenUnusableAnd601WhenOutOfRange)
{
    struct Case {
        const char* name;
        std::function<int64_t(const std::string&)> parse;
        const char* text;
        // The 8 and 16 bit types tell the two codes apart: ui1 "256" gives 601, i2 "x" gives 600.
        // The 32 bit types answer 600 for a number too large as well, as for i4 "2147483648". A
        // ui4 "-1" is accepted and wraps to 4294967295.
        int32_t code;
        int64_t value;
    } cases[] = {
        {"ui1", [](const std::string& t) { return parseUi1(t); }, "255", 0, 255},
        {"ui1", [](const std::string& t) { return parseUi1(t); }, "256", 601, 0},
        {"i1", [](const std::string& t) { return parseI1(t); }, "-129", 601, 0},
        {"i1", [](const std::string& t) { return parseI1(t); }, "-128", 0, -128},
        {"i2", [](const std::string& t) { return parseI2(t); }, "40000", 601, 0},
        {"i2", [](const std::string& t) { return parseI2(t); }, "x", 600, 0},
        {"ui2", [](const std::string& t) { return parseUi2(t); }, "65535", 0, 65535},
        {"ui2", [](const std::string& t) { return parseUi2(t); }, "70000", 601, 0},
        {"ui2", [](const std::string& t) { return parseUi2(t); }, "", 600, 0},
        {"i4", [](const std::string& t) { return parseI4(t); }, "12abc", 600, 0},
        {"i4", [](const std::string& t) { return parseI4(t); }, "", 600, 0},
        {"i4", [](const std::string& t) { return parseI4(t); }, "12\r\n", 0, 12},
        {"i4", [](const std::string& t) { return parseI4(t); }, "2147483648", 600, 0},
        {"ui4", [](const std::string& t) { return parseUi4(t); }, "4294967296", 600, 0},
        {"ui4", [](const std::string& t) { return parseUi4(t); }, "4294967295", 0, 4294967295LL},
        {"ui4", [](const std::string& t) { return parseUi4(t); }, "-1", 0, 4294967295LL},
        {"ui4", [](const std::string& t) { return parseUi4(t); }, "12 ", 0, 12},
        {"ui4", [](const std::string& t) { return parseUi4(t); }, "12a", 600, 0},
    };
    for (const auto& c : cases) {
        // No row expects -999, so a value that was not stored cannot pass for a parsed one.
        int64_t value = -999;
        EXPECT_EQ(c.code, codeOf(c.parse, c.text, &value)) << c.name << " " << c.text;
        if (c.code == 0) {
            EXPECT_EQ(c.value, value) << c.name << " " << c.text;
        }
    }
    EXPECT_EQ("4294967295", ui4ToString(4294967295u));
    EXPECT_EQ("-5", i4ToString(-5));
    // The smallest i4 has no positive counterpart, so a writer that negates first would overflow
    // here.
    EXPECT_EQ("-2147483648", i4ToString(INT32_MIN));
}

TEST(SoapValuesTest, FaultsCarryTheirConstantsAndCopy)
{
    Fault fault(Fault::BAD_ADDRESS);
    Fault copy = fault;
    EXPECT_EQ(9002, copy.getErrorCode());
    EXPECT_STREQ("Bad address", copy.what());
    EXPECT_EQ(0, Fault().getErrorCode());
    EXPECT_STREQ("", Fault().what());
    EXPECT_EQ(39u, mediaserver::avt_errors::COUNT);
    EXPECT_EQ(714, mediaserver::avt_errors::ILLEGAL_MIME_TYPE.code);
    EXPECT_STREQ("Incorrect Playlist length", mediaserver::avt_errors::INCORRECT_PLAYLIST_LENGTH.description);
    EXPECT_EQ(702, mediaserver::rc_errors::INVALID_INSTANCEID.code);
    EXPECT_EQ(41u, mediaserver::cds_errors::COUNT);
    EXPECT_EQ(12u, mediaserver::cm_errors::COUNT);
    EXPECT_EQ(21u, mediaserver::srs_errors::COUNT);
}

TEST(SoapValuesTest, UuidTextForms)
{
    EXPECT_EQ("00000000-0000-1000-8000-000000000000", Uuid(0).toString());
    // Only the low 48 bits of the number reach the last group: 0xFFFF0000DEADBEEF loses its FFFF
    // and gives 0000DEADBEEF.
    EXPECT_EQ("00000000-0000-1000-8000-0000DEADBEEF", Uuid(0xFFFF0000DEADBEEFull).toString());

    Uuid uuid;
    // Text after a complete UUID is accepted, and lower-case digits come back in upper case.
    ASSERT_TRUE(uuid.parse("0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9 and more"));
    EXPECT_EQ("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9", uuid.toString());
    // Group 1 is stored little-endian.
    EXPECT_EQ(0x3D, uuid.getBytes()[0]);
    // Group 4 keeps the order of its text, so 8293 puts 0x82 first, while group 1, 0a1b2c3d,
    // starts with 0x3D.
    EXPECT_EQ(0x82, uuid.getBytes()[8]);

    // In turn: a last group one digit short, the first hyphen missing, a digit that is not
    // hexadecimal, and no text at all.
    for (const char* bad : {"0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f", "0a1b2c3d4e5f-6071-8293-a4b5c6d7e8f9",
                            "0a1b2c3g-4e5f-6071-8293-a4b5c6d7e8f9", ""}) {
        Uuid other;
        EXPECT_FALSE(other.parse(bad)) << bad;
    }
}

}
}}}}
