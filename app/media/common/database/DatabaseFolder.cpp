/*
 * Chooses the folder class for a path and manages the entry cache that both classes share through
 * the base. A new folder can inherit its predecessor's cache, so that browsing on does not have to
 * start with a new one; otherwise cache() makes one when first asked.
 */
#include "app/media/common/database/DatabaseFolder.h"

#include "app/media/common/database/Database.h"
#include "app/media/common/database/DatabasePlaylistContentFolder.h"
#include "app/media/common/database/DatabaseTagFolder.h"
#include "lib/media/database/MetadataEntryCache.h"

namespace qrn { namespace halden2 { namespace media { namespace common { namespace database {

using qrn::common::ipc::RpcBuffer;
using qrn::media::database::MetadataEntryCache;

std::unique_ptr<DatabaseFolder> DatabaseFolder::create(const DatabasePath& path, DatabaseFolder* previous,
                                                       Database* database, uint8_t instance,
                                                       qrn::media::playlist::TreeContext* tree)
{
    std::unique_ptr<DatabaseFolder> folder;
    // Titles of a playlist come from the play tree, so this query code needs only the playlist id;
    // other paths go whole to the tag folder.
    if (path.getQueryCode() == Database::qc_PlaylistTitles) {
        folder.reset(new DatabasePlaylistContentFolder(path.getId(0), database, instance, tree));
    } else {
        folder.reset(new DatabaseTagFolder(path, database, instance, tree));
    }
    if (previous != nullptr) {
        folder->adoptCache(previous);
    }
    return folder;
}

DatabaseFolder::DatabaseFolder(Database* database, uint8_t instance) : m_Database(database), m_Instance(instance) {}

DatabaseFolder::~DatabaseFolder() = default;

void DatabaseFolder::adoptCache(DatabaseFolder* previous)
{
    // The cache's temporary tables carry the instance number: another
    // instance's cache would collide with a cache of that number.
    if (previous == this || previous->m_Database != m_Database || previous->m_Instance != m_Instance) {
        return;
    }
    // This replaces any cache the folder already had. If previous never made one, a null pointer
    // moves over and cache() creates it later.
    m_Cache = std::move(previous->m_Cache);
}

void DatabaseFolder::clearCache()
{
    // Clearing must not create a cache, hence the direct test instead of a call to cache().
    if (m_Cache) {
        m_Cache->clearCache();
    }
}

MetadataEntryCache& DatabaseFolder::cache()
{
    if (!m_Cache) {
        m_Cache = m_Database->createCache(m_Instance);
    }
    return *m_Cache;
}

void DatabaseFolder::writeEmptyTrackEntry(RpcBuffer& reply)
{
    reply.storeInt(1);
    reply.storeInt64(0);
    reply.storeString("");
    reply.storeString("");
    reply.storeInt(0);
}

}}}}}
