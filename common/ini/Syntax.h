// The characters of the INI format. Reading and writing both take a copy;
// the document's load and the log configuration use the defaults.
#pragma once

#include <string>

namespace qrn { namespace common { namespace ini {

struct Syntax {
    Syntax(const std::string& lineEnd, const std::string& whitespace, char sectionOpen, char sectionClose,
           char comment, char assignment, char quote)
        : lineEnd(lineEnd), whitespace(whitespace), sectionOpen(sectionOpen), sectionClose(sectionClose),
          comment(comment), assignment(assignment), quote(quote)
    {
    }
    // "\r\n", " \t", '[', ']', '#', '=', '"'.
    static Syntax defaults() { return Syntax("\r\n", " \t", '[', ']', '#', '=', '"'); }

    // Its last character ends a line when reading; the whole text ends every
    // written line.
    std::string lineEnd;
    std::string whitespace;
    char sectionOpen;
    char sectionClose;
    char comment;
    char assignment;
    // Kept for the format's description; values are neither quoted nor
    // unquoted.
    char quote;
};

}}}
