/*
 * Starts a file with zero row ids and pending readability; unload returns the tags and ids, but
 * not the readability, to that first state.
 */
#include "lib/media/playlist/File.h"

namespace qrn { namespace media { namespace playlist {

File::File(Group* parent, const std::string& name, uint32_t id, uint32_t type, uint32_t time)
    : Item(parent, KindFile, name, id),
      m_Type(type),
      m_Time(time),
      m_ArtistId(0),
      m_AlbumId(0),
      m_GenreId(0),
      m_Readability(ReadabilityPending)
{
}

void File::unload()
{
    m_Metadata = qrn::media::demux::TrackMetadata();
    m_ArtistId = 0;
    m_AlbumId = 0;
    m_GenreId = 0;
}

}}}
