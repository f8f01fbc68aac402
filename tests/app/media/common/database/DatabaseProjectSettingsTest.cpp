/*
 * Checks the fixed settings of the project's media database and the album, artist and genre types
 * that hang on them, without a medium or an open database. A type hands out a request, which is an
 * ordered list of slot codes; given back to the album type, the request decides which values the
 * created extra record keeps. Most tests read the one shared Settings object, while the test that
 * switches the cover mode builds its own so that the others still see the shared value. Wrong
 * requests end either in a null record or in an abort, and both outcomes are pinned here.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/media/common/database/DatabaseMetadataEntryExtraAlbumFull.h"
#include "app/media/common/database/DatabaseMetadataEntryExtraAlbumInfo.h"
#include "app/media/common/database/DatabaseMetadataEntryExtraCFLiteFull.h"
#include "app/media/common/database/DatabaseMetadataTypes.h"
#include "lib/media/database/MetadataEntry.h"
#include "lib/media/demux/TrackMetadata.h"
#include "lib/media/playlist/File.h"

namespace qrn { namespace halden2 { namespace media { namespace common { namespace database {

using qrn::media::database::ExtraInfoRequest;
using qrn::media::database::MetadataEntry;
using qrn::media::database::MetadataEntryExtra;
using qrn::media::database::MetadataType;
using qrn::media::database::PragmaSettings;
using qrn::media::demux::TrackMetadata;
using qrn::media::playlist::File;

namespace {
// Copies the codes in slot order, so the comparisons below fail on a changed order as well as on a
// changed set.
std::vector<uint32_t> codesOf(const ExtraInfoRequest* request)
{
    return std::vector<uint32_t>(request->getSlotCodes(), request->getSlotCodes() + request->getSlotCount());
}

// Keeps the order of the index types, which the callers compare too.
std::vector<std::string> stemsOf(const MetadataType* type)
{
    std::vector<std::string> stems;
    for (uint32_t i = 0; i < type->getIdIndexTypeCount(); ++i) {
        stems.push_back(type->getIdIndexTypes()[i]->getNameStem());
    }
    return stems;
}

// The parameters are what differs between the main and the cover art database; the literals in the
// body must hold for both.
void expectPragmas(const PragmaSettings& p, int cache, int maxPages, int pageSize)
{
    EXPECT_EQ(cache, p.m_CacheSize);
    EXPECT_EQ(0, p.m_WalAutoCheckpoint);
    EXPECT_EQ(maxPages, p.m_MaxPageCount);
    EXPECT_EQ(1048576, p.m_JournalSizeLimit);
    EXPECT_EQ(pageSize, p.m_PageSize);
    EXPECT_EQ(6, p.m_JournalMode);
    EXPECT_EQ(2, p.m_Synchronous);
}
}

TEST(DatabaseProjectSettingsTest, ProjectValuesAndTypes)
{
    const DatabaseProjectSettings& settings = DatabaseMetadataTypes::Settings;
    // The page limit counts pages, so the largest file follows from both numbers: 10752 * 4096
    // bytes are 42 MiB here, and 166400 * 8192 bytes are 1300 MiB for the cover art. Changing a
    // page size alone moves that limit.
    expectPragmas(settings.m_MainPragmas, 1000, 10752, 4096);
    expectPragmas(settings.m_CoverArtPragmas, 25, 166400, 8192);
    EXPECT_EQ(12932437, settings.m_SoftHeapLimit);
    EXPECT_STREQ("UTF-8", settings.m_Encoding);
    EXPECT_EQ(25000, settings.m_BusyTimeout);
    EXPECT_EQ(2, settings.m_TempStore);
    EXPECT_TRUE(settings.m_ExclusiveLocking);
    EXPECT_FALSE(settings.m_CoverArtDatabase);
    EXPECT_EQ(DatabaseProjectSettings::CoverMode_Lite, settings.m_CoverMode);

    const auto& types = settings.m_TypeList;
    ASSERT_EQ(6, types.getTypeCount());
    // The project's own types sit at ids 3 to 5 of the list.
    EXPECT_EQ("Albums", types.getType(3)->getTableName());
    EXPECT_EQ("Artists", types.getType(4)->getTableName());
    EXPECT_EQ("Genres", types.getType(5)->getTableName());
    EXPECT_EQ(settings.getAlbumType(), types.getType(3));
    // Each index list starts with the type's own stem and narrows down to Album, so Genre has
    // three and Album one.
    EXPECT_EQ(std::vector<std::string>{"Album"}, stemsOf(types.getType(3)));
    EXPECT_EQ((std::vector<std::string>{"Artist", "Album"}), stemsOf(types.getType(4)));
    EXPECT_EQ((std::vector<std::string>{"Genre", "Artist", "Album"}), stemsOf(types.getType(5)));
    for (uint8_t id = 3; id < 6; ++id) {
        EXPECT_TRUE(types.getType(id)->hasNameIndex());
    }
}

TEST(DatabaseProjectSettingsTest, TypesBindTagFieldsAndFileIds)
{
    const auto& types = DatabaseMetadataTypes::Settings.m_TypeList;
    TrackMetadata metadata;
    File file(nullptr, "a.mp3", 1, 1, 0);
    // The blanks around Blue must be gone when the album is read back.
    const char* values[] = {" Blue ", "Miles", "Jazz"};
    for (uint8_t i = 0; i < 3; ++i) {
        // Project index i is type id 3 + i: what index 1 writes here is read back through id 4
        // below.
        MetadataType* type = types.getProjectType(i);
        type->setValue(metadata, values[i]);
        type->setEntryID(file, 10u + i);
    }
    EXPECT_EQ("Blue", metadata.getAlbum());
    EXPECT_EQ("Miles", metadata.getArtist());
    EXPECT_EQ("Jazz", metadata.getGenre());
    EXPECT_EQ("Miles", types.getType(4)->getValue(metadata));
    EXPECT_EQ(10u, file.getAlbumId());
    EXPECT_EQ(11u, file.getArtistId());
    EXPECT_EQ(12u, file.getGenreId());
}

TEST(DatabaseProjectSettingsTest, RequestsAreWindowsOfTheAlbumSlots)
{
    typedef std::vector<uint32_t> Codes;
    // The requests share this array: codes 256 and 1 belong to both All requests and to the Artist
    // one. Moving or inserting a slot therefore shifts several requests at once.
    EXPECT_EQ((Codes{0, 256, 1, 257, 258, 259, 2, 3}), Codes(DatabaseMetadataTypes::AlbumSlots,
                                                             DatabaseMetadataTypes::AlbumSlots + 8));
    EXPECT_EQ((Codes{0, 256, 1}), codesOf(&DatabaseMetadataTypes::AlbumInfoRequestCFFullAll));
    EXPECT_EQ((Codes{256, 1, 257, 258, 259, 2, 3}), codesOf(&DatabaseMetadataTypes::AlbumInfoRequestCFLiteAll));
    EXPECT_EQ((Codes{0}), codesOf(&DatabaseMetadataTypes::AlbumInfoRequestCFFullCover));
    EXPECT_EQ((Codes{257, 258, 259, 2, 3}), codesOf(&DatabaseMetadataTypes::AlbumInfoRequestCFLiteCover));
    EXPECT_EQ((Codes{256, 1}), codesOf(&DatabaseMetadataTypes::AlbumInfoRequestArtist));
}

TEST(DatabaseProjectSettingsTest, FullRequestFollowsTheCoverMode)
{
    DatabaseProjectSettings settings;
    // The type looks at its settings at each call: the pointer is fetched once, and the later
    // changes of m_CoverMode still change its answer.
    const MetadataType* album = settings.getAlbumType();
    EXPECT_EQ(&DatabaseMetadataTypes::AlbumInfoRequestCFLiteAll, album->getFullExtraInfoRequest());
    settings.m_CoverMode = DatabaseProjectSettings::CoverMode_Full;
    EXPECT_EQ(&DatabaseMetadataTypes::AlbumInfoRequestCFFullAll, album->getFullExtraInfoRequest());
    settings.m_CoverMode = DatabaseProjectSettings::CoverMode_None;
    EXPECT_EQ(&DatabaseMetadataTypes::AlbumInfoRequestArtist, album->getFullExtraInfoRequest());
    // Artist and Genre keep no extra columns.
    EXPECT_EQ(0u, settings.getArtistType()->getFullExtraInfoRequest()->getSlotCount());
    EXPECT_EQ(0u, settings.getGenreType()->getFullExtraInfoRequest()->getSlotCount());
    // A mode outside the handled ones aborts instead of falling back to a request. The death check
    // runs in a child process, so this test itself goes on.
    settings.m_CoverMode = 3;
    EXPECT_DEATH(album->getFullExtraInfoRequest(), "0.*getFullExtraInfoRequest");
}

namespace {
// Which int and text codes of 0..3 and 256..259 an extra record keeps.
struct Held {
    std::vector<uint32_t> ints;
    std::vector<uint32_t> texts;
};

// Finds out what a record keeps by writing every code as int and as text and then reading all of
// them back; a code the record does not keep reads as 0 or as an empty text. All writes come
// before the first read, so two codes sharing one store would show up as a wrong value. The
// record's former values are overwritten.
Held probe(MetadataEntryExtra& extra)
{
    const uint32_t codes[] = {0, 1, 2, 3, 256, 257, 258, 259};
    for (uint32_t code : codes) {
        // Never 0, so a kept int cannot be mistaken for a missing one: code 0 gets 40, code 259
        // gets 299.
        extra.setIntValue(code, 40 + static_cast<int>(code));
        extra.setStringValue(code, "s" + std::to_string(code));
    }
    Held held;
    for (uint32_t code : codes) {
        int value = extra.getIntValue(code);
        if (value != 0) {
            held.ints.push_back(code);
            // Code 0 is kept as a flag: the 40 written comes back as 1, while code 256 returns its
            // full 296.
            EXPECT_EQ(code == 0 ? 1 : 40 + static_cast<int>(code), value) << code;
        }
        std::string text = extra.getStringValue(code);
        if (!text.empty()) {
            held.texts.push_back(code);
            EXPECT_EQ("s" + std::to_string(code), text) << code;
        }
    }
    return held;
}
}

TEST(DatabaseProjectSettingsTest, AlbumExtrasByRequestKind)
{
    const MetadataType* album = DatabaseMetadataTypes::Settings.getAlbumType();
    typedef std::vector<uint32_t> Codes;
    struct Case {
        const ExtraInfoRequest* request;
        // Both lists must be in ascending order, as probe walks the codes that way; 257 thus comes
        // last in texts although its slot lies before 2 and 3.
        Codes ints;
        Codes texts;
    } cases[] = {
        {&DatabaseMetadataTypes::AlbumInfoRequestCFFullAll, {0, 256}, {1}},
        {&DatabaseMetadataTypes::AlbumInfoRequestCFLiteAll, {256, 258, 259}, {1, 2, 3, 257}},
        {&DatabaseMetadataTypes::AlbumInfoRequestCFFullCover, {0}, {}},
        {&DatabaseMetadataTypes::AlbumInfoRequestCFLiteCover, {258, 259}, {2, 3, 257}},
        {&DatabaseMetadataTypes::AlbumInfoRequestArtist, {256}, {1}},
    };
    for (const Case& c : cases) {
        std::unique_ptr<MetadataEntryExtra> extra = album->createMetadataEntryExtra(c.request);
        ASSERT_NE(nullptr, extra);
        Held held = probe(*extra);
        // The slot count printed on failure tells the cases apart, as they have 3, 7, 1, 5 and 2
        // slots.
        EXPECT_EQ(c.ints, held.ints) << codesOf(c.request).size();
        EXPECT_EQ(c.texts, held.texts) << codesOf(c.request).size();
        // A copy keeps every value and is a record of its own.
        std::unique_ptr<MetadataEntryExtra> copy = extra->clone();
        extra->setIntValue(256, 1);
        extra->setStringValue(257, "changed");
        Held copied = probe(*copy);
        EXPECT_EQ(c.ints, copied.ints);
        EXPECT_EQ(c.texts, copied.texts);
    }
    // The temporary record lives until the comparison is done, so the raw pointer is still valid
    // inside the cast.
    EXPECT_NE(nullptr, dynamic_cast<DatabaseMetadataEntryExtraCFLiteFull*>(
                           album->createMetadataEntryExtra(&DatabaseMetadataTypes::AlbumInfoRequestCFLiteAll).get()));

    // Kind 6 is none of the album's; Artist and Genre never have extras.
    const uint32_t codes[] = {0};
    // Slot code 0 also occurs in the album's own requests, so it is the kind that makes the album
    // type refuse this one.
    PSExtraInfoRequest other(6, codes, 1);
    EXPECT_EQ(nullptr, album->createMetadataEntryExtra(&other));
    for (uint8_t id = 4; id < 6; ++id) {
        const MetadataType* type = DatabaseMetadataTypes::Settings.m_TypeList.getType(id);
        EXPECT_EQ(nullptr, type->createMetadataEntryExtra(&DatabaseMetadataTypes::AlbumInfoRequestCFFullAll));
    }
}

TEST(DatabaseProjectSettingsTest, ExtraEdgeCases)
{
    DatabaseMetadataEntryExtraCoverArt cover;
    // A nonzero int is reduced to 1, and a later 0 clears the flag again.
    cover.setIntValue(0, 5);
    EXPECT_EQ(1, cover.getIntValue(0));
    cover.setIntValue(0, 0);
    EXPECT_EQ(0, cover.getIntValue(0));

    DatabaseMetadataEntryExtraAlbumInfo info;
    // Setting a code the record does not keep is silently ignored.
    info.setStringValue(2, "path/");
    EXPECT_EQ("", info.getStringValue(2));

    DatabaseMetadataEntryExtraCFLiteFull full;
    full.setIntValue(256, 7);
    full.setStringValue(257, "link");
    // A code has one type only: 257 holds text and 256 an int, and asking for the other type gives
    // the default, not a conversion.
    EXPECT_EQ(0, full.getIntValue(257));
    EXPECT_EQ("", full.getStringValue(256));

    // An entry copies its album record with it.
    MetadataEntry entry(3, "Blue", full.clone());
    MetadataEntry copy(entry);
    EXPECT_EQ(7, copy.getExtra()->getIntValue(256));
    EXPECT_EQ("link", copy.getExtra()->getStringValue(257));
}

TEST(DatabaseProjectSettingsDeathTest, AlbumRequestMustBeAProjectRequest)
{
    const MetadataType* album = DatabaseMetadataTypes::Settings.getAlbumType();
    // A plain base request has no kind to choose by, so it aborts like a null pointer, unlike the
    // unknown kind 6 above, which yields a null record.
    ExtraInfoRequest plain;
    EXPECT_DEATH(album->createMetadataEntryExtra(&plain), "0.*createMetadataEntryExtra");
    EXPECT_DEATH(album->createMetadataEntryExtra(nullptr), "0.*createMetadataEntryExtra");
    // The album type needs its settings to choose the full request, so a null pointer is already
    // refused at construction.
    EXPECT_DEATH(DatabaseAlbumMetadataType(nullptr, nullptr, 0), "m_Settings != NULL");
}

}}}}}
