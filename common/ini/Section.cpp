/*
 * Keeps the entries of a section in a vector, in the order they were added, and finds them by
 * linear search. Adding, fetching and removing all compare keys through namesEqual with the
 * section's own case setting, which is what keeps keys unique under that setting.
 */
#include "common/ini/Section.h"

#include <algorithm>

#include "common/errors/InvalidArgumentException.h"

namespace qrn { namespace common { namespace ini {

namespace {

// Folds ASCII letters only, so the result does not depend on the locale and other bytes must match
// exactly.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

} // namespace

Section::Section(const std::string& name, const std::string& comment, bool caseSensitive)
    : m_Comment(comment), m_Name(name), m_CaseSensitive(caseSensitive)
{
}

bool Section::namesEqual(const std::string& a, const std::string& b, bool caseSensitive)
{
    if (caseSensitive) {
        return a == b;
    }
    // The sizes are compared first because std::equal reads as many characters from b as a has.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

const Entry* Section::findEntry(const std::string& key) const
{
    for (const Entry& entry : m_Entries) {
        if (namesEqual(entry.getName(), key, m_CaseSensitive)) {
            return &entry;
        }
    }
    return nullptr;
}

void Section::addEntry(const std::string& key, const std::string& value, const std::string& comment,
                       const std::string& inlineComment)
{
    if (findEntry(key) != nullptr) {
        throw errors::InvalidArgumentException("Key " + key + " already exists.");
    }
    m_Entries.emplace_back(key, value, comment, inlineComment);
}

Entry& Section::getEntry(const std::string& key)
{
    const Entry* found = findEntry(key);
    if (found != nullptr) {
        // Casting const away is allowed here: the method is not const and the entry lies in its
        // own vector.
        return const_cast<Entry&>(*found);
    }
    m_Entries.emplace_back(key, "", "", "");
    // The reference holds only until entries are added or removed, since the vector may then move
    // them.
    return m_Entries.back();
}

void Section::removeEntry(const std::string& key)
{
    auto it = std::find_if(m_Entries.begin(), m_Entries.end(),
                           [&](const Entry& e) { return namesEqual(e.getName(), key, m_CaseSensitive); });
    // A missing key is no error.
    if (it != m_Entries.end()) {
        m_Entries.erase(it);
    }
}

}}}
