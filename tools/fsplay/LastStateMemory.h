// The application's last-state memory as far as a file-system player sees
// it: it reads a partition's records with command 107 (a shuffle history in
// raw pieces of at most 512 bytes, kept as chunks {flags, at most 508
// bytes}: bit 0 the first chunk, bit 1 the last), keeps them as bytes, and
// hands them back one at a time with command 14, handing a record again
// after Message 38 when the player answered 2. The records travel through
// a text file of lines "KIND HEX". Used by fsplay and the player's tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/fsplay/FSPlayerHarness.h"

namespace qrn { namespace halden2 { namespace media { namespace common {

class LastStateMemory {
public:
    typedef std::vector<uint8_t> Bytes;
    struct Record {
        int32_t kind;
        Bytes bytes;
    };
    static constexpr uint32_t HISTORY_READ = 512;
    static constexpr uint32_t HISTORY_CHUNK = 508;

    explicit LastStateMemory(FSPlayerHarness& harness) : m_Harness(harness) {}

    // One record of command 107.
    Bytes query(int32_t part, int32_t kind);
    // The whole shuffle history as the pieces of command 107 give it.
    Bytes queryHistory(int32_t part);
    // The kind 3 records of a history (one empty chunk for none).
    static std::vector<Record> historyChunks(const Bytes& history);
    // The full state and, with `mix`, the history chunks.
    std::vector<Record> save(int32_t part, bool mix);

    // Command 14 as the memory sends it: the final answer, or -1 when
    // Message 38 did not come.
    int32_t load(int32_t part, const Record& record);

    static bool writeFile(const std::string& path, const std::vector<Record>& records);
    // False for a file that cannot be read or a line that is not "KIND HEX".
    static bool readFile(const std::string& path, std::vector<Record>& records);

private:
    int32_t loadOnce(int32_t part, const Record& record);

    FSPlayerHarness& m_Harness;
};

}}}}
