/*
 * Splits text into lines and lines into fields at tabs, keeping the rows whose first field
 * matches.
 */
#include "tests/tools/netplay/OutputRows.h"

#include <sstream>

namespace qrn { namespace tools { namespace test {

Row fieldsOf(const std::string& line)
{
    Row fields;
    size_t from = 0;
    for (size_t tab = line.find('\t'); tab != std::string::npos; tab = line.find('\t', from)) {
        fields.push_back(line.substr(from, tab - from));
        from = tab + 1;
    }
    // What follows the last tab is pushed even when empty, so rowsOf can read fields[0] of a blank
    // line.
    fields.push_back(line.substr(from));
    return fields;
}

Rows rowsOf(const std::string& text, const std::string& kind)
{
    Rows rows;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        Row fields = fieldsOf(line);
        if (kind.empty() || fields[0] == kind)
            rows.push_back(fields);
    }
    return rows;
}

}}}
