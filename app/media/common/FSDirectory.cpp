/*
 * Passes parent, name and id on to Directory; the cover name starts empty.
 */
#include "app/media/common/FSDirectory.h"

namespace qrn { namespace halden2 { namespace media { namespace common {

FSDirectory::FSDirectory(qrn::media::playlist::Group* parent, const std::string& name, uint32_t id)
    : Directory(parent, name, id)
{
}

FSDirectory::~FSDirectory()
{
}

}}}}
