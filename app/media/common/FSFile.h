// An audio file of a mounted partition in the play tree: a play-tree File
// with a picture beside it that stands for this one file (same base name)
// and the priority of that picture's extension. Created by the file-system
// tree reader; the cover-art import and the picture ids read the cover.
#pragma once

#include <cstdint>
#include <string>

#include "lib/media/playlist/File.h"

namespace qrn { namespace halden2 { namespace media { namespace common {

class FSFile : public qrn::media::playlist::File {
public:
    FSFile(qrn::media::playlist::Group* parent, const std::string& name, uint32_t id, uint32_t type, uint32_t time);
    ~FSFile() override;

    const std::string& getCoverFileName() const { return m_CoverFileName; }
    uint32_t getCoverPriority() const { return m_CoverPriority; }
    void setCover(const std::string& name, uint32_t priority)
    {
        m_CoverFileName = name;
        m_CoverPriority = priority;
    }

private:
    uint32_t m_CoverPriority;
    std::string m_CoverFileName;
};

}}}}
