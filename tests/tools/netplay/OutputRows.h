// The tab-separated lines that netplay and the python peers of its tests
// print, as rows of fields, for the netplay tests.
#pragma once

#include <string>
#include <vector>

namespace qrn { namespace tools { namespace test {

using Row = std::vector<std::string>;
using Rows = std::vector<Row>;

// A line's tab-separated fields, empty ones at the end included.
Row fieldsOf(const std::string& line);

// The lines of `text` whose first field is `kind` (all lines for an empty
// kind).
Rows rowsOf(const std::string& text, const std::string& kind);

}}}
