// The INI parser: reads a stream line by line into a Document, classifying
// each line as comment or blank, section header or entry.
#pragma once

#include <istream>
#include <string>

#include "common/ini/Syntax.h"

namespace qrn { namespace common { namespace ini {

class Document;

class Reader {
public:
    // A longer line is a syntax error: nothing it could hold needs that much,
    // and a stream without line ends must not grow the reader without end.
    static constexpr size_t MAX_LINE_BYTES = 64 * 1024;

    explicit Reader(const Syntax& syntax);

    // Clears the document and fills it; throws as Document::load.
    void read(std::istream& in, Document& document);

private:
    // The next line without its line end, of at most MAX_LINE_BYTES; false
    // at the end of the stream. Sets `tooLong` (and stops) past the limit.
    static bool nextLine(std::istream& in, char lineEnd, std::string& line, bool& tooLong);
    bool isCommentOrBlank() const;
    void findPositions();
    std::string trimRight(const std::string& text) const;
    std::string trim(const std::string& text) const;

    static constexpr std::string::size_type none = std::string::npos;

    Syntax m_Syntax;
    std::string m_Line;
    std::string::size_type m_CommentPos = none;
    std::string::size_type m_SectionOpenPos = none;
    std::string::size_type m_SectionClosePos = none;
    std::string::size_type m_AssignmentPos = none;
};

}}}
