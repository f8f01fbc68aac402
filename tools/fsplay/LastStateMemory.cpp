/*
 * Saves a player's state as a list of records, loads such records back, and keeps them in a text
 * file. All access to the player goes through the harness: command 107 reads the state and the
 * history, command 14 loads one record. save puts the full state first and, for a mix, the history
 * after it in flagged chunks. load may need the harness's wait loop, because the player can ask
 * for time to check before it accepts a record.
 */
#include "tools/fsplay/LastStateMemory.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "app/media/common/FSPartitionContext.h"
#include "app/media/common/FSStateRestorer.h"

namespace qrn { namespace halden2 { namespace media { namespace common {

using qrn::common::ipc::RpcBuffer;

namespace {

const int32_t CMD_LOAD_STATE = 14;
const int32_t CMD_QUERY_STATE = 107;
const uint32_t LOAD_TIMEOUT_MS = 60000;

LastStateMemory::Bytes bytesOf(const RpcBuffer& buffer)
{
    // Limiting the count to the capacity keeps the copy inside the buffer's storage even if the
    // recorded size is larger.
    const uint32_t n = std::min(buffer.getSize(), buffer.getCapacity());
    return LastStateMemory::Bytes(buffer.getData(), buffer.getData() + n);
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}

LastStateMemory::Bytes LastStateMemory::query(int32_t part, int32_t kind)
{
    return bytesOf(m_Harness.command(CMD_QUERY_STATE, {part, kind}));
}

// Reads the history piece by piece, using the bytes collected so far as the next offset: after
// pieces of 100 and 40 bytes the third query starts at 140. Only an empty reply ends the loop, so
// a short piece does not.
LastStateMemory::Bytes LastStateMemory::queryHistory(int32_t part)
{
    Bytes all;
    for (;;) {
        const Bytes piece = bytesOf(m_Harness.command(
            CMD_QUERY_STATE, {part, FSPartitionContext::rk_History, static_cast<int64_t>(all.size()), HISTORY_READ}));
        if (piece.empty())
            return all;
        all.insert(all.end(), piece.begin(), piece.end());
    }
}

std::vector<LastStateMemory::Record> LastStateMemory::historyChunks(const Bytes& history)
{
    std::vector<Record> chunks;
    size_t at = 0;
    // The body runs at least once, so an empty history still gives one chunk, with flags 3 and no
    // bytes.
    do {
        const size_t n = std::min<size_t>(HISTORY_CHUNK, history.size() - at);
        // Bit 0 marks the first chunk and bit 1 the last. A history of two and a half chunks gets
        // flags 1, 0, 2; one that fits in a single chunk gets 3.
        const int32_t flags = (at == 0 ? 1 : 0) | (at + n == history.size() ? 2 : 0);
        RpcBuffer chunk;
        chunk.storeInt(flags);
        chunk.storeBlob(history.data() + at, static_cast<uint32_t>(n));
        chunks.push_back({FSPartitionContext::rk_History, bytesOf(chunk)});
        at += n;
    } while (at < history.size());
    return chunks;
}

std::vector<LastStateMemory::Record> LastStateMemory::save(int32_t part, bool mix)
{
    std::vector<Record> records = {{FSPartitionContext::rk_Full, query(part, FSPartitionContext::rk_Full)}};
    if (mix) {
        for (Record& chunk : historyChunks(queryHistory(part)))
            records.push_back(chunk);
    }
    return records;
}

int32_t LastStateMemory::loadOnce(int32_t part, const Record& record)
{
    RpcBuffer args;
    args.storeInt(part);
    args.storeInt(record.kind);
    args.storeBlob(record.bytes.data(), static_cast<uint32_t>(record.bytes.size()));
    RpcBuffer reply = m_Harness.command(CMD_LOAD_STATE, args);
    // Rewinds the reply so that the result is read from its start.
    reply.setPos(0);
    return reply.getInt();
}

int32_t LastStateMemory::load(int32_t part, const Record& record)
{
    // Taken before the command, so a completion message that arrives early is still found by the
    // wait.
    const size_t from = m_Harness.messages().size();
    int32_t result = loadOnce(part, record);
    if (result == FSStateRestorer::r_Checking) {
        if (m_Harness.waitForMessage(FSStateRestorer::MSG_LOAD_STATE_COMPLETE, from, LOAD_TIMEOUT_MS, part) < 0)
            return -1;
        // The first attempt only started the check, so the same record is sent again and this
        // second result is the one returned. A wait that times out gives -1 instead.
        result = loadOnce(part, record);
    }
    return result;
}

// Writes one line per record, the kind in decimal and the bytes as hex: kind 3 with bytes 10 and
// 255 becomes "3 0aff".
bool LastStateMemory::writeFile(const std::string& path, const std::vector<Record>& records)
{
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr)
        return false;
    for (const Record& r : records) {
        std::fprintf(f, "%d ", r.kind);
        for (uint8_t b : r.bytes)
            std::fprintf(f, "%02x", b);
        std::fputc('\n', f);
    }
    // Buffered output may reach the file only at the close, so a failure there counts as a failed
    // write.
    return std::fclose(f) == 0;
}

// Appends to `records` without clearing it; when a bad line makes it return false, the records of
// the lines before it stay in the list.
bool LastStateMemory::readFile(const std::string& path, std::vector<Record>& records)
{
    std::ifstream in(path);
    if (!in)
        return false;
    for (std::string line; std::getline(in, line);) {
        if (line.empty())
            continue;
        std::istringstream fields(line);
        Record r;
        std::string hex;
        // A line with a kind but no hex is valid and gives a record without bytes. An odd number
        // of digits is rejected, which also keeps hex[i + 1] in range below.
        if (!(fields >> r.kind) || (fields >> hex && hex.size() % 2 != 0))
            return false;
        for (size_t i = 0; i < hex.size(); i += 2) {
            const int high = hexDigit(hex[i]);
            const int low = hexDigit(hex[i + 1]);
            if (high < 0 || low < 0)
                return false;
            // Two digits make one byte, high half first: "a7" gives 10 and 7, so 167.
            r.bytes.push_back(static_cast<uint8_t>(high << 4 | low));
        }
        records.push_back(r);
    }
    return true;
}

}}}}
