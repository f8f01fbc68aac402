/*
 * Gathers bytes into a line across calls, so a chunk may end anywhere, even inside a line. Each
 * LF, and the end of the text, turns the gathered line into a pending title or a new entry. The
 * title waits until the next URI line uses it up.
 */
#include "app/media/network/PlaylistParser.h"

#include "lib/media/upnp/TextUtils.h"

namespace qrn { namespace halden2 { namespace media { namespace network {

namespace {

const char* const EXTINF = "#EXTINF";

}

void PlaylistParser::append(const char* bytes, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const char c = bytes[i];
        // NUL, CR and the DOS end-of-file mark are noise in M3U texts.
        if (c == '\0' || c == '\r' || c == '\x1a') {
            continue;
        }
        if (c == '\n') {
            processLine();
        } else if (m_Line.size() < MAX_LINE) {
            m_Line.push_back(c);
        }
    }
}

std::unique_ptr<Playlist> PlaylistParser::finish()
{
    processLine();
    std::unique_ptr<Playlist> done(std::move(m_Playlist));
    m_Playlist.reset(new Playlist);
    // A title that no URI followed must not pass to the next text's first entry.
    m_Title.clear();
    return done;
}

void PlaylistParser::clear()
{
    m_Line.clear();
    m_Title.clear();
    if (m_Playlist->size() != 0) {
        m_Playlist.reset(new Playlist);
    }
}

void PlaylistParser::processLine()
{
    if (m_Line.empty()) {
        return;
    }
    if (m_Line[0] == '#') {
        const size_t comma = m_Line.find(',');
        if (m_Line.compare(0, 7, EXTINF) == 0 && comma != std::string::npos) {
            // Cuts at the first comma only: "#EXTINF:12,A, B" gives "A, B".
            m_Title = m_Line.substr(comma + 1);
        }
    } else {
        if (m_Title.empty()) {
            const size_t slash = m_Line.rfind('/');
            // Only the title is decoded; the entry keeps the URI undecoded.
            m_Title = qrn::media::upnp::percentDecode(slash == std::string::npos ? m_Line : m_Line.substr(slash + 1));
        }
        m_Playlist->addNewEntry(new PlaylistEntry(m_Title, m_Line));
        m_Title.clear();
    }
    m_Line.clear();
}

}}}}
