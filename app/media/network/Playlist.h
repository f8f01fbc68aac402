// The list of pushed tracks: the entries in playlist order and the counter
// that gives each added entry its id. The network task keeps one for the
// whole process and merges every newly pushed list into it, so that entries
// which stay keep their ids and a seamless re-push does not interrupt the
// current track; the track changer walks it with step() and the stream
// browser lists it. Used on the network task's thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "app/media/network/PlaylistEntry.h"

namespace qrn { namespace halden2 { namespace media { namespace network {

class Playlist {
public:
    enum MergeResult {
        Unchanged = 0,
        Changed = 1,
        // The id counter would have passed 2^31 - 1: every entry got a
        // fresh id from 1, so no id the caller holds is valid any more.
        Renumbered = 2,
    };

    Playlist() = default;
    // A playlist whose id counter already stands at `lastId` (the end of the
    // counter's range is reached this way, not by 2^31 pushes).
    explicit Playlist(int32_t lastId) : m_LastId(lastId) {}
    Playlist(const Playlist&) = delete;
    Playlist& operator=(const Playlist&) = delete;

    size_t size() const { return m_Entries.size(); }
    // Null when the index is not below the size.
    PlaylistEntry* entryAt(int64_t index) const;
    // Takes ownership and gives the entry the id after the last one.
    void addNewEntry(PlaylistEntry* entry);
    int32_t getLastId() const { return m_LastId; }
    // The index of the entry with that id, or -1.
    int32_t indexOf(int32_t id) const;
    // start when it is a valid index, else -1.
    int32_t nextIndex(int32_t start) const;
    // The smaller of size and limit, minus 1; -1 when that is not positive.
    int32_t previousIndex(int32_t limit) const;
    // Moves count entries forward (count > 0) or back, wrapping at both
    // ends; count 0 checks the index. -1 for an empty playlist.
    int32_t step(int32_t index, int32_t count) const;

    // Makes this playlist the order of `other`, keeping the ids of entries
    // that stay (matched by URI) and giving new ones fresh ids. Linear in
    // the sizes of both. The second form takes the new entries over instead
    // of copying them and leaves `other` empty.
    MergeResult merge(const Playlist& other);
    MergeResult merge(Playlist&& other);

private:
    typedef std::vector<std::unique_ptr<PlaylistEntry>> Entries;

    // `movable`: the entries of `l` itself when they may be taken over.
    MergeResult mergeEntries(const Entries& l, Entries* movable);

    void renumber();

    Entries m_Entries;
    int32_t m_LastId = 0;
};

}}}}
