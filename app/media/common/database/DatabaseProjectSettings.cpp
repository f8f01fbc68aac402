#include "app/media/common/database/DatabaseProjectSettings.h"

namespace qrn { namespace halden2 { namespace media { namespace common { namespace database {

using qrn::media::database::PragmaSettings;

DatabaseProjectSettings::DatabaseProjectSettings()
    : m_CoverMode(CoverMode_Lite), m_IndexTypes{&m_GenreType, &m_ArtistType, &m_AlbumType},
      m_AlbumType(this, &m_IndexTypes[kAlbum], 1), m_ArtistType(&m_IndexTypes[kArtist], 2),
      m_GenreType(&m_IndexTypes[kGenre], 3)
{
    m_TypeList.addProjectDefinedType(&m_AlbumType);
    m_TypeList.addProjectDefinedType(&m_ArtistType);
    m_TypeList.addProjectDefinedType(&m_GenreType);
    setPragmas();
    m_SoftHeapLimit = 12932437;
    m_Encoding = "UTF-8";
    m_BusyTimeout = 25000;
    m_TempStore = 2;
    m_ExclusiveLocking = true;
    m_CoverArtDatabase = false;
}

DatabaseProjectSettings::~DatabaseProjectSettings() = default;

namespace {
// Both databases run in WAL mode and checkpoint only when the pending
// operations ask for it.
void setWalPragmas(PragmaSettings& pragmas, int cacheSize, int maxPageCount, uint16_t pageSize)
{
    pragmas.m_CacheSize = cacheSize;
    pragmas.m_WalAutoCheckpoint = 0;
    pragmas.m_MaxPageCount = maxPageCount;
    pragmas.m_JournalSizeLimit = 1048576;
    pragmas.m_PageSize = pageSize;
    pragmas.m_JournalMode = PragmaSettings::JournalMode_Wal;
    pragmas.m_Synchronous = 2;
}
}

void DatabaseProjectSettings::setPragmas()
{
    // The main database grows to 10752 pages of 4096 bytes (42 MiB), the
    // cover-art database to 166400 pages of 8192 bytes (1.3 GiB).
    setWalPragmas(m_MainPragmas, 1000, 10752, 4096);
    setWalPragmas(m_CoverArtPragmas, 25, 166400, 8192);
}

}}}}}
