/*
 * Turns a medium identifier into a file name stem and recognises such file names again.
 * databaseFileStem encodes the identifier and falls back to a digest when the name would grow too
 * long; parseDatabaseFileName strips a known suffix and accepts the rest when isStem finds the
 * alphabet the encoder writes. Both directions build on the same suffix constants, so a change to
 * the encoding has to be made in the encoder and in isStem together.
 */
#include "lib/media/database/DatabaseFileName.h"

#include <climits>
#include <algorithm>
#include <cstring>
#include <vector>

#include "common/utils/MD5.h"
#include "lib/media/database/Connection.h"

namespace qrn { namespace media { namespace database {

const char* const kCompanionSuffixes[3] = {"-wal", "-shm", "-journal"};

namespace {

#ifndef NAME_MAX
#define NAME_MAX 255
#endif

const char* const kMainSuffix = ".sqlite";

bool isPlain(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// A stem this layer can have made: plain bytes and "=" escapes.
bool isStem(const std::string& stem)
{
    if (stem.empty()) {
        return false;
    }
    for (size_t i = 0; i < stem.size(); ++i) {
        if (stem[i] == '=') {
            // The digest marker is tested first because "=MD" is no hex escape; skipping 4 here
            // plus the loop's own step passes its 5 characters.
            if (stem.compare(i, 5, "=MD5-") == 0) {
                i += 4;
            } else if (i + 2 < stem.size() && isHex(stem[i + 1]) && isHex(stem[i + 2])) {
                i += 2;
            } else {
                return false;
            }
        } else if (!isPlain(static_cast<unsigned char>(stem[i]))) {
            return false;
        }
    }
    return true;
}

bool endsWith(const std::string& text, const std::string& suffix)
{
    // Strictly longer, so a bare suffix with no stem in front of it does not match.
    return text.size() > suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The longest suffix a file of a medium can get.
size_t longestSuffix()
{
    size_t longest = 0;
    for (const char* companion : kCompanionSuffixes) {
        longest = std::max(longest, std::strlen(Connection::CoverArtFileName) + std::strlen(companion));
    }
    return longest;
}

}

std::string databaseFileStem(const std::string& identifier)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string stem;
    for (unsigned char c : identifier) {
        if (isPlain(c)) {
            stem += static_cast<char>(c);
        } else {
            // A slash, 0x2F, becomes "=2F"; "=" is not plain either, so it becomes "=3D" and
            // cannot be mistaken for the start of an escape.
            stem += '=';
            stem += kHex[c >> 4];
            stem += kHex[c & 0x0F];
        }
    }
    // Measured with the longest suffix, the cover-art name plus "-journal", so that the companion
    // files fit as well as the database itself.
    if (stem.size() + longestSuffix() > NAME_MAX) {
        stem = "=MD5-" + qrn::common::utils::MD5::hexDigest(identifier);
    }
    return stem;
}

bool parseDatabaseFileName(const std::string& name, std::string& stem, DatabaseFileKind& kind)
{
    struct Pattern {
        std::string suffix;
        DatabaseFileKind kind;
    };
    std::vector<Pattern> patterns;
    patterns.push_back({kMainSuffix, DatabaseFileKind::Main});
    patterns.push_back({Connection::CoverArtFileName, DatabaseFileKind::CoverArt});
    for (const char* companion : kCompanionSuffixes) {
        patterns.push_back({std::string(kMainSuffix) + companion, DatabaseFileKind::MainCompanion});
        patterns.push_back({std::string(Connection::CoverArtFileName) + companion, DatabaseFileKind::CoverArtCompanion});
    }
    for (const Pattern& pattern : patterns) {
        if (endsWith(name, pattern.suffix)) {
            std::string candidate = name.substr(0, name.size() - pattern.suffix.size());
            if (isStem(candidate)) {
                stem = candidate;
                kind = pattern.kind;
                return true;
            }
        }
    }
    return false;
}

}}}
