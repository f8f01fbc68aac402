// The form of the HMI's language wherever the application takes or keeps
// it: a language and a country with "_" between them, as in "de_DE". The
// HMI services refuse any other text, and the last-state memory stores and
// loads only this form, for which its root record keeps five characters.
#pragma once

#include <string>

namespace qrn { namespace halden2 { namespace media { namespace app {

inline bool isLanguageCode(const std::string& text)
{
    auto letter = [&](size_t at, char from, char to) { return text[at] >= from && text[at] <= to; };
    return text.size() == 5 && letter(0, 'a', 'z') && letter(1, 'a', 'z') && text[2] == '_' &&
           letter(3, 'A', 'Z') && letter(4, 'A', 'Z');
}

}}}}
