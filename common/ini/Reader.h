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
    explicit Reader(const Syntax& syntax);

    // Clears the document and fills it; throws as Document::load.
    void read(std::istream& in, Document& document);

private:
    bool isCommentOrBlank() const;
    void findPositions();
    std::string trimRight(const std::string& text) const;
    std::string trim(const std::string& text) const;

    static const std::string::size_type none = std::string::npos;

    Syntax m_Syntax;
    std::string m_Line;
    std::string::size_type m_CommentPos = none;
    std::string::size_type m_SectionOpenPos = none;
    std::string::size_type m_SectionClosePos = none;
    std::string::size_type m_AssignmentPos = none;
};

}}}
