// File names of medium databases: identifiers from outside become stems
// that cannot leave the folder, break SQL or URIs, or collide; whole-name
// parsing tells database files from their companions and foreign files.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "common/utils/MD5.h"
#include "lib/media/database/DatabaseFileName.h"

namespace qrn { namespace media { namespace database {

// Bytes other than letters, digits, underscore and hyphen turn into an equals sign and two
// upper-case hex digits. The equals sign is escaped too, so the identifier =2F gives =3D2F and
// cannot collide with the 2F that stands for a slash in a=2Fb.
TEST(DatabaseFileName, IdentifiersBecomeSafeStems)
{
    const std::string longId(300, 'a');
    struct Case {
        std::string identifier;
        std::string stem;
    } cases[] = {
        {"sd1", "sd1"},
        {"USB_stick-2", "USB_stick-2"},
        {"it's \"x\"", "it=27s=20=22x=22"},
        {"a/b", "a=2Fb"},
        {"..", "=2E=2E"},
        {"../../etc/passwd", "=2D=5W=9D=7U=3Y=5Cioq=6Xmaisfq"},
        {"100%", "100=25"},
        {"q?vfs=unix", "q=3Fvfs=3Dunix"},
        {"#frag", "=23frag"},
        {std::string("n\0ul", 4), "n=00ul"},
        {"=2F", "=3D2F"},
        {"Ä", "=C3=84"},
        {longId, "=MD5-" + qrn::common::utils::MD5::hexDigest(longId)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.stem, databaseFileStem(c.identifier)) << c.identifier;
        // This suffix is 23 characters long, the longest companion name the cases use, so a stem
        // must leave that much room below NAME_MAX.
        const std::string longest = databaseFileStem(c.identifier) + "coverart-sqlite-journal";
        EXPECT_LE(longest.size(), size_t(NAME_MAX)) << c.identifier;
    }
    // The longest identifier that still fits keeps its readable stem.
    const std::string fits(NAME_MAX - 23, 'b');
    EXPECT_EQ(fits, databaseFileStem(fits));
    // One character more and the longest companion name would pass NAME_MAX, so the stem switches
    // to the digest form. With a NAME_MAX of 255, 232 characters still fit and 233 do not.
    EXPECT_EQ(0u, databaseFileStem(fits + "b").find("=MD5-"));
}

// A name parses when a valid, non-empty stem is followed by a known ending and nothing else. A
// space is refused because a stem would carry it as =20, and =zz because zz is not hex.
TEST(DatabaseFileName, OnlyWholeNamesOfThisLayerParse)
{
    struct Case {
        const char* name;
        bool ours;
        const char* stem;
        DatabaseFileKind kind;
    } cases[] = {
        {"sd1.sqlite", true, "sd1", DatabaseFileKind::Main},
        {"xsd1.sqlite", true, "xsd1", DatabaseFileKind::Main},
        {"sd1.sqlite-wal", true, "sd1", DatabaseFileKind::MainCompanion},
        {"sd1.sqlite-shm", true, "sd1", DatabaseFileKind::MainCompanion},
        {"sd1.sqlite-journal", true, "sd1", DatabaseFileKind::MainCompanion},
        {"sd1coverart-sqlite", true, "sd1", DatabaseFileKind::CoverArt},
        {"sd1coverart-sqlite-wal", true, "sd1", DatabaseFileKind::CoverArtCompanion},
        {"a=2Fb.sqlite", true, "a=2Fb", DatabaseFileKind::Main},
        {"sd1.sqlite.bak", false, "", DatabaseFileKind::Main},
        {".sqlite", false, "", DatabaseFileKind::Main},
        {"mix.dat", false, "", DatabaseFileKind::Main},
        {"my music.sqlite", false, "", DatabaseFileKind::Main},
        {"a=zz.sqlite", false, "", DatabaseFileKind::Main},
        {"sd1.wal", false, "", DatabaseFileKind::Main},
    };
    for (const Case& c : cases) {
        std::string stem;
        DatabaseFileKind kind = DatabaseFileKind::Main;
        ASSERT_EQ(c.ours, parseDatabaseFileName(c.name, stem, kind)) << c.name;
        // For refused names the stem and kind in the table are fillers and are not compared.
        if (c.ours) {
            EXPECT_EQ(c.stem, stem) << c.name;
            EXPECT_EQ(int(c.kind), int(kind)) << c.name;
        }
    }
}

}}}
