// Helpers the browsers share: a command call that tells an empty reply
// apart, and the alphabetical index fetched in chunks from a database list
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

// Fetches the next chunks into `cache` until the task says the index is
// complete (true, `result` shares the cache) or that it is building a chunk
// (false; message 52 follows). `failed` is set when a reply came back empty:
// the index then ends with what the cache holds.
bool tryGetAlphabeticalIndex(CharacterInfoList& cache, CharacterInfoList& result, DeviceConnection* connection,
                             int32_t command, int32_t slot, bool* failed = nullptr);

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
