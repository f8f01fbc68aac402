// One import pass of a partition's media database, run to its end: walks
// the play tree from the root through the tree context, imports every
// folder, reads the tag of every file whose time differs from the stored
// one (a tag without a title gives the file name as title) and imports it,
// imports the playlists, keeps every album's artist, runs the database's
// deferred work (batched commits and checkpoints, the title index once the
// table of files is large, the orphan cleanup) and finishes the pass with
// the late indexes. The sort language of the names is recorded in the
// database (table SortLanguage), so that a database whose file name hides
// it (a long identifier is hashed) can still be browsed in its order.
// A full database makes room by dropping the newest file rows. A commit
// that fails (a full disk) has rolled back the open transaction; the pass
// then ends at once and reports the cause, and the rows committed before
// stay, so that the next pass goes on from them. Used by the mediadb tool
// until the player's background operations drive the import in turns.
#pragma once

#include <cstdint>
#include <string>

#include "app/media/common/database/TagReader.h"

namespace qrn { namespace cppsqlite { class Database; } }
namespace qrn { namespace media { namespace database { class DatabaseContext; } } }
namespace qrn { namespace media { namespace playlist {
class Directory;
class File;
class TreeContext;
}}}

namespace qrn { namespace halden2 { namespace media { namespace common { namespace database {

class ImportPass {
public:
    // Commits come every this many changes, and every TitleIndexCommitLimit
    // once the title index exists.
    static constexpr uint32_t CommitLimit = 200;
    static constexpr uint32_t TitleIndexCommitLimit = 160;
    // Rows of the table of files above which the title index is built.
    static constexpr int64_t TitleIndexRows = 5000;

    struct Counts {
        uint32_t folders = 0;
        uint32_t files = 0;
        uint32_t filesRead = 0;
        uint32_t playlists = 0;
        // Folders the tree reader left out at its depth limit.
        uint32_t foldersLeftOut = 0;
    };

    ImportPass(qrn::media::database::DatabaseContext& database, qrn::media::playlist::TreeContext& tree);

    // False when the pass had to stop (the database stayed full, or a
    // commit failed); getFailure then says why.
    bool run(qrn::media::playlist::Directory& root);
    const Counts& getCounts() const { return m_Counts; }
    const std::string& getFailure() const { return m_Failure; }

    // The sort language a pass recorded in the database; empty when none.
    static std::string readSortLanguage(qrn::cppsqlite::Database& database);

private:
    void recordSortLanguage();
    bool importTree(qrn::media::playlist::Directory& root);
    void finish();
    bool importFolder(qrn::media::playlist::Directory& folder);
    void importFile(qrn::media::playlist::File& file);
    // Runs the queued deferred work (not the orphan cleanup).
    void runQueuedOperations();
    // The same; then ends the pass when a commit or the begin of the next
    // transaction failed.
    void runPendingOperations();
    bool endPass();
    void checkTitleIndex();
    // Writes each album's artist (the artist all its files share, else 0)
    // into the album's extra slot.
    void updateAlbumArtists();

    qrn::media::database::DatabaseContext& m_Database;
    qrn::media::playlist::TreeContext& m_Tree;
    TagReader m_TagReader;
    bool m_TitleIndex;
    Counts m_Counts;
    std::string m_Failure;
};

}}}}}
