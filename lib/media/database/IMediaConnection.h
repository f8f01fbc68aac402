// What the supporting classes of the media database (the pending
// operations, the jump lists and the file-flag encoding) need of the
// connection of one medium database: its SQL, its logger, its transaction
// and checkpoint operations and the project callbacks given with it. The
// media database's Connection implements it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qrn { namespace cppsqlite { class Database; } }
namespace qrn { namespace media { namespace common { class Loggable; } } }
namespace qrn { namespace media { namespace playlist { class File; } } }

namespace qrn { namespace media { namespace database {

// One entry of a jump list's letter table: a letter and the list position of
// the first entry under it.
struct LetterPair {
    uint32_t letter;
    uint32_t position;
};

// The cover link text of a play-tree file (empty: none).
typedef std::string (*CoverArtLinkFunction)(const qrn::media::playlist::File& file);

// Appends the letter pairs of names (the first two characters of each entry
// name, in list order) to the table; start is the list position of the
// first name.
typedef void (*FirstLetterCountFunction)(void* context, std::vector<LetterPair>& table, uint32_t start,
                                         std::vector<std::string> names);

class IMediaConnection {
public:
    virtual ~IMediaConnection() = default;

    virtual qrn::cppsqlite::Database& getDatabase() = 0;
    virtual qrn::media::common::Loggable* getLogger() = 0;

    virtual bool isTransactionRunning() const = 0;
    // BEGIN when no transaction is open.
    virtual void beginTransaction() = 0;
    // COMMIT when a transaction is open or force is set; a failed COMMIT is
    // rolled back and reported as an exception.
    virtual void commitTransaction(bool force) = 0;
    // Checkpoint of the media database's write-ahead log.
    virtual void checkpoint() = 0;
    // Checkpoint of the cover-art database's log; nothing without one.
    virtual void checkpoint_CADB() = 0;
    virtual void createFileTitleIndex() = 0;

    // nullptr when none was given.
    virtual CoverArtLinkFunction getCoverArtLinkFunction() const = 0;
    virtual FirstLetterCountFunction getFirstLetterCountFunction() const = 0;
    virtual void* getFirstLetterCountContext() const = 0;

    // Expires when the connection is destroyed. Objects that may outlive the
    // connection (browse caches, filters, jump lists) check it before their
    // destructors touch the connection.
    std::weak_ptr<const void> getLifetime() const { return m_Lifetime; }

private:
    std::shared_ptr<const void> m_Lifetime = std::make_shared<char>(0);
};

}}}
