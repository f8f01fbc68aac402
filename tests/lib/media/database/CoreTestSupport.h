// Test support for the media database core: a temporary media folder, the
// file-system player's settings (optionally with the cover-art database
// switched on), a byte-order collation, small play trees built in memory,
// and row dumps of a database file.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/media/common/database/DatabaseProjectSettings.h"
#include "cppsqlite/Database.h"
#include "lib/media/database/DatabaseCallbacks.h"
#include "lib/media/playlist/Directory.h"
#include "lib/media/playlist/File.h"
#include "lib/media/playlist/Playlist.h"
#include "tests/cppsqlite/SqliteTestSupport.h"

namespace qrn { namespace media { namespace database { namespace test {

inline int byteOrder(void*, int length1, const void* text1, int length2, const void* text2)
{
    const int common = std::memcmp(text1, text2, static_cast<size_t>(std::min(length1, length2)));
    return common != 0 ? common : length1 - length2;
}

inline DatabaseCallbacks collatingCallbacks()
{
    DatabaseCallbacks callbacks;
    callbacks.m_Compare = &byteOrder;
    return callbacks;
}

// The project's settings; coverArt switches the cover-art database on.
struct ProjectSettings : qrn::halden2::media::common::database::DatabaseProjectSettings {
    explicit ProjectSettings(bool coverArt = false) { m_CoverArtDatabase = coverArt; }
};

// A play tree built by hand: folders, files with tags, playlists.
class Tree {
public:
    explicit Tree(const std::string& rootName = "/medium", uint32_t rootId = 1)
        : root(new qrn::media::playlist::Directory(nullptr, rootName, rootId)) {}

    qrn::media::playlist::Directory* folder(qrn::media::playlist::Directory* parent, const std::string& name,
                                             uint32_t id)
    {
        auto* d = new qrn::media::playlist::Directory(parent, name, id);
        parent->addChild(d);
        return d;
    }
    // A file whose tags were read (status 1).
    qrn::media::playlist::File* file(qrn::media::playlist::Directory* parent, const std::string& name, uint32_t id,
                                     const std::string& title, const std::string& album, const std::string& artist,
                                     uint32_t time = 1000)
    {
        auto* f = new qrn::media::playlist::File(parent, name, id, 1, time);
        f->getMetadata().setTitle(title);
        f->getMetadata().setAlbum(album);
        f->getMetadata().setArtist(artist);
        f->getMetadata().setGenre("Genre");
        f->setStatus(qrn::media::playlist::Item::Read);
        parent->addChild(f);
        return f;
    }
    qrn::media::playlist::Playlist* playlist(qrn::media::playlist::Directory* parent, const std::string& name,
                                             uint32_t id)
    {
        auto* p = new qrn::media::playlist::Playlist(parent, 0, name, id);
        parent->addChild(p);
        return p;
    }

    std::unique_ptr<qrn::media::playlist::Directory> root;
};

// Every row of a table as text, in rowid or key order.
inline std::vector<std::string> dumpTable(qrn::cppsqlite::Database& db, const std::string& table)
{
    std::vector<std::string> rows;
    qrn::cppsqlite::Query q = db.executeQuery("SELECT * FROM " + table + " ORDER BY 1,2");
    for (; !q.atEnd(); q.step()) {
        std::string row;
        for (int i = 0; i < q.resultColumnCount(); ++i) {
            row += (q.isResultColumnNull(i) ? std::string("NULL") : q.readTextColumn(i)) + "|";
        }
        rows.push_back(row);
    }
    return rows;
}

}}}}
