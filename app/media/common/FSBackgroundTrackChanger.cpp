/*
 * Works on a private copy of a partition's pending changes. prepareOperation() takes the copy,
 * performOperation() loops over it until nothing is pending, and finishOperation() writes mode,
 * position and resume point back, so these three must run in that order. Moves go through step()
 * on the folder tree or databaseMove() for database modes, and retryIfUnplayable() then judges the
 * target that either one produced. Two copies exist: the working object, whose pending flags are
 * cleared as they are served, and a snapshot that remembers what was asked.
 */
#include "app/media/common/FSBackgroundTrackChanger.h"

#include <chrono>
#include <exception>
#include <memory>
#include <string>

#include "app/media/common/FSBackgroundShuffleIndexer.h"
#include "app/media/common/FSDirectory.h"
#include "app/media/common/FSPartitionContext.h"
#include "app/media/common/FSPlayer.h"
#include "app/media/common/database/Database.h"
#include "app/media/common/database/DatabasePositionModifier.h"
#include "app/media/common/database/DatabaseUtil.h"
#include "common/errors/Assert.h"
#include "lib/media/playlist/File.h"
#include "lib/media/playlist/Playlist.h"

namespace qrn { namespace halden2 { namespace media { namespace common {

using qrn::media::playlist::ChildRef;
using qrn::media::playlist::File;
using qrn::media::playlist::Group;
using qrn::media::playlist::Item;
using qrn::media::playlist::Playlist;
using qrn::media::playlist::Shuffle;
using qrn::media::playlist::TreePosition;

namespace {

// Bounds one run over a tree that keeps offering unplayable tracks (each
// pass reads at most one folder).
const uint32_t MAX_PASSES = 200000;

}

FSBackgroundTrackChanger::FSBackgroundTrackChanger(FSPlayer& owner)
    : FSBackgroundOperation(owner), m_PartitionContext(nullptr), m_PlaylistError(false), m_ShuffleIndexer(nullptr),
      m_Overwrite(false), m_Searched(false), m_DatabasePosition(nullptr), m_Database(nullptr), m_BrowserFolder(nullptr)
{
}

bool FSBackgroundTrackChanger::isActive()
{
    QRN_ASSERT_FATAL(0);
    return false;
}

int FSBackgroundTrackChanger::getTargetPartition() const
{
    return m_PartitionContext != nullptr ? static_cast<int>(m_PartitionContext->getIndex()) : -1;
}

void FSBackgroundTrackChanger::clear()
{
    m_PartitionContext = nullptr;
    m_TransitionObject.clear();
    m_Snapshot.clear();
    m_PlaylistError = false;
    m_ShuffleIndexer = nullptr;
    m_Overwrite = false;
    m_Searched = false;
    m_DatabasePosition = nullptr;
    m_Database = nullptr;
    m_BrowserFolder = nullptr;
}

void FSBackgroundTrackChanger::prepareOperation(FSPlayer* player, FSBackgroundShuffleIndexer* shuffleIndexer,
                                                FSPartitionContext* context)
{
    QRN_ASSERT_FATAL(context != NULL);
    m_PartitionContext = context;
    m_ShuffleIndexer = shuffleIndexer;
    m_TransitionObject = context->getTransitionObject();
    // The snapshot keeps the pending flags that the loop clears in the working object;
    // finishOperation() decides by them what to write back.
    m_Snapshot = m_TransitionObject;
    m_PlaylistError = false;
    m_Searched = false;
    // Reset only after the copy is taken. Requests scheduled during the run then gather in the
    // partition's own object, and finishOperation() checks for them.
    context->resetTransition();
    m_Database = context->getDatabase();
    m_BrowserFolder = nullptr;
    database::DatabasePositionModifier& position = context->getDatabasePosition();
    const bool databaseKind = !m_TransitionObject.getPlayMode().isPhysical();
    // A physical mode needs the modifier too while a database position is still published, because
    // the loop has to reset that position.
    m_DatabasePosition = databaseKind || position.hasPublishedPosition() ? &position : nullptr;
    if (m_DatabasePosition != nullptr) {
        m_DatabasePosition->prepareModification();
    }
    if (databaseKind && (m_Database == nullptr || !m_Database->isUsable())) {
        m_Owner.logLevel(4, "FSBackgroundTrackChanger: database disappeared, resetting position");
        resetToPhysical();
        return;
    }
    if (databaseKind && player != nullptr) {
        if (FSDatabaseBrowser* browser = player->getDatabaseBrowser(m_TransitionObject.getDatabaseBrowserSlot())) {
            m_BrowserFolder = browser->getActiveFolder();
        }
    }
}

// Replaces all pending work by repeat-medium on the partition root and a search for one track
// forward. The snapshot is replaced as well, so that finishOperation() sees a mode change and a
// move as requested, and m_Overwrite makes it copy the whole working object into the partition.
void FSBackgroundTrackChanger::resetToPhysical()
{
    if (m_DatabasePosition != nullptr) {
        m_DatabasePosition->reset();
    }
    m_TransitionObject.clear();
    m_TransitionObject.scheduleSetPlaymode(FSPlayMode::cm_RepeatMedium);
    m_TransitionObject.scheduleSetPlaymodeRootPhysical(m_PartitionContext->getRoot());
    m_TransitionObject.scheduleSearchTrack(1);
    m_Snapshot = m_TransitionObject;
    m_Overwrite = true;
}

void FSBackgroundTrackChanger::logState(const char* prefix)
{
    const FSPlayMode& mode = m_TransitionObject.getPlayMode();
    const Group* root = mode.getPlayModeRootGroup();
    const std::string rootPath = root != nullptr ? root->getPath() : std::string("no_pmr_set");
    m_Owner.log("FSBackgroundTrackChanger: %sSTATE:%i, PM:%i, PMR:%s, ADV:%i, MIX=%i, PHYS:%i, REC:%i", prefix,
                m_TransitionObject.getState(), mode.getMode(), rootPath.c_str(), m_TransitionObject.getSearchCounter(),
                mode.isMixMode(), mode.isPhysical(), mode.isMixAcrossFolders());
}

bool FSBackgroundTrackChanger::isPlayable(const Item* item) const
{
    // Only a file with readability 0 passes. Null, folders and playlist links that are still
    // unresolved all count as unplayable.
    return item != nullptr && item->getKind() == Item::KindFile && static_cast<const File*>(item)->getReadability() == 0;
}

void FSBackgroundTrackChanger::performOperation()
{
    QRN_ASSERT_FATAL(m_PartitionContext != NULL);
    TreePosition& target = m_TransitionObject.physicalTarget();
    if (target.getGroup() != nullptr && target.getGroup()->getKind() == Item::KindPlaylist) {
        target.set(target.getGroup(), target.getIndex());
    }
    // The first item met in the current search. Meeting it again means that a full lap found
    // nothing playable.
    TreePosition start;
    bool haveStart = false;
    const auto pending = [this] {
        return m_TransitionObject.isSearchTrackPending() || m_TransitionObject.isSetTrackPending() ||
               m_TransitionObject.isSetPlaymodePending() || m_TransitionObject.isSetPlaymodeRootPending();
    };
    if (!pending()) {
        logState("no bg op: ");
    }
    try {
        // Each pass serves mode and root changes first and then at most one move. A continue
        // leaves the move pending, so the next pass goes on from the target reached so far. A
        // search by 2 with one unreadable file on the way takes three passes: one skips the file
        // and two count.
        for (uint32_t pass = 0; pending() && pass < MAX_PASSES; ++pass) {
            logState("");
            const FSPlayMode& mode = m_TransitionObject.getPlayMode();
            // Checked in every pass, because databaseMove() can switch the mode to physical in the
            // middle of a run. The second branch then drops the position that is still published.
            if (!mode.isPhysical() && m_Database != nullptr) {
                m_DatabasePosition->updateRoot(database::getPlayModeRootForPlayMode(mode), mode.isMixMode(),
                                               m_Database, &m_PartitionContext->getTreeContext());
            } else if (m_DatabasePosition != nullptr && m_PartitionContext->getDatabasePosition().hasPublishedPosition()) {
                m_DatabasePosition->reset();
            }
            if (m_TransitionObject.isSetPlaymodePending() || m_TransitionObject.isSetPlaymodeRootPending()) {
                // The shuffle must exist before the move below, since step() draws the next track
                // from it. Database mix modes use the shuffled steps of the database position
                // instead.
                if (mode.isMixMode() && mode.isPhysical()) {
                    createNewShuffler();
                }
                if (m_TransitionObject.isSetPlaymodePending()) {
                    m_TransitionObject.unsetSetPlaymode();
                }
                if (m_TransitionObject.isSetPlaymodeRootPending()) {
                    m_TransitionObject.unsetSetPlaymodeRoot();
                }
            }
            m_PartitionContext->takeOverHistories();
            if (m_TransitionObject.isSearchTrackPending()) {
                const bool repeatTrack = m_TransitionObject.getPlayMode().getMode() == FSPlayMode::cm_RepeatTrack;
                // Repeat-track stays on a playable target and only runs the counter down. An
                // unplayable target is left as in any other mode.
                if (!(repeatTrack && isPlayable(target.getItem()))) {
                    if (!m_TransitionObject.getPlayMode().isPhysical()) {
                        if (!databaseMove(target, false, m_TransitionObject.getSearchCounter() > 0)) {
                            // resetToPhysical() has already scheduled a new search, which the next
                            // pass carries out on the tree.
                            continue;
                        }
                    } else {
                        step(target, m_TransitionObject.getSearchCounter() > 0);
                    }
                    if (retryIfUnplayable(start, haveStart) == Retry) {
                        continue;
                    }
                }
                // Every counted track starts a new lap, so the item that ended the last one must
                // not stop the next.
                haveStart = false;
                m_TransitionObject.stepSearchCounter();
                if (m_TransitionObject.getSearchCounter() == 0) {
                    m_TransitionObject.unsetSearchTrack();
                }
            } else if (m_TransitionObject.isSetTrackPending()) {
                // In a physical mode the target already holds the chosen place and only has to be
                // checked. A database mode must first turn its title into a tree position.
                if (!m_TransitionObject.getPlayMode().isPhysical() && !databaseMove(target, true, true)) {
                    continue;
                }
                if (retryIfUnplayable(start, haveStart) == Retry) {
                    continue;
                }
                haveStart = false;
                m_TransitionObject.unsetSetTrack();
            }
        }
    } catch (const std::exception& e) {
        // The exception ends the loop but not the run: the target check and finishModification()
        // below still follow, and so does the write-back with whatever was reached.
        m_Owner.logLevel(4, "FSBackgroundTrackChanger: caught Exception [%s]", e.what());
    }
    // Asks the snapshot, since the working flags may be cleared by now. If a move was wanted and
    // no playable file was found, the partition gets an empty position instead of an unplayable
    // one.
    if ((m_Snapshot.isSearchTrackPending() || m_Snapshot.isSetTrackPending()) && !isPlayable(target.getItem())) {
        target = TreePosition();
    }
    if (m_DatabasePosition != nullptr) {
        m_DatabasePosition->finishModification(m_Owner);
    }
}

// With setTrack the direction is ignored and the chosen title is looked up; otherwise the position
// moves one title, in shuffled or in plain order. False means that the working object now holds a
// new physical search, so the caller must begin another pass.
bool FSBackgroundTrackChanger::databaseMove(TreePosition& target, bool setTrack, bool forward)
{
    database::DatabasePositionModifier& position = *m_DatabasePosition;
    qrn::media::playlist::TreeContext* tree = &m_PartitionContext->getTreeContext();
    const bool mix = m_TransitionObject.getPlayMode().isMixMode();
    if (setTrack) {
        position.setPosition(m_Database, m_TransitionObject.getDatabaseTarget(),
                             m_TransitionObject.getDatabaseEntryId(), tree, m_BrowserFolder);
    } else if (mix) {
        if (forward) {
            position.stepNextShuffled();
        } else {
            position.stepPreviousShuffled(m_Database, tree);
        }
    } else if (forward) {
        position.stepNext();
    } else {
        position.stepPrevious();
    }
    Item* item = position.getCurrentItem();
    if (item == nullptr) {
        m_Owner.logLevel(4, "FSBackgroundTrackChanger: database returned nothing, switch to physical");
        resetToPhysical();
        return false;
    }
    // The title is an item of the folder tree, so its parent and its index there give the physical
    // target.
    target.set(item->getParent(), item->getParent()->indexOf(item));
    return true;
}

void FSBackgroundTrackChanger::step(TreePosition& target, bool forward)
{
    qrn::media::playlist::TreeContext& context = m_PartitionContext->getTreeContext();
    Group* root = playModeRoot();
    const FSPlayMode& mode = m_TransitionObject.getPlayMode();
    if (mode.isMixMode()) {
        Shuffle* shuffle = m_PartitionContext->getShuffle();
        // A mix mode can be in force without a mode change in this run, so the shuffle may have to
        // be made here.
        if (shuffle == nullptr) {
            createNewShuffler();
            shuffle = m_PartitionContext->getShuffle();
        }
        if (forward) {
            shuffle->pickNext(target);
        } else {
            shuffle->pickPrevious(target, mode.getMode() != FSPlayMode::cm_MixFolder);
        }
        return;
    }
    if (mode.getMode() == FSPlayMode::cm_RepeatFolder) {
        if (target.getItem() == nullptr) {
            Group* folder = target.getGroup() != nullptr ? target.getGroup() : root;
            // The wrapping moves within a folder get no tree context and cannot read it
            // themselves, so the folder is read first. The track moves at the end receive the
            // context.
            context.read(folder);
            target.setGroup(folder);
            if (!forward) {
                target.previousInGroupWrap();
            }
            return;
        }
        context.read(target.getGroup());
        if (forward) {
            target.nextInGroupWrap();
        } else {
            target.previousInGroupWrap();
        }
        return;
    }
    if (forward) {
        target.nextTrackWrap(context, root);
    } else {
        target.previousTrackWrap(context, root);
    }
}

void FSBackgroundTrackChanger::testForPlaylistLinkAndResolve(TreePosition& target)
{
    Group* group = target.getGroup();
    if (group == nullptr || group->getKind() != Item::KindPlaylist || target.getIndex() < 0) {
        return;
    }
    Playlist* playlist = static_cast<Playlist*>(group);
    playlist->resolveEntry(static_cast<uint32_t>(target.getIndex()), m_PartitionContext->getTreeContext());
    // Set again by index, so that the check below sees the item the playlist now holds there. An
    // entry that is still a link names nothing, and hasPlaylistErrors() reports it.
    target.set(group, target.getIndex());
    if (target.getItem() != nullptr && target.getItem()->getKind() == Item::KindLink) {
        m_PlaylistError = true;
    }
}

// Decides whether the target can stand. A playable item is accepted, and so is an empty result of
// a search, unless the mix rule below finds more to index. A chosen place without an item is
// retried as a search. An unplayable item is passed over until the lap returns to its start.
FSBackgroundTrackChanger::Check FSBackgroundTrackChanger::retryIfUnplayable(TreePosition& start, bool& haveStart)
{
    TreePosition& target = m_TransitionObject.physicalTarget();
    testForPlaylistLinkAndResolve(target);
    const Item* item = target.getItem();
    const Item* startItem = haveStart ? start.getItem() : nullptr;
    const bool searching = m_TransitionObject.isSearchTrackPending();
    bool retry = false;
    bool toMixRule = false;
    if (item == nullptr) {
        retry = !searching;
        toMixRule = searching;
    } else if (isPlayable(item)) {
        toMixRule = true;
    } else if (startItem == item) {
        // With unreadable files A, B and C, the start is A, and the fourth pass meets A again. The
        // medium-wide and device-wide modes then widen the root to the whole partition, once, and
        // search on; in other cases the search gives up here.
        const uint32_t mode = m_TransitionObject.getPlayMode().getMode();
        const bool wide = mode == FSPlayMode::cm_RepeatMedium || mode == FSPlayMode::cm_RepeatDevice ||
                          mode == FSPlayMode::cm_MixMedium || mode == FSPlayMode::cm_MixDevice;
        if (wide && m_TransitionObject.getPlayMode().isPhysical() && playModeRoot() != m_PartitionContext->getRoot()) {
            m_TransitionObject.playMode().setPlayModeRoot(m_PartitionContext->getRoot());
            m_Snapshot.playMode().setPlayModeRoot(m_PartitionContext->getRoot());
            haveStart = false;
            retry = true;
        } else {
            toMixRule = true;
        }
    } else {
        retry = true;
    }
    // After the root was widened this takes the same item as the new start, so the wider lap also
    // has an end.
    if (!haveStart && item != nullptr) {
        start = target;
        haveStart = true;
    }
    // The mix rule redirects a search only: a chosen track (a user's pick,
    // a restored position) is never traded for another because a shuffle
    // made for it has nothing else to offer yet.
    const FSPlayMode& mode = m_TransitionObject.getPlayMode();
    if (toMixRule && searching && mode.isMixMode() && mode.isPhysical() && m_ShuffleIndexer != nullptr) {
        Shuffle* shuffle = m_PartitionContext->getShuffle();
        // Back at the start item, or with the cycle complete, the shuffle has used up its
        // registered tracks. An empty result before any start counts as not fresh too, since both
        // pointers are null. While the indexing cursor is set more folders can follow, so one
        // indexing step runs here and the search tries again.
        const bool fresh = item != startItem;
        if (shuffle != nullptr && (!fresh || shuffle->isCycleComplete()) && shuffle->m_IndexingCursor) {
            m_Owner.log("FSBackgroundTrackChanger: shuffler had not enough items, so we run it a bit");
            m_ShuffleIndexer->prepareOperation(m_PartitionContext);
            m_ShuffleIndexer->performOperation();
            retry = true;
        }
    }
    if (!retry) {
        return Accept;
    }
    if (!m_TransitionObject.isSearchTrackPending()) {
        // The chosen track gives way to a search for one track forward. m_Searched tells
        // finishOperation() that the position moved and that a resume point for the chosen track
        // no longer applies.
        m_TransitionObject.restartAsSearch(1);
        m_Searched = true;
    }
    return Retry;
}

// Makes a new order for the play-mode root, seeded from the clock so that mixes differ. It needs a
// mix mode with a root set.
void FSBackgroundTrackChanger::createNewShuffler()
{
    const FSPlayMode& mode = m_TransitionObject.getPlayMode();
    QRN_ASSERT_FATAL(m_TransitionObject.getPlayMode().isMixMode());
    QRN_ASSERT_FATAL(m_TransitionObject.getPlayMode().getPlayModeRoot().get() != NULL);
    const uint64_t seed = static_cast<uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count());
    std::unique_ptr<Shuffle> shuffle(new Shuffle(seed, SHUFFLE_HISTORY, SHUFFLE_SLOTS, SHUFFLE_GROUPS, SHUFFLE_RECENT,
                                                 m_PartitionContext->getTreeContext()));
    Group* scope = playModeRoot();
    m_PartitionContext->getTreeContext().read(scope);
    shuffle->setScope(scope);
    if (mode.isMixAcrossFolders()) {
        // The cursor marks that folders below the scope still have to be registered. A mix of a
        // single folder leaves it alone, and retryIfUnplayable() then finds no indexing to run.
        shuffle->m_IndexingCursor = scope;
        if (m_ShuffleIndexer != nullptr) {
            m_ShuffleIndexer->prepareOperation(m_PartitionContext);
        }
    }
    // This is the partition's present track, not the target of the move.
    const TreePosition& current = m_PartitionContext->getPosition();
    Group* folder = current.getGroup();
    bool inside = false;
    if (folder != nullptr && current.getItem() != nullptr) {
        if (mode.getMode() == FSPlayMode::cm_MixFolder) {
            inside = folder == scope;
        } else {
            // Climbs the parents, so a track in any subfolder of the scope counts as inside. A
            // single-folder mix accepts only tracks directly in the scope.
            for (const Group* g = folder; g != nullptr && !inside; g = g->getParent()) {
                inside = g == scope;
            }
        }
    }
    if (inside) {
        // The indexer may not have reached this folder yet, so it is registered before its track
        // becomes the current one.
        if (folder != scope) {
            shuffle->addGroup(folder);
        }
        shuffle->setCurrent(ChildRef(folder, current.getItem()));
    }
    // Goes into the partition at once, while the mode follows in finishOperation(), because step()
    // needs the shuffle in this same run.
    m_PartitionContext->setShuffle(std::move(shuffle));
}

void FSBackgroundTrackChanger::finishOperation(MessageQueue&)
{
    FSPartitionContext& partition = *m_PartitionContext;
    if (m_DatabasePosition != nullptr) {
        m_DatabasePosition->publish();
        m_Owner.getJumpListCreator().selectWork();
    }
    partition.deleteHistories();
    if (m_Snapshot.isSetPlaymodePending() || m_Snapshot.isSetPlaymodeRootPending()) {
        if (m_Overwrite) {
            partition.getTransitionObject() = m_TransitionObject;
            m_Overwrite = false;
        }
        partition.getPlayMode() = m_TransitionObject.getPlayMode();
        // The shuffle is dropped only after the new mode is in place, and only when that mode does
        // not mix.
        if (!partition.getPlayMode().isMixMode()) {
            partition.setShuffle(nullptr);
        }
    }
    const bool moved = m_Snapshot.isSearchTrackPending() || m_Snapshot.isSetTrackPending() || m_Searched;
    // A mode change alone leaves the partition's position untouched.
    if (moved) {
        partition.getPosition() = m_TransitionObject.getPhysicalTarget();
    }
    FSPartitionContextTransitionObject& own = partition.getTransitionObject();
    // A track request that arrived during the run has its own target, which must not be
    // overwritten. Otherwise the next change starts from the position just reached.
    if (!own.isSearchTrackPending() && !own.isSetTrackPending()) {
        own.physicalTarget() = partition.getPosition();
    }
    // A new track starts from its beginning; a cookie resumes it.
    if (m_Snapshot.isRewindPending() || m_Snapshot.isSearchTrackPending() || m_Searched ||
        m_TransitionObject.isRewindPending()) {
        // Clearing outranks a cookie: once a search has moved on, the cookie would resume a
        // different track at the old track's place.
        partition.clearResumePoint();
    } else if (m_TransitionObject.isCookiePending()) {
        partition.setResumePoint(m_TransitionObject.getCookie());
    }
    partition.finishTrackChangerOperation();
}

}}}}
