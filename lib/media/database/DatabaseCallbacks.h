// The project's functions that a medium database calls back: the compare
// function of the "EXTERNALCOLLATOR" collation, the cover link of a file and
// the first-letter counter of the jump lists. The file-system player fills
// one record per database it opens; the main connection copies it.
#pragma once

#include "lib/media/database/IMediaConnection.h"

namespace qrn { namespace media { namespace database {

typedef int (*CompareFunction)(void* context, int length1, const void* text1, int length2, const void* text2);

struct DatabaseCallbacks {
    CompareFunction m_Compare = nullptr;
    void* m_CompareContext = nullptr;
    CoverArtLinkFunction m_GetCoverArtLink = nullptr;
    FirstLetterCountFunction m_GetFirstLetterCount = nullptr;
    void* m_FirstLetterCountContext = nullptr;
};

}}}
