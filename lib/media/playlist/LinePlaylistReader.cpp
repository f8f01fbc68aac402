/*
 * Feeds a playlist's lines one by one into Playlist::addReference. readLines does the shared work
 * of skipping the byte order mark, trimming and filtering, and a handler per format supplies the
 * reference. A handler that returns false ends the reading, so the PLS handler returns true for a
 * line without a reference.
 */
#include "lib/media/playlist/LinePlaylistReader.h"

#include <cctype>
#include <cstring>

#include "lib/media/playlist/LineReader.h"
#include "lib/media/playlist/Playlist.h"

namespace qrn { namespace media { namespace playlist {

namespace {

const uint32_t kMaxLineLength = 512;
const uint32_t kMaxLineBytes = 4096;
const char* const kWhiteSpace = " \t\n\v\f\r";

std::string trimmed(const std::string& text)
{
    std::string::size_type begin = text.find_first_not_of(kWhiteSpace);
    if (begin == std::string::npos) {
        return std::string();
    }
    std::string::size_type end = text.find_last_not_of(kWhiteSpace);
    return text.substr(begin, end - begin + 1);
}

std::string::size_type skipWhiteSpace(const std::string& text, std::string::size_type pos)
{
    // strchr also finds the terminating zero of the set, so a zero byte in the text needs its own
    // test to not pass as white space.
    while (pos < text.size() && std::strchr(kWhiteSpace, text[pos]) != nullptr && text[pos] != '\0') {
        ++pos;
    }
    return pos;
}

}

template <typename LineHandler>
void LinePlaylistReader::readLines(Playlist& playlist, LineReader& reader, LineHandler handler)
{
    std::string line;
    uint32_t lines = 0;
    reader.skipByteOrderMark();
    while (reader.readLine(line, kMaxLineLength, kMaxLineBytes)) {
        ++lines;
        std::string text = trimmed(line);
        if (!text.empty() && text[0] != '#' && !handler(text)) {
            return;
        }
        // The line count includes blank and comment lines, not just references.
        if (playlist.shouldGiveUp(lines, reader.getConsumed())) {
            return;
        }
    }
}

void LinePlaylistReader::readM3U(Playlist& playlist, LineReader& reader, TreeContext& context)
{
    readLines(playlist, reader, [&](const std::string& text) { return playlist.addReference(text, context); });
}

void LinePlaylistReader::readPLS(Playlist& playlist, LineReader& reader, TreeContext& context)
{
    readLines(playlist, reader, [&](const std::string& text) {
        std::string reference;
        return !parsePLSLine(text, reference) || playlist.addReference(reference, context);
    });
}

bool LinePlaylistReader::parsePLSLine(const std::string& line, std::string& reference)
{
    // The first of these characters decides. In "Music/a=b.mp3" the slash comes before the equals
    // sign, so the line is a path and is taken whole; "Title1=Song" is a key line and is refused
    // below.
    std::string::size_type separator = line.find_first_of(":=/\\");
    if (separator == std::string::npos || line[separator] != '=') {
        reference = line;
        return true;
    }
    if (line.size() < 4 || strncasecmp(line.c_str(), "file", 4) != 0) {
        return false;
    }
    // In "File12 = a.mp3" the digits end before position 6, the equals sign is at 7 and the
    // reference starts at 9. The number may be missing and its value is not used, so references
    // are passed on in line order.
    std::string::size_type pos = 4;
    while (pos < line.size() && std::isdigit(static_cast<unsigned char>(line[pos]))) {
        ++pos;
    }
    pos = skipWhiteSpace(line, pos);
    if (pos >= line.size() || line[pos] != '=') {
        return false;
    }
    pos = skipWhiteSpace(line, pos + 1);
    reference = line.substr(pos);
    return !reference.empty();
}

}}}
