// One track of a playlist that a control point pushed to the renderer: the
// URI line of the M3U text and the title of its "#EXTINF" line (or a name
// made from the URI). The playlist gives it an id when it is added; the
// track changer plays it by that id and the stream browser lists it.
#pragma once

#include <cstdint>
#include <string>

namespace qrn { namespace halden2 { namespace media { namespace network {

class PlaylistEntry {
public:
    // Every pushed entry is a playable item for the entry writer.
    static constexpr int32_t TYPE_ITEM = 1;

    PlaylistEntry(const std::string& title, const std::string& uri) : m_Title(title), m_Uri(uri) {}

    int32_t getId() const { return m_Id; }
    void setId(int32_t id) { m_Id = id; }
    const std::string& getTitle() const { return m_Title; }
    void setTitle(const std::string& title) { m_Title = title; }
    const std::string& getUri() const { return m_Uri; }
    // The title, or the URI's last path segment (undecoded) when it is empty.
    std::string getDisplayTitle() const;
    int32_t getType() const { return TYPE_ITEM; }

    // Same title and URI, byte for byte.
    bool sameAs(const PlaylistEntry& other) const { return m_Title == other.m_Title && m_Uri == other.m_Uri; }

private:
    std::string m_Title;
    std::string m_Uri;
    int32_t m_Id = 0;
};

}}}}
