/*
 * Picks the list that database play runs through by looking only at the type of the range's first
 * filter, and hands back the mode's own range where no such filter can be read.
 */
#include "app/media/common/database/DatabaseUtil.h"

#include "app/media/common/FSPlayMode.h"
#include "app/media/common/database/Database.h"
#include "common/errors/Assert.h"

namespace qrn { namespace halden2 { namespace media { namespace common { namespace database {

DatabasePath getPlayModeRootForPlayMode(const FSPlayMode& mode)
{
    const DatabasePath& range = mode.getDatabaseRange();
    const uint32_t m = mode.getMode();
    if (m == FSPlayMode::cm_RepeatFolder || m == FSPlayMode::cm_RepeatTree || m == FSPlayMode::cm_MixFolder ||
        m == FSPlayMode::cm_MixTree || !Database::Query::isQueryValid(range.getQueryCode()) ||
        Database::Query::getFilterCount(range.getQueryCode()) == 0) {
        return range;
    }
    // Only a valid code with at least one filter gets here. For the albums of artist 12, m_Type[0]
    // is Artist, so the result is the list of all artists with its ids at 0.
    Database::Query query;
    query.init(range.getQueryCode(), range.getId(0), range.getId(1), range.getId(2));
    switch (query.m_Type[0]) {
    case Database::Album: return DatabasePath(Database::qc_AllAlbums, 0, 0, 0);
    case Database::Artist: return DatabasePath(Database::qc_AllArtists, 0, 0, 0);
    case Database::Genre: return DatabasePath(Database::qc_AllGenres, 0, 0, 0);
    case Database::Directory:
    case Database::NoType: QRN_ASSERT_FATAL(0); return DatabasePath(Database::qc_AllTitles, 0, 0, 0);
    default: return DatabasePath(Database::qc_AllTitles, 0, 0, 0);
    }
}

}}}}}
