// Writes an INI document to a file through the file factory, so that the
// file is replaced as a whole: begin, the sections with their entries, end.
// Used once per write.
#pragma once

#include <string>

#include "common/ini/Syntax.h"
#include "filefactory/FileFactory.h"

namespace qrn { namespace common { namespace ini {

class FileWriter {
public:
    FileWriter(const std::string& fileName, const Syntax& syntax);

    // Opens the file for writing, truncating it.
    void begin();
    void writeSection(const std::string& name, const std::string& comment);
    // Throws FatalError "m_CurrentSection == section" for a section other
    // than the one last written.
    void writeEntry(const std::string& section, const std::string& key, const std::string& value,
                    const std::string& comment, const std::string& inlineComment);
    // Writes the trailing comment and closes the file; false when the file
    // could not be written or made durable.
    bool end(const std::string& trailingComment);

    // The comment text as written: each line with the comment character
    // before its first visible character and the line end; nothing for a
    // text of whitespace only.
    std::string formatComment(const std::string& text) const;

private:
    bool isBlank(const std::string& text) const;

    std::string m_FileName;
    std::string m_CurrentSection;
    qrn::filefactory::FileFactory m_File;
    Syntax m_Syntax;
};

}}}
