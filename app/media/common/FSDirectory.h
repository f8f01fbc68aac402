// A folder of a mounted partition in the play tree: a play-tree Directory
// with the name of the picture, in this folder, that stands for the folder
// (its cover). Created by the file-system tree reader; the cover-art import
// and the picture ids read the cover name.
#pragma once

#include <cstdint>
#include <string>

#include "lib/media/playlist/Directory.h"

namespace qrn { namespace halden2 { namespace media { namespace common {

class FSDirectory : public qrn::media::playlist::Directory {
public:
    FSDirectory(qrn::media::playlist::Group* parent, const std::string& name, uint32_t id);
    ~FSDirectory() override;

    const std::string& getCoverFileName() const { return m_CoverFileName; }
    void setCoverFileName(const std::string& name) { m_CoverFileName = name; }

private:
    std::string m_CoverFileName;
};

}}}}
