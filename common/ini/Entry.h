// One key of an INI section with its value and the comments that belong to
// it: the comment lines before it (each ending in '\n') and the comment after
// the value on its line.
#pragma once

#include <string>

namespace qrn { namespace common { namespace ini {

class Entry {
public:
    Entry(const std::string& name, const std::string& value, const std::string& comment,
          const std::string& inlineComment)
        : m_Name(name), m_Value(value), m_Comment(comment), m_InlineComment(inlineComment)
    {
    }

    const std::string& getName() const { return m_Name; }
    const std::string& getValue() const { return m_Value; }
    const std::string& getComment() const { return m_Comment; }
    const std::string& getInlineComment() const { return m_InlineComment; }
    void setValue(const std::string& value) { m_Value = value; }

private:
    std::string m_Name;
    std::string m_Value;
    std::string m_Comment;
    std::string m_InlineComment;
};

}}}
