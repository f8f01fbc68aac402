// The ordering of names in a play tree. The tree context orders the children
// of every folder it reads with compare (after their rank: folders, then
// playlists, then files) and finds a child by name with isSameName. The
// file-system player's implementation orders by the collation of the user's
// language.
#pragma once

#include <string>

namespace qrn { namespace media { namespace playlist {

class SortPredicate {
public:
    virtual ~SortPredicate() {}
    // Negative when a goes before b, 0 when both sort alike, positive else.
    virtual int compare(const std::string& a, const std::string& b) = 0;
    // True when both names name the same entry.
    virtual bool isSameName(const std::string& a, const std::string& b) = 0;
};

}}}
