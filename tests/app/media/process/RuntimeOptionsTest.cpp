// The media process's command line: the option bits, the control name and
// the first argument that is no option.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/media/process/RuntimeOptions.h"

namespace qrn { namespace halden2 { namespace media { namespace process {

namespace {

// Each row holds the words after the program name and what one parse must give: the return value,
// the option bits, the control name with its flag, and the rejected word. The test puts a program
// name in front, parses into fresh options and compares field by field.
struct Case {
    std::vector<const char*> args;
    bool ok;
    uint32_t bits;
    bool hasControl;
    std::string control;
    std::string bad;
};

}

TEST(RuntimeOptionsTest, BitsControlNameAndTheFirstBadArgument)
{
    const Case cases[] = {
        {{}, true, 0, false, "", ""},
        {{"-clear_lsm"}, true, 1, false, "", ""},
        {{"-npe"}, true, 2, false, "", ""},
        {{"-nt"}, true, 4, false, "", ""},
        {{"-ethupnp"}, true, 8, false, "", ""},
        {{"-allapps"}, true, 16, false, "", ""},
        {{"-npe", "-nt"}, true, 6, false, "", ""},
        {{"-allapps", "-clear_lsm", "-ethupnp", "-nt", "-npe", "-npe"}, true, 31, false, "", ""},
        {{"-control=qrn.lifecycle.control"}, true, 0, true, "qrn.lifecycle.control", ""},
        // The last control name counts; an empty one counts too.
        {{"-control=a", "-nt", "-control=b"}, true, 4, true, "b", ""},
        {{"-control="}, true, 0, true, "", ""},
        {{"-nt", "-foo"}, false, 4, false, "", "-foo"},
        {{"-nt", "-foo", "-bar"}, false, 4, false, "", "-foo"},
        // Exact words only.
        {{"-npex"}, false, 0, false, "", "-npex"},
        {{"-NT"}, false, 0, false, "", "-NT"},
        {{"--nt"}, false, 0, false, "", "--nt"},
        {{"-control"}, false, 0, false, "", "-control"},
        {{""}, false, 0, false, "", ""},
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv = {"media"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        RuntimeOptions options;
        // The preset text matters for the row whose only argument is an empty string: the expected
        // bad word is empty there, so an empty start value would pass even if parse() never wrote
        // it.
        std::string bad = "unset";
        const bool ok = options.parse(static_cast<int>(argv.size()), argv.data(), bad);
        const std::string label = c.args.empty() ? "(none)" : std::string(c.args.front()) + " ...";
        EXPECT_EQ(c.ok, ok) << label;
        // Bits are compared on failure too: "-nt" before "-foo" must leave 4 set. Repeats add
        // nothing, so all five words with "-npe" twice give 31.
        EXPECT_EQ(c.bits, options.bits) << label;
        EXPECT_EQ(c.hasControl, options.hasControl) << label;
        EXPECT_EQ(c.control, options.controlName) << label;
        if (!c.ok) {
            EXPECT_EQ(c.bad, bad) << label;
        }
    }
}

}}}}
