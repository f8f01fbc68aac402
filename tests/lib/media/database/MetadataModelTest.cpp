/*
 * Checks the in-memory side of the media database model: the default settings with their list of
 * metadata types, the flags word computed for a file, and the ownership of extra records by
 * entries. CommentType and CountedExtra are small subclasses that the tests feed into the type
 * list and the entries. The flag cases share one real connection, whose link function is set again
 * for each case. The death tests match the text of a failed assertion, so rewording those
 * conditions breaks them.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "DatabaseTestSupport.h"
#include "lib/media/database/FileFlags.h"
#include "lib/media/database/MetadataEntryExtra.h"
#include "lib/media/database/Settings.h"
#include "lib/media/database/TrackEntry.h"
#include "lib/media/demux/TrackMetadata.h"
#include "lib/media/playlist/File.h"
#include "tests/cppsqlite/SqliteTestSupport.h"

namespace qrn { namespace media { namespace database {

using qrn::cppsqlite::test::TempDir;
using qrn::media::demux::TrackMetadata;
using qrn::media::playlist::File;

namespace {
// A project-defined type whose value is the tag's comment. The stem "Comment" passed to the base
// is what yields the column name "CommentID" checked below.
class CommentType : public MetadataType {
public:
    CommentType() : MetadataType("Comment", false, nullptr, 0) {}
    const std::string& getValue(const TrackMetadata& metadata) const override { return metadata.getComment(); }
    void setValue(TrackMetadata& metadata, const std::string& value) const override { metadata.setComment(value); }
    // The ID is dropped, because this type records nothing in the File.
    void setEntryID(File&, uint32_t) const override {}
    std::unique_ptr<MetadataEntryExtra> createMetadataEntryExtra(const ExtraInfoRequest*) const override
    {
        return nullptr;
    }
    const ExtraInfoRequest* getFullExtraInfoRequest() const override { return &m_Request; }

private:
    // Returned by address, so the pointer from getFullExtraInfoRequest is valid only as long as
    // this type object lives.
    ExtraInfoRequest m_Request;
};

// Counts the live copies, so that tests see each entry own its record.
class CountedExtra : public MetadataEntryExtra {
public:
    explicit CountedExtra(int value) : m_Value(value) { ++live; }
    // Declaring the copy constructor and the destructor suppresses an implicit move constructor,
    // so even a move would copy and be counted. Each constructor must raise the counter once to
    // balance the destructor.
    CountedExtra(const CountedExtra& other) : MetadataEntryExtra(other), m_Value(other.m_Value) { ++live; }
    ~CountedExtra() override { --live; }
    // Goes through the copy constructor, so a clone raises the counter and carries the value over.
    std::unique_ptr<MetadataEntryExtra> clone() const override { return std::make_unique<CountedExtra>(*this); }
    // The slot number is ignored: there is one value, whichever slot is asked for.
    void setIntValue(uint32_t, int value) override { m_Value = value; }
    void setStringValue(uint32_t, const std::string&) override {}
    int getIntValue(uint32_t) const override { return m_Value; }
    std::string getStringValue(uint32_t) const override { return std::string(); }

    // Shared by the whole process, so a test has to destroy its records before it can expect 0
    // again.
    static int live;

private:
    int m_Value;
};
int CountedExtra::live = 0;
}

TEST(MetadataModelTest, FreshSettingsHoldTheDefaultsAndTheBuiltInTypes)
{
    Settings settings;
    const MetadataTypeList& types = settings.m_TypeList;
    EXPECT_EQ(3, types.getTypeCount());
    EXPECT_EQ(0, types.getProjectTypeCount());
    EXPECT_STREQ("File", types.getType(MetadataTypeList::BuiltInType_Title)->getNameStem());
    EXPECT_STREQ("Playlist", types.getType(MetadataTypeList::BuiltInType_Playlist)->getNameStem());
    EXPECT_EQ("Directories", types.getType(MetadataTypeList::BuiltInType_Directory)->getTableName());
    for (uint8_t id = 0; id < 3; ++id) {
        MetadataType* type = types.getType(id);
        EXPECT_TRUE(type->hasNameIndex());
        // A hard assertion, since the next line reads element 0.
        ASSERT_EQ(1u, type->getIdIndexTypeCount());
        EXPECT_EQ(type, type->getIdIndexTypes()[0]);
        // One static empty request for all of them.
        EXPECT_EQ(types.getType(0)->getFullExtraInfoRequest(), type->getFullExtraInfoRequest());
        EXPECT_EQ(0u, type->getFullExtraInfoRequest()->getSlotCount());
        // A request without slots yields no record at all, not an empty one.
        EXPECT_EQ(nullptr, type->createMetadataEntryExtra(type->getFullExtraInfoRequest()));
    }

    for (const PragmaSettings* pragmas : {&settings.m_MainPragmas, &settings.m_CoverArtPragmas}) {
        EXPECT_EQ(1000, pragmas->m_CacheSize);
        EXPECT_EQ(1000, pragmas->m_WalAutoCheckpoint);
        EXPECT_EQ(0, pragmas->m_MaxPageCount);
        EXPECT_EQ(0, pragmas->m_JournalSizeLimit);
        EXPECT_EQ(1024, pragmas->m_PageSize);
        EXPECT_EQ(0, pragmas->m_JournalMode);
        EXPECT_EQ(2, pragmas->m_Synchronous);
    }
    EXPECT_EQ(-1, settings.m_SoftHeapLimit);
    EXPECT_STREQ("UTF-8", settings.m_Encoding);
    EXPECT_EQ(30000, settings.m_BusyTimeout);
    EXPECT_EQ(2, settings.m_TempStore);
    EXPECT_FALSE(settings.m_ExclusiveLocking);
    EXPECT_FALSE(settings.m_CoverArtDatabase);

    // Valid modes run from 1 to 6, and both neighbours give null. The default mode 0 above
    // therefore has no text.
    EXPECT_EQ(nullptr, PragmaSettings::journalModeText(0));
    EXPECT_STREQ("OFF", PragmaSettings::journalModeText(1));
    EXPECT_STREQ("WAL", PragmaSettings::journalModeText(6));
    EXPECT_EQ(nullptr, PragmaSettings::journalModeText(7));
}

TEST(MetadataModelDeathTest, AtMostFiveProjectTypes)
{
    Settings settings;
    // One more than the list accepts, so that the last can trigger the assertion.
    CommentType types[6];
    for (int i = 0; i < 5; ++i) {
        settings.m_TypeList.addProjectDefinedType(&types[i]);
    }
    EXPECT_EQ(8, settings.m_TypeList.getTypeCount());
    // getProjectType counts from 0 among the project types, while getType counts the three
    // built-in types first. Project type 0 is thus type 3, and project type 4 is type 7.
    EXPECT_EQ(&types[4], settings.m_TypeList.getProjectType(4));
    EXPECT_EQ(&types[0], settings.m_TypeList.getType(3));
    EXPECT_EQ("CommentID", settings.m_TypeList.getType(3)->getIdColumnName());
    // The statement runs in a child process, so the failed assertion does not end the test run and
    // the list here keeps its 8 types.
    EXPECT_DEATH(settings.m_TypeList.addProjectDefinedType(&types[5]), "MaxTypeCount > CurrentCount");
}

TEST(MetadataModelDeathTest, BuiltInTypesHaveNoTagValue)
{
    Settings settings;
    TrackMetadata metadata;
    File file(nullptr, "a.mp3", 1, 1, 0);
    MetadataType* title = settings.m_TypeList.getType(MetadataTypeList::BuiltInType_Title);
    // Each call dies in its own child process, which lets one test check all three. The pattern
    // needs the method name after "false" in the assertion text.
    EXPECT_DEATH(title->getValue(metadata), "false.*getValue");
    EXPECT_DEATH(title->setValue(metadata, "x"), "false.*setValue");
    EXPECT_DEATH(title->setEntryID(file, 3), "false.*setEntryID");
}

namespace {
// Gives a cover link to names containing ".mp3" and an empty string, meaning no cover, to others
// such as "c.wma".
std::string linkOfMp3(const File& file)
{
    return file.getName().find(".mp3") != std::string::npos ? "link" : "";
}
}

TEST(MetadataModelTest, FileFlagsCarryReadabilityAndCoverLink)
{
    TempDir dir;
    test::TestConnection connection(dir.file("flags.sqlite"));
    struct Case {
        const char* name;
        uint32_t readability;
        const char* tagCover;
        bool linkFunction;
        // The two low bits hold the readability and 4 marks a cover: "a.mp3" gives 2 + 4 = 6,
        // while "c.wma" stays at 1 because the link function returns nothing and the tag's cover
        // is not consulted.
        int flags;
    } cases[] = {
        {"a.mp3", 2, "cover.jpg", false, 6},
        {"b.mp3", 3, "", false, 3},
        // The link function, when given, decides alone.
        {"c.wma", 1, "cover.jpg", true, 1},
        {"d.mp3", 0, "", true, 4},
        // Not determined yet: stored as readable.
        {"e.mp3", File::ReadabilityPending, "", false, 0},
    };
    for (const Case& c : cases) {
        File file(nullptr, c.name, 1, 1, 0);
        file.setReadability(c.readability);
        file.getMetadata().setCover(c.tagCover, TrackMetadata::ck_FrontCover);
        // Set in every round, null included, because the connection is shared and would otherwise
        // keep the previous case's function.
        connection.setCoverArtLinkFunction(c.linkFunction ? &linkOfMp3 : nullptr);
        int flags = computeFileFlags(connection, file);
        EXPECT_EQ(c.flags, flags) << c.name;
        // Reading back masks off the cover bit: 6 gives 2 again. For the pending file this yields
        // 0, not the pending value.
        EXPECT_EQ(c.flags & 3, readabilityFromFileFlags(flags)) << c.name;
    }
}

TEST(MetadataModelTest, EntriesOwnTheirExtraRecords)
{
    {
        std::unique_ptr<MetadataEntryExtra> holder = std::make_unique<CountedExtra>(7);
        MetadataEntry entry(5, "x", std::move(holder));
        EXPECT_EQ(nullptr, holder);
        MetadataEntry copy(entry);
        // Copying the entry cloned its record instead of sharing it, so the change to 9 below must
        // leave the original at 7.
        EXPECT_EQ(2, CountedExtra::live);
        EXPECT_NE(entry.getExtra(), copy.getExtra());
        copy.getExtra()->setIntValue(0, 9);
        EXPECT_EQ(7, entry.getExtra()->getIntValue(0));

        TrackEntry track(3, "title", "y.mp3", std::make_unique<CountedExtra>(1), {0, 0, 0, 4, 5, 6}, 2, 3);
        // Takes ID, title and a clone of the record from the plain entry and resets the fields
        // that only a track has. The track's former record is destroyed as the clone arrives, so
        // the count stays at 3: entry, copy and track.
        track.assignEntry(entry);
        EXPECT_EQ(5u, track.getEntryID());
        EXPECT_EQ("x", track.getTitle());
        EXPECT_EQ("", track.getFileName());
        EXPECT_EQ(0u, track.getTrackNumber());
        EXPECT_TRUE(track.getMetadataIDs().empty());
        EXPECT_EQ(3, CountedExtra::live);

        // Assigning an entry without a record drops the held one.
        copy = MetadataEntry();
        EXPECT_EQ(nullptr, copy.getExtra());
        EXPECT_EQ(0u, copy.getEntryID());
        // The records of entry and track remain.
        EXPECT_EQ(2, CountedExtra::live);
    }
    // The inner block has destroyed all the entries, so a count above 0 here would be a leaked
    // record.
    EXPECT_EQ(0, CountedExtra::live);
}

}}}
