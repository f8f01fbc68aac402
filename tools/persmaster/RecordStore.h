// The persistence master stand-in's records in an SQLite file: one row per
// namespace and key in table "records" (namespace, key, data), and the
// declarations of configure in table "configured" (namespace, key and the
// three attributes). Every change is committed at once, so a record survives
// the end of the process; the file can be read with the sqlite3 tool.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct sqlite3;

namespace qrn { namespace tools { namespace persmaster {

class RecordStore {
public:
    enum Result { r_Done, r_NotFound, r_Failed };

    RecordStore() = default;
    ~RecordStore();
    RecordStore(const RecordStore&) = delete;
    RecordStore& operator=(const RecordStore&) = delete;

    // Opens (or makes) the file and its tables; false with `error` set.
    bool open(const std::string& path, std::string& error);

    Result load(uint32_t nameSpace, uint32_t key, std::vector<uint8_t>& data);
    Result store(uint32_t nameSpace, uint32_t key, const uint8_t* data, uint32_t size);
    Result declare(uint32_t nameSpace, uint32_t key, uint32_t attribute1, uint32_t attribute2, uint32_t attribute3);

    const std::string& lastError() const { return m_LastError; }

private:
    bool exec(const char* sql);

    sqlite3* m_Db = nullptr;
    std::string m_LastError;
};

}}}
