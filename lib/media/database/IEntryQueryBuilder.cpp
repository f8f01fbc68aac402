/*
 * Defines the one writable threshold that the entry query builders share.
 */
#include "lib/media/database/IEntryQueryBuilder.h"

#include "lib/media/database/JumpList.h"

namespace qrn { namespace media { namespace database {

uint32_t IEntryQueryBuilder::ScopeThreshold = JumpList::JumpRange;

}}}
