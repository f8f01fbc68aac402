#include "common/ini/Document.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "common/errors/InvalidArgumentException.h"
#include "common/ini/FileWriter.h"
#include "common/ini/Reader.h"

namespace qrn { namespace common { namespace ini {

Document::Document(const std::string& fileName, bool caseSensitive) : m_FileName(fileName), m_CaseSensitive(caseSensitive)
{
    if (!fileName.empty()) {
        load(fileName);
    }
}

void Document::load(const std::string& fileName)
{
    clear();
    std::ifstream in(fileName.c_str(), std::ios_base::in | std::ios_base::binary);
    if (in.is_open()) {
        Reader(Syntax::defaults()).read(in, *this);
    }
    m_FileName = fileName;
}

void Document::clear()
{
    m_FileName.clear();
    m_TrailingComment.clear();
    m_Sections.clear();
}

Section* Document::findSection(const std::string& name)
{
    for (Section& section : m_Sections) {
        if (Section::namesEqual(section.getName(), name, m_CaseSensitive)) {
            return &section;
        }
    }
    return nullptr;
}

const Section* Document::findSection(const std::string& name) const
{
    return const_cast<Document*>(this)->findSection(name);
}

void Document::addSection(const std::string& name, const std::string& comment)
{
    if (findSection(name) != nullptr) {
        throw errors::InvalidArgumentException("Section " + name + " already exists.");
    }
    m_Sections.emplace_back(name, comment, m_CaseSensitive);
}

void Document::addValue(const std::string& section, const std::string& key, const std::string& value,
                        const std::string& comment, const std::string& inlineComment)
{
    getSection(section).addEntry(key, value, comment, inlineComment);
}

Section& Document::getSection(const std::string& name)
{
    Section* section = findSection(name);
    if (section == nullptr) {
        m_Sections.emplace_back(name, "", m_CaseSensitive);
        section = &m_Sections.back();
    }
    return *section;
}

void Document::removeSection(const std::string& name)
{
    auto it = std::find_if(m_Sections.begin(), m_Sections.end(), [&](const Section& s) {
        return Section::namesEqual(s.getName(), name, m_CaseSensitive);
    });
    if (it != m_Sections.end()) {
        m_Sections.erase(it);
    }
}

void Document::removeKey(const std::string& section, const std::string& key)
{
    Section* found = findSection(section);
    if (found != nullptr) {
        found->removeEntry(key);
    }
}

bool Document::getValue(const std::string& path, std::string& result) const
{
    std::string::size_type dot = path.find('.');
    std::string sectionName = dot == std::string::npos ? std::string() : path.substr(0, dot);
    std::string key = dot == std::string::npos ? path : path.substr(dot + 1);
    const Section* section = findSection(sectionName);
    const Entry* entry = section != nullptr ? section->findEntry(key) : nullptr;
    if (entry == nullptr) {
        return false;
    }
    result = entry->getValue();
    return true;
}

template <class T, class Parse>
bool Document::getNumber(const std::string& path, T& result, Parse parse) const
{
    std::string text;
    if (!getValue(path, text)) {
        return false;
    }
    result = static_cast<T>(parse(text.c_str()));
    return true;
}

bool Document::getValue(const std::string& path, float& result) const
{
    return getNumber(path, result, [](const char* t) { return std::atof(t); });
}

bool Document::getValue(const std::string& path, uint64_t& result) const
{
    return getNumber(path, result, [](const char* t) { return std::strtoull(t, nullptr, 10); });
}

bool Document::getValue(const std::string& path, int64_t& result) const
{
    return getNumber(path, result, [](const char* t) { return std::strtoll(t, nullptr, 10); });
}

bool Document::getValue(const std::string& path, int& result) const
{
    return getNumber(path, result, [](const char* t) { return std::atoi(t); });
}

bool Document::write(FileWriter& writer) const
{
    writer.begin();
    for (const Section& section : m_Sections) {
        writer.writeSection(section.getName(), section.getComment());
        for (const Entry& entry : section.getEntries()) {
            writer.writeEntry(section.getName(), entry.getName(), entry.getValue(), entry.getComment(),
                              entry.getInlineComment());
        }
    }
    return writer.end(m_TrailingComment);
}

}}}
