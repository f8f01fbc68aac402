/*
 * Loads an ini file into a list of sections, looks up values by path and writes the list out
 * through a FileWriter. Loading reads the complete file under a size limit first and then lets
 * Reader fill the document. Lookup, duplicate check and removal compare section names by the
 * document's case setting. The numeric getters build on the string getValue() and convert its
 * text.
 */
#include "common/ini/Document.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "common/errors/InvalidArgumentException.h"
#include "common/ini/FileWriter.h"
#include "common/ini/Reader.h"

namespace qrn { namespace common { namespace ini {

namespace {

// Reads a regular file of at most `maxBytes`. O_NONBLOCK: opening a FIFO
// must not wait for a writer, nor a device for its carrier.
bool readRegularFile(const std::string& path, size_t maxBytes, std::string& text, std::string& error)
{
    // O_NOCTTY keeps a terminal opened by this path from becoming the controlling one; O_CLOEXEC
    // keeps the descriptor out of programs executed meanwhile.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat info;
    // Checked on the descriptor rather than the path, so that the file tested is the file read.
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (!ok) {
        error = path + " is not a regular file";
    } else if (static_cast<uint64_t>(info.st_size) > maxBytes) {
        error = path + " is larger than " + std::to_string(maxBytes) + " bytes";
        ok = false;
    }
    // Read one byte past the limit: the file may have grown since fstat.
    text.clear();
    char chunk[16384];
    while (ok) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        // A signal interrupted the read before it delivered data, so it is repeated.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            error = "cannot read " + path + ": " + std::strerror(errno);
            ok = false;
        } else if (n == 0) {
            break;
        } else if (text.size() + static_cast<size_t>(n) > maxBytes) {
            // A file of exactly maxBytes passes: with a limit of 100 and 90 bytes held, a chunk of
            // 10 is appended and one of 11 ends here.
            error = path + " is larger than " + std::to_string(maxBytes) + " bytes";
            ok = false;
        } else {
            text.append(chunk, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    // On failure text may hold the part read so far, so callers must go by the result.
    return ok;
}

} // namespace

Document::Document(const std::string& fileName, bool caseSensitive) : m_FileName(fileName), m_CaseSensitive(caseSensitive)
{
    if (!fileName.empty()) {
        load(fileName);
    }
}

void Document::load(const std::string& fileName)
{
    std::string error;
    // The error text is dropped here; callers that need to know about a failure use tryLoad().
    tryLoad(fileName, error);
}

bool Document::tryLoad(const std::string& fileName, std::string& error)
{
    // Cleared before reading, so a failed load leaves an empty document instead of the old
    // sections.
    clear();
    std::string text;
    bool readable = readRegularFile(fileName, MAX_FILE_BYTES, text, error);
    if (readable) {
        std::istringstream in(text);
        Reader(Syntax::defaults()).read(in, *this);
    }
    // Set after clear(), which empties the name, and kept even when the file was unreadable.
    m_FileName = fileName;
    return readable;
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
    // The search modifies nothing, so the const version can share it.
    return const_cast<Document*>(this)->findSection(name);
}

void Document::addSection(const std::string& name, const std::string& comment)
{
    // A duplicate is an error here, whereas getSection() returns the existing section.
    if (findSection(name) != nullptr) {
        throw errors::InvalidArgumentException("Section " + name + " already exists.");
    }
    m_Sections.emplace_back(name, comment, m_CaseSensitive);
}

void Document::addValue(const std::string& section, const std::string& key, const std::string& value,
                        const std::string& comment, const std::string& inlineComment)
{
    // A missing section is created on the way.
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
    // An unknown name is ignored; otherwise the first match is removed.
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
    // The first dot splits the path: "net.ip.addr" means key "ip.addr" in section "net", while
    // "addr" alone is looked up in the section with the empty name.
    std::string::size_type dot = path.find('.');
    std::string sectionName = dot == std::string::npos ? std::string() : path.substr(0, dot);
    std::string key = dot == std::string::npos ? path : path.substr(dot + 1);
    const Section* section = findSection(sectionName);
    const Entry* entry = section != nullptr ? section->findEntry(key) : nullptr;
    if (entry == nullptr) {
        // result stays untouched, so a caller can preset a default.
        return false;
    }
    result = entry->getValue();
    return true;
}

// True means that the key exists, not that its text is a number: with the parsers used below,
// "12x" gives 12 and "abc" gives 0.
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
    // atof expects the decimal point of the current C locale.
    return getNumber(path, result, [](const char* t) { return std::atof(t); });
}

bool Document::getValue(const std::string& path, uint64_t& result) const
{
    // The fixed base 10 reads "010" as 10 and stops "0x10" after its first digit, giving 0.
    return getNumber(path, result, [](const char* t) { return std::strtoull(t, nullptr, 10); });
}

bool Document::getValue(const std::string& path, int64_t& result) const
{
    // strtoll clamps a value out of range to the nearest limit.
    return getNumber(path, result, [](const char* t) { return std::strtoll(t, nullptr, 10); });
}

bool Document::getValue(const std::string& path, int& result) const
{
    return getNumber(path, result, [](const char* t) { return std::atoi(t); });
}

bool Document::write(FileWriter& writer) const
{
    // Sections and their entries go out in stored order between begin() and end(); the trailing
    // comment comes last, and the result of end() stands for the whole write.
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
