/*
 * Parses INI text in one pass. Each line is cut off by nextLine, stripped of leading whitespace
 * into m_Line and measured by findPositions, whose results decide between comment, header and
 * entry. Comment and blank lines pile up in a pending text that the next header or entry takes,
 * and what is left at the end becomes the trailing comment.
 */
#include "common/ini/Reader.h"

#include "common/ini/Document.h"
#include "common/ini/IllFormedException.h"

namespace qrn { namespace common { namespace ini {

namespace {

// Holds '\r' because lines are split at the last character of the line end alone, which leaves the
// '\r' of "\r\n" on the line.
const char* const kLineTrim = " \t\r\n";

} // namespace

Reader::Reader(const Syntax& syntax) : m_Syntax(syntax) {}

std::string Reader::trimRight(const std::string& text) const
{
    std::string::size_type last = text.find_last_not_of(kLineTrim);
    return last == none ? std::string() : text.substr(0, last + 1);
}

std::string Reader::trim(const std::string& text) const
{
    std::string::size_type first = text.find_first_not_of(kLineTrim);
    return first == none ? std::string() : trimRight(text.substr(first));
}

bool Reader::isCommentOrBlank() const
{
    // Testing the first character is enough, as read has already removed the leading whitespace.
    return (!m_Line.empty() && m_Line[0] == m_Syntax.comment) || m_Line.find_first_not_of(kLineTrim) == none;
}

void Reader::findPositions()
{
    m_CommentPos = m_Line.find(m_Syntax.comment);
    m_SectionOpenPos = m_Line.find(m_Syntax.sectionOpen);
    m_SectionClosePos = m_Line.find(m_Syntax.sectionClose);
    m_AssignmentPos = m_Line.find(m_Syntax.assignment);
}

bool Reader::nextLine(std::istream& in, char lineEnd, std::string& line, bool& tooLong)
{
    line.clear();
    tooLong = false;
    std::streambuf* buffer = in.rdbuf();
    for (;;) {
        int c = buffer->sbumpc();
        if (c == std::char_traits<char>::eof()) {
            // A last line without a line end still counts; only an empty rest means the end.
            return !line.empty();
        }
        if (static_cast<char>(c) == lineEnd) {
            return true;
        }
        // Tested before the byte is added, so a line of exactly MAX_LINE_BYTES followed by its
        // line end passes.
        if (line.size() == MAX_LINE_BYTES) {
            tooLong = true;
            return true;
        }
        line.push_back(static_cast<char>(c));
    }
}

void Reader::read(std::istream& in, Document& document)
{
    document.clear();
    std::string section;
    std::string pending;
    uint64_t lineNumber = 0;
    const char lineEnd = m_Syntax.lineEnd.empty() ? '\n' : m_Syntax.lineEnd.back();
    std::string asRead;
    bool tooLong = false;
    while (nextLine(in, lineEnd, asRead, tooLong)) {
        ++lineNumber;
        if (tooLong) {
            document.clear();
            throw IllFormedException("Syntax error in line: " + std::to_string(lineNumber) + " (longer than " +
                                     std::to_string(MAX_LINE_BYTES) + " bytes)");
        }
        std::string::size_type start = asRead.find_first_not_of(m_Syntax.whitespace);
        m_Line = start == none ? std::string() : asRead.substr(start);
        findPositions();
        if (isCommentOrBlank()) {
            // Keeps the line as read, indentation included, and puts back the '\n' that nextLine
            // dropped.
            pending += asRead + '\n';
            continue;
        }
        if (m_SectionOpenPos == 0 && m_SectionClosePos != none) {
            // For "[log]" the closing bracket is at 4, so three characters from position 1 give
            // "log".
            std::string name = m_Line.substr(1, m_SectionClosePos - 1);
            document.addSection(name, pending);
            section = name;
            pending.clear();
            continue;
        }
        // An assignment character behind the comment character belongs to the comment and makes no
        // entry. A line that opens a section without closing it is no entry either, even with an
        // assignment in it; both end in the syntax error below.
        if (m_SectionOpenPos != 0 && m_AssignmentPos != none &&
            (m_CommentPos == none || m_CommentPos > m_AssignmentPos)) {
            std::string key = trimRight(m_Line.substr(0, m_AssignmentPos));
            std::string::size_type valueEnd = m_CommentPos == none ? m_Line.size() : m_CommentPos;
            // For "a=b#c" the assignment is at 1 and the comment at 3, so the value is the one
            // character "b" and the inline comment "#c".
            std::string value = trim(m_Line.substr(m_AssignmentPos + 1, valueEnd - m_AssignmentPos - 1));
            std::string inlineComment = m_CommentPos == none ? std::string() : m_Line.substr(m_CommentPos);
            document.addValue(section, key, value, pending, inlineComment);
            pending.clear();
            continue;
        }
        document.clear();
        throw IllFormedException("Syntax error in line: " + std::to_string(lineNumber));
    }
    document.setTrailingComment(pending);
}

}}}
