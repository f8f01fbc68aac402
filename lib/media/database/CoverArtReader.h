// Reads one cover picture at a time out of a medium's cover-art database
// through a read-only connection of its own, so that the picture thread can
// stream covers while the worker imports into the same medium. The manager
// makes at most one per open database and hands it to the picture reader:
// open an album's cover, ask its type, read it in pieces, skip, rewind,
// close. The picture is fetched in one piece on the first read.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/system/Mutex.h"
#include "cppsqlite/Statement.h"

namespace qrn { namespace media { namespace common { class Loggable; } } }

namespace qrn { namespace media { namespace database {

class Connection;
class Manager;
class Settings;

class CoverArtReader {
public:
    CoverArtReader(qrn::media::common::Loggable* logger, const std::string& identifier, const std::string& path,
                   const Settings& settings);
    ~CoverArtReader();

    CoverArtReader(const CoverArtReader&) = delete;
    CoverArtReader& operator=(const CoverArtReader&) = delete;

    const std::string& getIdentifier() const { return m_Identifier; }
    bool isConnected();
    bool openID(uint32_t albumId);
    int32_t getImageType() const { return m_ImageType; }
    uint32_t read(uint8_t* destination, uint32_t length);
    uint32_t skip(uint32_t count);
    void rewind() { m_Position = 0; }
    void close();
    void closeConnection();

private:
    friend class Manager;

    bool isConnectedHeld() const;
    void load();

    std::unique_ptr<Connection> m_Connection;
    qrn::cppsqlite::Statement m_TypeStatement;
    qrn::cppsqlite::Statement m_ImageStatement;
    std::string m_Identifier;
    qrn::common::system::Mutex m_Mutex;
    std::vector<uint8_t> m_Buffer;
    bool m_Loaded;
    uint32_t m_AlbumId;
    int32_t m_ImageType;
    uint32_t m_Size;
    uint32_t m_Position;
};

}}}
