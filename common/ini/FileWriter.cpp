/*
 * Turns an INI document into text: begin opens the output, writeSection and writeEntry stream
 * headers and entries in the order they are called, and end adds the trailing comment and reports
 * the outcome. An entry is accepted only under the header written last, so a section has to be
 * finished before the next one starts. Comments pass through formatComment, which makes them
 * readable as comments again.
 */
#include "common/ini/FileWriter.h"

#include "common/errors/FatalError.h"

namespace qrn { namespace common { namespace ini {

FileWriter::FileWriter(const std::string& fileName, const Syntax& syntax) : m_FileName(fileName), m_Syntax(syntax) {}

void FileWriter::begin()
{
    // Binary mode keeps a "\r\n" line end as it stands on platforms whose text mode would expand
    // the '\n' again.
    m_File.open(m_FileName, std::ios_base::out | std::ios_base::trunc | std::ios_base::binary);
    m_CurrentSection.clear();
}

bool FileWriter::isBlank(const std::string& text) const
{
    return text.find_first_not_of(m_Syntax.whitespace) == std::string::npos;
}

std::string FileWriter::formatComment(const std::string& text) const
{
    if (isBlank(text)) {
        return std::string();
    }
    std::string result;
    std::string::size_type start = 0;
    while (start < text.size()) {
        std::string::size_type end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? text.size() : end + 1;
        std::string::size_type last = line.find_last_not_of("\r\n");
        // Comments from the reader still carry the '\r' of a "\r\n" line end; left in, it would be
        // doubled by the line end added below.
        line.erase(last == std::string::npos ? 0 : last + 1);
        std::string::size_type visible = line.find_first_not_of(m_Syntax.whitespace);
        // With '#', "  note" becomes "  #note", while "# note" stays as it is.
        if (visible != std::string::npos && line[visible] != m_Syntax.comment) {
            line.insert(visible, 1, m_Syntax.comment);
        }
        result += line + m_Syntax.lineEnd;
    }
    return result;
}

void FileWriter::writeSection(const std::string& name, const std::string& comment)
{
    m_CurrentSection = name;
    m_File.getStream() << formatComment(comment) << m_Syntax.sectionOpen << name << m_Syntax.sectionClose
                       << m_Syntax.lineEnd;
}

void FileWriter::writeEntry(const std::string& section, const std::string& key, const std::string& value,
                            const std::string& comment, const std::string& inlineComment)
{
    if (section != m_CurrentSection) {
        throw errors::FatalError("m_CurrentSection == section");
    }
    std::string assignment(1, m_Syntax.assignment);
    if (m_Syntax.whitespace.find(' ') != std::string::npos) {
        assignment = " " + assignment + " ";
    }
    std::ostream& out = m_File.getStream();
    out << formatComment(comment) << key << assignment << value;
    // formatComment ends its text with a line end, so only an entry without an inline comment
    // needs its own.
    if (!isBlank(inlineComment)) {
        out << formatComment(inlineComment);
    } else {
        out << m_Syntax.lineEnd;
    }
}

bool FileWriter::end(const std::string& trailingComment)
{
    m_File.getStream() << formatComment(trailingComment);
    bool written = m_File.isOpen() && !m_File.getStream().fail();
    // sync stands first so that it runs even after a failed write; the stream state was taken
    // before it.
    return m_File.sync(false) && written;
}

}}}
