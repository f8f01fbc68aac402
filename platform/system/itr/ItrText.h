// Reading of the status reports' text form: numbers in decimal, also for the
// 8-bit fields, which a plain stream read would take as characters.
#pragma once

#include <istream>

namespace qrn { namespace halden2 { namespace system { namespace itr {

// Reads one decimal number into `field` (cut to the field's width); a failed
// read leaves the field as it was and the stream failed.
template <class T>
std::istream& readNumber(std::istream& in, T& field)
{
    long long value = 0;
    if (in >> value) {
        field = static_cast<T>(value);
    }
    return in;
}

}}}}
