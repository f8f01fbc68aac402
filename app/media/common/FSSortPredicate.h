// The file-system player's ordering of names: the language-aware
// SortPredicate that the play tree orders every folder with, that the
// partition database uses as its text collation and first-letter counter,
// and that the device tasks poll (hasLanguage) before they read a medium.
// Byte order until a language is set.
#pragma once

#include <string>

#include "app/media/common/LanguageCollator.h"
#include "lib/media/playlist/SortPredicate.h"

namespace qrn { namespace halden2 { namespace media { namespace common {

class FSSortPredicate : public qrn::media::playlist::SortPredicate {
public:
    FSSortPredicate();
    ~FSSortPredicate() override;

    int compare(const std::string& a, const std::string& b) override;
    // Equal after folding the 26 ASCII capitals; other letters must match.
    bool isSameName(const std::string& a, const std::string& b) override;

    // Throws what LanguageCollator::setLanguage throws.
    void setLanguage(const std::string& language);
    bool hasLanguage() const { return !m_Language.empty(); }
    const std::string& getLanguage() const { return m_Language; }

    std::string getSortKey(const std::string& text) { return m_Collator.getSortKey(text); }
    const LanguageCollator::IndexList& getAlphabeticIndex() { return m_Collator.getAlphabeticIndex(); }

private:
    LanguageCollator m_Collator;
    std::string m_Language;
};

}}}}
