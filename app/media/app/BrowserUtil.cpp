/*
 * Carries requests to a device task and works out browse windows, index lists and selections.
 * Requests are written into fixed stack buffers and go through callDevice, which brings back a
 * reply, or sendDevice, which does not; both drop a request that did not fit. The alphabetical
 * index arrives in chunks that gather in the caller's cache, across several calls if need be.
 */
#include "app/media/app/BrowserUtil.h"

#include "app/media/app/DeviceConnection.h"

#include <algorithm>

namespace qrn { namespace halden2 { namespace media { namespace app {

using hmi::dsi::global::CharacterInfo;
using qrn::common::ipc::RpcBuffer;

namespace {

const uint32_t INDEX_REQUEST_BYTES = 256;
const uint32_t PAIR_BYTES = 8;
const int32_t INDEX_PENDING = -1;

}

bool callDevice(DeviceConnection* connection, RpcBuffer& request, RpcBuffer& reply)
{
    if (connection == nullptr || !request.fits()) {
        return false;
    }
    connection->call(request, reply);
    return reply.getSize() != 0;
}

void sendDevice(DeviceConnection* connection, RpcBuffer& request)
{
    if (connection != nullptr && request.fits()) {
        connection->send(request);
    }
}

// The window is cut at the ends of the list, not shifted to refill it: centre 98, half width 3 and
// size 100 give first 95, count 5. A centre of 200 gives first 100, count 0. The 64-bit sums
// cannot overflow near the int32_t limits.
void centredWindow(int32_t centre, int32_t halfWidth, int32_t size, int32_t& first, int32_t& count)
{
    const int64_t from = std::min<int64_t>(std::max<int64_t>(int64_t{centre} - halfWidth, 0), size);
    const int64_t end = std::min<int64_t>(int64_t{centre} + halfWidth + 1, size);
    first = static_cast<int32_t>(from);
    count = static_cast<int32_t>(std::max<int64_t>(end - from, 0));
}

// False means the task is still working: result is untouched and the cache keeps its lines, so the
// caller repeats the call with the same cache. True ends the index, with whatever the cache holds,
// possibly null; failed then tells a missing answer from a regular end.
bool tryGetAlphabeticalIndex(CharacterInfoList& cache, CharacterInfoList& result, DeviceConnection* connection,
                             int32_t command, int32_t slot, int32_t maxLines, bool* failed)
{
    if (failed) {
        *failed = false;
    }
    const size_t limit = static_cast<size_t>(std::max(maxLines, 0));
    for (;;) {
        if (limit == 0 || (cache && cache->size() >= limit)) {
            // Each line names the first entry of a letter: a list has no more
            // lines than entries, and a task that never ends its index with
            // a count of 0 is asked no further.
            result = cache;
            return true;
        }
        uint8_t memory[INDEX_REQUEST_BYTES];
        RpcBuffer request(memory, sizeof memory);
        request.storeInt(command);
        request.storeInt(slot);
        // 1 as long as no chunk has arrived, else 0. The cache is therefore created only after a
        // positive count, so a retry after a pending first request sends 1 again.
        request.storeInt(cache ? 0 : 1);
        RpcBuffer reply;
        const bool answered = callDevice(connection, request, reply);
        const int32_t count = reply.getInt();
        if (answered && count == INDEX_PENDING) {
            return false;
        }
        if (!answered || count <= 0) {
            // An empty reply ends the index like a count of 0: no chunk would follow.
            if (failed) {
                *failed = !answered;
            }
            result = cache;
            return true;
        }
        if (!cache) {
            cache.reset(new std::vector<qrn::common::types::SmartPtr<CharacterInfo>>);
        }
        const int32_t pairs = boundedCount(reply, count, PAIR_BYTES);
        // With a limit of 30 and 28 lines cached, a chunk of 5 adds 2, and the check at the top
        // then ends the loop.
        for (int32_t i = 0; i < pairs && cache->size() < limit; ++i) {
            qrn::common::types::SmartPtr<CharacterInfo> info(new CharacterInfo);
            info->first = reply.getInt();
            info->second = reply.getInt();
            cache->push_back(info);
        }
        if (pairs == 0) {
            // A chunk whose pairs are missing would make this loop ask forever.
            result = cache;
            return true;
        }
    }
}

}}}}

#include "app/media/app/DatabaseBrowsePath.h"
#include "app/media/app/DeviceCommand.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

// True says that the selection was valid, not that the task received it: a null connection gives
// true as well.
bool sendDatabaseRange(DeviceConnection* connection, int32_t part, const DatabaseBrowsePath& selection)
{
    if (!selection.isValid()) {
        return false;
    }
    uint8_t memory[32];
    qrn::common::ipc::RpcBuffer request(memory, sizeof memory);
    request.storeInt(c_DbSetRange);
    request.storeInt(part);
    selection.serialize(request);
    sendDevice(connection, request);
    return true;
}

// Without recurse, a candidate has to be at track level to be accepted. A refusal also clears the
// former selection, so it does not stay in force after a failed choice.
int32_t acceptSelection(bool built, const DatabaseBrowsePath& candidate, bool recurse, DatabaseBrowsePath& selection)
{
    if (built && (recurse || candidate.isTrackLevel())) {
        selection = candidate;
        return 0;
    }
    selection.clear();
    return 1;
}

}}}}
