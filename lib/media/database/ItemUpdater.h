// Reads and writes single columns of a file row that is already in the
// database, without the importer's full comparison: the readability bits of
// FileFlags (learnt when a file plays or fails) and the metadata ids (copied
// into the play-tree file). Made by the DatabaseContext on first use; called
// by the project's database layer on the device task's worker.
#pragma once

#include "cppsqlite/Statement.h"
#include "lib/media/database/QueryTimer.h"

namespace qrn { namespace media { namespace playlist { class File; } } }

namespace qrn { namespace media { namespace database {

class DatabaseContext;
class MetadataTypeList;

class ItemUpdater {
public:
    explicit ItemUpdater(DatabaseContext& context);
    ~ItemUpdater();

    ItemUpdater(const ItemUpdater&) = delete;
    ItemUpdater& operator=(const ItemUpdater&) = delete;

    bool importFileReadability(qrn::media::playlist::File& file);
    bool exportFileReadability(qrn::media::playlist::File& file);
    bool exportFileMetadataIDs(qrn::media::playlist::File& file);

private:
    DatabaseContext& m_DatabaseContext;
    QueryTimer m_QueryTimer;
    const MetadataTypeList& m_TypeList;
    qrn::cppsqlite::Statement m_ReadFlags;
    qrn::cppsqlite::Statement m_WriteReadability;
    qrn::cppsqlite::Statement m_ReadIds;
};

}}}
