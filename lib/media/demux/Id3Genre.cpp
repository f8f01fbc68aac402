/*
 * Maps genre numbers to names and rewrites a parenthesised genre reference in place. The rewriting
 * settles an escaped parenthesis and the two letter codes first, and only then parses a number,
 * which it looks up through the same bounds-checked function that callers use directly. Text after
 * the closing parenthesis is dropped, so "(4)Eurodisco" becomes "Disco".
 */
#include "lib/media/demux/Id3Genre.h"

#include <cstdlib>

namespace qrn { namespace media { namespace demux {

namespace {

// The position is the genre number, so inserting or reordering entries would rename the genres of
// existing tags.
const char* const GENRES[] = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz",
    "Metal", "New Age", "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno",
    "Industrial", "Alternative", "Ska", "Death Metal", "Pranks", "Soundtrack", "Euro-Techno",
    "Ambient", "Trip-Hop", "Vocal", "Jazz+Funk", "Fusion", "Trance", "Classical", "Instrumental",
    "Acid", "House", "Game", "Sound Clip", "Gospel", "Noise", "Alt. Rock", "Bass", "Soul", "Punk",
    "Space", "Meditative", "Instrumental Pop", "Instrumental Rock", "Ethnic", "Gothic", "Darkwave",
    "Techno-Industrial", "Electronic", "Pop-Folk", "Eurodance", "Dream", "Southern Rock", "Comedy",
    "Cult", "Gangsta Rap", "Top 40", "Christian Rap", "Pop/Funk", "Jungle", "Native American",
    "Cabaret", "New Wave", "Psychedelic", "Rave", "Showtunes", "Trailer", "Lo-Fi", "Tribal",
    "Acid Punk", "Acid Jazz", "Polka", "Retro", "Musical", "Rock & Roll", "Hard Rock", "Folk",
    "Folk-Rock", "National Folk", "Swing", "Fast-Fusion", "Bebop", "Latin", "Revival", "Celtic",
    "Bluegrass", "Avantgarde", "Gothic Rock", "Progressive Rock", "Psychedelic Rock",
    "Symphonic Rock", "Slow Rock", "Big Band", "Chorus", "Easy Listening", "Acoustic", "Humour",
    "Speech", "Chanson", "Opera", "Chamber Music", "Sonata", "Symphony", "Booty Bass", "Primus",
    "Porn Groove", "Satire", "Slow Jam", "Club", "Tango", "Samba", "Folklore", "Ballad",
    "Power Ballad", "Rhythmic Soul", "Freestyle", "Duet", "Punk Rock", "Drum Solo", "A Cappella",
    "Euro-House", "Dance Hall", "Goa", "Drum & Bass", "Club-House", "Hardcore", "Terror", "Indie",
    "BritPop", "Afro-Punk", "Polsk Punk", "Beat", "Christian Gangsta Rap", "Heavy Metal",
    "Black Metal", "Crossover", "Contemporary Christian", "Christian Rock", "Merengue", "Salsa",
    "Thrash Metal", "Anime", "JPop", "Synthpop",
};

const uint32_t GENRE_COUNT = sizeof(GENRES) / sizeof(GENRES[0]);

} // namespace

// The name is static storage; check for null before assigning it to a std::string.
const char* genreName(uint32_t index)
{
    return index < GENRE_COUNT ? GENRES[index] : nullptr;
}

void translateGenre(std::string& text)
{
    if (text.size() <= 1 || text[0] != '(')
        return;
    // Must come before the search for ')': otherwise "((live)" would be taken as a reference with
    // the content "(live".
    if (text[1] == '(') {
        text.erase(0, 1);
        return;
    }
    size_t close = text.find(')');
    if (close == std::string::npos)
        return;
    // text[0] is '(', so close is at least 1 and the length cannot wrap.
    std::string inner = text.substr(1, close - 1);
    if (inner == "RX") {
        text = "Remix";
        return;
    }
    if (inner == "CR") {
        text = "Cover";
        return;
    }
    long number = std::strtol(inner.c_str(), nullptr, 10);
    // Set first so that a number without a name keeps its digits: "(200)" ends as "200".
    text = inner;
    // The range is checked before the narrowing cast: with a 64-bit long, 4294967309 would wrap to
    // 13 and give "Pop".
    if (number >= 0 && number <= 255 && genreName(static_cast<uint32_t>(number)) != nullptr)
        text = genreName(static_cast<uint32_t>(number));
}

}}}
