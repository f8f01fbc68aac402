// A named section of an INI document: its entries in file order and the
// comment lines before its header. Names compare exactly, or with A to Z
// folded to lower case when the document is case-insensitive.
#pragma once

#include <string>
#include <vector>

#include "common/ini/Entry.h"

namespace qrn { namespace common { namespace ini {

class Section {
public:
    Section(const std::string& name, const std::string& comment, bool caseSensitive);

    // Throws InvalidArgumentException "Key <key> already exists.".
    void addEntry(const std::string& key, const std::string& value, const std::string& comment,
                  const std::string& inlineComment);
    // The entry, appended with an empty value and comments when missing.
    Entry& getEntry(const std::string& key);
    // Null when missing.
    const Entry* findEntry(const std::string& key) const;
    void removeEntry(const std::string& key);

    const std::vector<Entry>& getEntries() const { return m_Entries; }
    const std::string& getComment() const { return m_Comment; }
    const std::string& getName() const { return m_Name; }
    bool isCaseSensitive() const { return m_CaseSensitive; }

    // Name comparison of sections and entries.
    static bool namesEqual(const std::string& a, const std::string& b, bool caseSensitive);

private:
    std::vector<Entry> m_Entries;
    std::string m_Comment;
    std::string m_Name;
    bool m_CaseSensitive;
};

}}}
