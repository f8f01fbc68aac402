// The jump list of one cached, filtered and sorted entry list of the media
// database, built a little at a time (one stepCreateJumpTarget per turn of
// the player's worker) until the list is complete:
// - jump targets, rows of the temporary table "temp.JumpList<id>" that map a
//   list position (one per batch of up to JumpRange entries) to the id of the
//   entry read last for it; the entry filter starts a page, or counts an
//   entry's position, from the nearest target instead of the list top;
// - the letter table, pairs of a letter and the list position of the first
//   entry under it, computed by the connection's first-letter-count function
//   from the first two characters of the names; handed out for alphabetical
//   jumps once the build is complete.
// A jump list made with id 0 is not operational: complete at once, without
// table, targets or letters. No lock of its own; its SQL goes through the
// connection.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/props/Uncopyable.h"
#include "cppsqlite/Statement.h"
#include "lib/media/database/IMediaConnection.h"
#include "lib/media/database/QueryTimer.h"

namespace qrn { namespace media { namespace database {

class IEntryQueryBuilder;
class SortOrder;
struct QueryInformation;

class JumpList : private qrn::common::props::Uncopyable {
public:
    static const uint32_t JumpRange;

    // SQL failures while the table is made pass to the caller.
    JumpList(IMediaConnection& connection, uint32_t id);
    virtual ~JumpList();

    bool isOperational() const { return !m_Identifier.empty(); }
    bool isJumpListFull() const { return m_JumpListFull; }

    // One build step over the list of the type; returns the number of jump
    // targets written (0 or 1). Never throws: a failure is logged and ends
    // the build with what was found so far. Only on an operational jump list
    // whose build is pending.
    int stepCreateJumpTarget(IEntryQueryBuilder& filter, uint8_t metadataType, uint32_t entryCount,
                             const SortOrder* sortOrder);
    // Copies up to count letter pairs from the read position (restart: from
    // the first); letters are handed out only from a complete list with the
    // stop option set.
    uint32_t getLetterMatchingIndexes(LetterPair* out, uint32_t count, bool restart);
    // Only honoured when the connection has a first-letter-count function;
    // not while letters are being read.
    void setStopOnCharacterSwitch(bool stop);
    bool getStopOnCharacterSwitch() const { return m_StopOnCharacterSwitch; }
    // Empties the table and the state; a new build is pending.
    void clearJumpList();
    // Takes over another jump list's targets and state (the letters only
    // with the stop option set).
    void copy(const JumpList& other);

    // Lets the query start from a jump target when one lies closer to the
    // wanted range [first, last] than its current reference.
    void getNearestJumpEntryByBound(IEntryQueryBuilder& filter, QueryInformation& queryinfo, uint32_t first,
                                    uint32_t last);
    // The last jump target whose entry sorts before the query's reference
    // entry; both 0 when there is none.
    void getJumpEntryBefore(IEntryQueryBuilder& filter, const QueryInformation& queryinfo, uint32_t& referenceID,
                            uint32_t& targetRow);

    const std::string& getIdentifier() const { return m_Identifier; }
    uint32_t getAnalyzedCount() const { return m_AnalyzedCount; }
    const std::vector<LetterPair>& getLetterTable() const { return m_LetterTable; }

private:
    void prepareTable(uint32_t id);
    int analyzeEntryList(IEntryQueryBuilder& filter, QueryInformation& queryinfo, bool batchMode);
    int insertJumpTarget(uint32_t targetRow, uint32_t referenceID);
    std::string buildAnalyzeQuery(IEntryQueryBuilder& filter, const QueryInformation& queryinfo, bool batchMode);
    void clearTable();
    void resetState();
    // Moves the query's reference to the candidate when that is closer.
    bool takeCloserTarget(qrn::cppsqlite::Statement& query, uint32_t bound, bool before, QueryInformation& queryinfo,
                          uint32_t& candidate);

    IMediaConnection& m_Connection;
    std::weak_ptr<const void> m_ConnectionLifetime;
    QueryTimer m_QueryTimer;
    std::string m_Identifier;
    qrn::cppsqlite::Statement m_ClearStatement;
    qrn::cppsqlite::Statement m_InsertStatement;
    qrn::cppsqlite::Statement m_PreviousTargetQuery;
    qrn::cppsqlite::Statement m_NextTargetQuery;
    std::vector<LetterPair> m_LetterTable;
    uint32_t m_AnalyzedCount;
    uint32_t m_LastReferenceID;
    uint32_t m_AlphaIndexPosition;
    bool m_StopOnCharacterSwitch;
    bool m_JumpListFull;
};

}}}
