// Helpers the browsers share: a command call that tells an empty reply
// apart, the window of a list request centred on an entry, and the
// alphabetical index fetched in chunks from a database list
// (c_DbGetAlphabeticalIndex).
#pragma once

#include <cstdint>

#include "app/media/app/EntryUtil.h"
#include "common/ipc/RpcBuffer.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

class DeviceConnection;

// Calls the task; false when the request did not fit its buffer (nothing is
// sent) or the reply came back empty (no task, dead connection, time-out,
// or a task that wrote nothing).
bool callDevice(DeviceConnection* connection, qrn::common::ipc::RpcBuffer& request,
                qrn::common::ipc::RpcBuffer& reply);
// Sends one-way unless the request did not fit.
void sendDevice(DeviceConnection* connection, qrn::common::ipc::RpcBuffer& request);

// The window of a list request by entry id: `halfWidth` entries either side
// of `centre` (a position inside the list), cut to the list's `size`. Counted
// in 64 bits, so that no half width, however near 2^31, overflows; a
// negative half width gives an empty window.
void centredWindow(int32_t centre, int32_t halfWidth, int32_t size, int32_t& first, int32_t& count);

// Fetches the next chunks into `cache` until the task says the index is
// complete (true, `result` shares the cache) or that it is building a chunk
// (false; message 52 follows). `failed` is set when a reply came back empty:
// the index then ends with what the cache holds. The index of a list of
// `maxLines` entries ends at that many lines, whatever the task goes on
// answering (none at all for an empty list).
bool tryGetAlphabeticalIndex(CharacterInfoList& cache, CharacterInfoList& result, DeviceConnection* connection,
                             int32_t command, int32_t slot, int32_t maxLines, bool* failed = nullptr);

}}}}

namespace qrn { namespace halden2 { namespace media { namespace app {

class DatabaseBrowsePath;

// c_DbSetRange {part, path} one-way, when the selection is valid; whether it went.
bool sendDatabaseRange(DeviceConnection* connection, int32_t part, const DatabaseBrowsePath& selection);
// The checkEntry rule of the database browsers: the candidate (a descent or
// a category) plays when it was built and is a song list or recursion is on.
// The selection takes it (0) or is cleared (1).
int32_t acceptSelection(bool built, const DatabaseBrowsePath& candidate, bool recurse, DatabaseBrowsePath& selection);

}}}}
