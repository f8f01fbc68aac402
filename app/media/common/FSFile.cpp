/*
 * Passes the file's data on to File and starts without a cover, at priority 0.
 */
#include "app/media/common/FSFile.h"

namespace qrn { namespace halden2 { namespace media { namespace common {

FSFile::FSFile(qrn::media::playlist::Group* parent, const std::string& name, uint32_t id, uint32_t type,
               uint32_t time)
    : File(parent, name, id, type, time), m_CoverPriority(0)
{
}

FSFile::~FSFile()
{
}

}}}}
