/*
 * Reads a cue sheet line by line into tracks, texts and the path of its audio file, then measures
 * that file. Lines apply to what came before them: texts belong to the disc until the first TRACK
 * and to the latest track afterwards, and an INDEX sets the start of the latest track. The audio
 * file is examined last, because its path and kind are known only once the sheet is read. Unknown
 * keys are skipped, and the first unusable value ends the load with a reason.
 */
#include "tools/cdm/CueSheet.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace qrn { namespace tools { namespace cdm {

namespace {

// A quoted or bare word at the start of `rest`.
std::string word(const std::string& rest)
{
    // A quoted word may contain blanks, and without a closing quote it runs to the end of the
    // line. A bare word stops at the first blank, and a blank rest gives an empty string.
    size_t i = rest.find_first_not_of(" \t");
    if (i == std::string::npos) {
        return "";
    }
    if (rest[i] == '"') {
        const size_t end = rest.find('"', i + 1);
        return rest.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
    }
    const size_t end = rest.find_first_of(" \t\r", i);
    return rest.substr(i, end == std::string::npos ? std::string::npos : end - i);
}

// Minutes, seconds and frames at 75 per second: 02:03:10 is 123 * 75 + 10 = 9235. On failure
// `frames` is left unchanged.
bool parseTime(const std::string& text, uint32_t& frames)
{
    unsigned m = 0, s = 0, f = 0;
    if (std::sscanf(text.c_str(), "%u:%u:%u", &m, &s, &f) != 3 || s >= 60 || f >= 75) {
        return false;
    }
    frames = (m * 60 + s) * 75 + f;
    return true;
}

// The top byte is widened to unsigned first, as shifting it by 24 as an int could reach the sign
// bit.
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

}

// Nothing is cleared at the start, so each load needs a fresh object; after a failure the members
// may be partly filled.
bool CueSheet::load(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        m_Error = "cannot read " + path;
        return false;
    }
    std::stringstream all;
    all << in.rdbuf();
    m_Bytes = all.str();
    const size_t slash = path.rfind('/');
    // Keeps the trailing slash, so a relative name in /a/b/disc.cue resolves under /a/b/. A sheet
    // path without a slash leaves names relative to the working directory.
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::istringstream lines(m_Bytes);
    std::string line;
    bool wave = true;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        std::istringstream fields(line);
        std::string key;
        fields >> key;
        const std::string rest = line.substr(line.find(key) + key.size());
        if (key == "FILE") {
            const std::string name = word(rest);
            m_AudioPath = !name.empty() && name[0] == '/' ? name : folder + name;
            wave = rest.find("BINARY") == std::string::npos;
        } else if (key == "TRACK") {
            Track t;
            std::string type;
            fields >> t.number >> type;
            t.audio = type == "AUDIO";
            // The limit matters beyond this class: CdDrive uses the number to place the track in
            // its fixed-size table. A missing number reads as 0 and is rejected here too.
            if (t.number < 1 || t.number > 99) {
                m_Error = "bad track number in: " + line;
                return false;
            }
            m_Tracks.push_back(t);
        } else if (key == "INDEX" && !m_Tracks.empty()) {
            int index = -1;
            std::string time;
            fields >> index >> time;
            // Only INDEX 01 sets the start; others, such as a pregap's INDEX 00, are passed over.
            if (index == 1 && !parseTime(time, m_Tracks.back().start)) {
                m_Error = "bad time in: " + line;
                return false;
            }
        } else if (key == "TITLE" || key == "PERFORMER") {
            std::string& text = m_Tracks.empty() ? (key == "TITLE" ? m_Title : m_Performer)
                                                 : (key == "TITLE" ? m_Tracks.back().title : m_Tracks.back().performer);
            text = word(rest);
        }
    }
    if (m_Tracks.empty() || m_AudioPath.empty()) {
        m_Error = "no FILE or no TRACK in " + path;
        return false;
    }
    return readAudioFile(wave);
}

bool CueSheet::readAudioFile(bool wave)
{
    struct stat info;
    if (::stat(m_AudioPath.c_str(), &info) != 0) {
        m_Error = "cannot read " + m_AudioPath;
        return false;
    }
    uint64_t bytes = static_cast<uint64_t>(info.st_size);
    // For raw audio m_DataOffset stays 0 and the whole file counts as samples.
    if (wave) {
        // The RIFF chunks up to "data": the samples start behind its header.
        std::ifstream in(m_AudioPath, std::ios::binary);
        uint8_t header[12];
        if (!in.read(reinterpret_cast<char*>(header), 12) || std::memcmp(header, "RIFF", 4) != 0 ||
            std::memcmp(header + 8, "WAVE", 4) != 0) {
            m_Error = m_AudioPath + " is no WAVE file";
            return false;
        }
        // `at` follows the position in the file. With a 16-byte chunk ahead of "data", it goes 12,
        // 20, 36, and the samples start at 44.
        uint64_t at = 12;
        uint8_t chunk[8];
        while (in.read(reinterpret_cast<char*>(chunk), 8)) {
            const uint32_t size = le32(chunk + 4);
            at += 8;
            if (std::memcmp(chunk, "data", 4) == 0) {
                m_DataOffset = at;
                // The header may claim more than the file holds, so the smaller figure counts.
                bytes = std::min<uint64_t>(size, bytes - at);
                break;
            }
            // RIFF pads chunks to an even length: a size of 5 takes 6 bytes.
            at += size + (size & 1);
            in.seekg(static_cast<std::streamoff>(at));
        }
        // 0 can stand for not found, as samples cannot start before byte 20.
        if (m_DataOffset == 0) {
            m_Error = m_AudioPath + " has no data chunk";
            return false;
        }
    }
    // Rounds down, so an incomplete last frame is not played.
    m_Frames = static_cast<uint32_t>(bytes / FRAME_BYTES);
    return true;
}

}}}
