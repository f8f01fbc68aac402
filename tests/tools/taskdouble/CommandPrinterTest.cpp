// The printer of device commands: a table of commands as the application and
// the HMI services build them, with the text the protocol tables give them;
// short commands, unknown ids and bytes beyond the known arguments.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/ipc/RpcBuffer.h"
#include "tools/taskdouble/CommandPrinter.h"

namespace qrn { namespace tools {

namespace {

// Each case packs its own command into an empty buffer, and the printer gets only the raw bytes
// and their size, so it must find the argument types from the command id.
std::string printed(const std::function<void(common::ipc::RpcBuffer&)>& build)
{
    common::ipc::RpcBuffer buffer;
    build(buffer);
    return CommandPrinter::print(buffer.getData(), buffer.getSize());
}

}

TEST(CommandPrinter, CommandsWithTheirNamesAndArguments)
{
    using B = common::ipc::RpcBuffer;
    // A std::function takes both the plain lambdas and those that capture the header bytes, which
    // a function pointer could not.
    struct Case {
        std::function<void(B&)> build;
        const char* text;
    };
    // The small values and 0xff show in the output that each byte becomes two hex digits, with
    // leading zeros and no sign.
    const uint8_t header[6] = {1, 2, 3, 4, 5, 0xff};
    // The first int32 is the command id. Earlier arguments can steer later ones: after the count
    // 2, c_MountPoints prints two strings. Integers print in decimal, so 0x40000 gives 262144, and
    // 1 << 32 shows that the position is read as 64 bits. What the layout does not cover prints as
    // hex in buffer order, the int32 7 as 07000000. Two bytes are too few for an id, hence "?
    // 0708".
    const Case cases[] = {
        {[](B& b) { b << int32_t(10) << "en_US"; }, "10 c_SetLanguage \"en_US\""},
        {[](B& b) { b << int32_t(1); }, "1 c_Eject"},
        {[](B& b) { b << int32_t(1) << int32_t(0); }, "1 c_Eject 0"},
        {[](B& b) { b << int32_t(11) << int32_t(1) << int32_t(42) << (int64_t(1) << 32) << int32_t(0); },
         "11 c_SeekPosition 1 42 4294967296 0"},
        {[](B& b) { b << int32_t(11) << int32_t(0) << int32_t(5) << int64_t(-2) << int32_t(999); },
         "11 c_SeekPosition 0 5 -2 999"},
        {[](B& b) { b << int32_t(9) << int32_t(0x40000) << int32_t(2) << "/media/a" << "/media/b"; },
         "9 c_MountPoints 262144 2 \"/media/a\" \"/media/b\""},
        {[](B& b) { b << int32_t(200) << int32_t(0) << int32_t(5) << int32_t(2) << int64_t(7) << int64_t(9); },
         "200 c_EnumListPath 0 5 2 7 9"},
        {[&](B& b) { b << int32_t(14) << int32_t(0) << int32_t(4); b.storeBlob(header, 6); },
         "14 c_RestoreState 0 4 0102030405ff"},
        {[&](B& b) { b << int32_t(14) << int32_t(1) << int32_t(3) << int32_t(1); b.storeBlob(header, 2); },
         "14 c_RestoreState 1 3 1 0102"},
        {[](B& b) { b << int32_t(17) << int32_t(1) << "iPod" << int32_t(12); }, "17 c_UsbDeviceAttached 1 \"iPod\" 12"},
        {[](B& b) { b << int32_t(17) << int32_t(2) << "Zune" << "serial"; },
         "17 c_UsbDeviceAttached 2 \"Zune\" \"serial\""},
        {[](B& b) { b << int32_t(23) << int32_t(1) << int32_t(0); }, "23 c_ResourceControl 1 0"},
        {[](B& b) { b << int32_t(2003) << int64_t(0x0011223344); }, "2003 nc_SetMacAddress 287454020"},
        {[](B& b) { b << int32_t(2200) << int32_t(3); }, "2200 nc_SetBrowserPath 3"},
        {[](B& b) { b << int32_t(400) << int32_t(0) << int32_t(1) << char(0) << char(2) << char(-1) << int32_t(3)
                      << int32_t(4) << int32_t(5) << int64_t(6);
                    // The layout ends in ten strings, so ten are needed for a complete command.
                    for (int i = 0; i < 10; ++i) b << "t"; },
         "400 c_RadioTag 0 1 0 2 -1 3 4 5 6 \"t\" \"t\" \"t\" \"t\" \"t\" \"t\" \"t\" \"t\" \"t\" \"t\""},
        // Short: the arguments that are there; beyond the layout: hex.
        {[](B& b) { b << int32_t(5) << int32_t(1); }, "5 c_SetMode 1"},
        {[](B& b) { b << int32_t(106) << int32_t(0) << int32_t(7); }, "106 c_QueryModes 0 07000000"},
        {[](B& b) { b << int32_t(12) << char(1); }, "12 c_DeleteDatabases 01"},
        {[](B& b) { b << int32_t(10) << int32_t(0x41414141); }, "10 c_SetLanguage 41414141"},
        {[](B& b) { b << int32_t(20) << int32_t(1); }, "20 ? 01000000"},
        {[](B& b) { b << char(7) << char(8); }, "? 0708"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.text, printed(c.build));
    }
    // EXPECT_STREQ compares the characters; comparing the returned pointers would prove nothing
    // about the text.
    EXPECT_STREQ("c_QueryChapterInfo", CommandPrinter::name(113));
    EXPECT_STREQ("?", CommandPrinter::name(0));
    // The zero in the middle shows that the length given, not a terminator, ends the output.
    const uint8_t bytes[] = {0x0a, 0x00, 0xff};
    EXPECT_EQ("0a00ff", CommandPrinter::hex(bytes, sizeof bytes));
}

}}
