// An INI document: named sections of named entries, read from a file line by
// line and written back in the same format with its comments. The comment
// lines before a header or an entry belong to it, a comment after a value
// belongs to its entry, and the comment lines after the last entry are the
// document's trailing comment, so a document read and written again keeps
// them. The log configuration saves its logger descriptions through it.
//
// The file names come from outside (the log server), so a file is read only
// when it is a regular file of at most MAX_FILE_BYTES, opened without
// blocking; a FIFO, a device or a larger file is refused like an unreadable
// one, and a line longer than Reader::MAX_LINE_BYTES is a syntax error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/ini/Section.h"

namespace qrn { namespace common { namespace ini {

class FileWriter;

class Document {
public:
    static constexpr size_t MAX_FILE_BYTES = 1024 * 1024;

    // Loads the file when the name is not empty.
    Document(const std::string& fileName, bool caseSensitive);

    // A missing or unreadable file gives an empty document. Throws
    // IllFormedException for a line outside the format (the document is then
    // empty) and InvalidArgumentException for a duplicate section or key
    // (the document then holds what was read before it).
    void load(const std::string& fileName);
    // As load; false, with the reason in `error` and the document empty,
    // when the file cannot be opened, is no regular file or is too large.
    bool tryLoad(const std::string& fileName, std::string& error);
    void clear();

    // Throws InvalidArgumentException "Section <name> already exists.".
    void addSection(const std::string& name, const std::string& comment);
    // Appends the section when missing; throws InvalidArgumentException
    // "Key <key> already exists." for a key that is there.
    void addValue(const std::string& section, const std::string& key, const std::string& value,
                  const std::string& comment, const std::string& inlineComment);
    // The section, appended empty when missing.
    Section& getSection(const std::string& name);
    void removeSection(const std::string& name);
    void removeKey(const std::string& section, const std::string& key);

    // `path` is "section.key" split at its first '.'; without '.' it names
    // the key in the section with the empty name. False, with `result`
    // untouched, when the section or the key is missing.
    bool getValue(const std::string& path, std::string& result) const;
    bool getValue(const std::string& path, float& result) const;
    bool getValue(const std::string& path, uint64_t& result) const;
    bool getValue(const std::string& path, int64_t& result) const;
    bool getValue(const std::string& path, int& result) const;

    // False when the file could not be written whole.
    bool write(FileWriter& writer) const;

    const std::vector<Section>& getSections() const { return m_Sections; }
    const std::string& getTrailingComment() const { return m_TrailingComment; }
    void setTrailingComment(const std::string& comment) { m_TrailingComment = comment; }
    const std::string& getFileName() const { return m_FileName; }

private:
    // The text form through `parse`, narrowed to T.
    template <class T, class Parse>
    bool getNumber(const std::string& path, T& result, Parse parse) const;
    Section* findSection(const std::string& name);
    const Section* findSection(const std::string& name) const;

    std::vector<Section> m_Sections;
    std::string m_TrailingComment;
    std::string m_FileName;
    bool m_CaseSensitive;
};

}}}
