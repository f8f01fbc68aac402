/*
 * Orders names through the collator of the current language and decides separately, byte by byte,
 * whether two names are the same.
 */
#include "app/media/common/FSSortPredicate.h"

namespace qrn { namespace halden2 { namespace media { namespace common {

namespace {

char foldAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}

FSSortPredicate::FSSortPredicate() = default;

FSSortPredicate::~FSSortPredicate() = default;

int FSSortPredicate::compare(const std::string& a, const std::string& b)
{
    LanguageCollator::CollatorRef collator = m_Collator.getCollator();
    return LanguageCollator::compare(a, b, collator);
}

// Byte lengths can be compared first because folding never changes a length: "Track" and "TRACK"
// match, an accented capital and its small form do not.
bool FSSortPredicate::isSameName(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (foldAscii(a[i]) != foldAscii(b[i])) {
            return false;
        }
    }
    return true;
}

void FSSortPredicate::setLanguage(const std::string& language)
{
    m_Language = language;
    m_Collator.setLanguage(std::string(language));
}

}}}}
