// What the pending operations need of the foreign-key cleanup of one media
// database: whether orphaned metadata rows are left, and one bounded cleanup
// step. The media database's ForeignKeyManager implements it; the pending
// operations own it.
#pragma once

namespace qrn { namespace media { namespace database {

class IForeignKeyManager {
public:
    virtual ~IForeignKeyManager() = default;

    virtual bool hasWorkLeft() = 0;
    // One step inside its own transaction; true when it committed its work.
    virtual bool doCleanupStep() = 0;
};

}}}
