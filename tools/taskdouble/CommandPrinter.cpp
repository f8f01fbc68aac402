/*
 * Decodes the raw bytes of a device command into one line of text, driven by a table of argument
 * layouts. print() takes the id from the first four bytes, looks up its row and lets an
 * ArgumentReader walk the layout string, appending each value as it goes. Commands 14 and 17 then
 * get a second walk, chosen by one of their own arguments. Bytes that no walk consumed are
 * appended in hex, so unknown, cut-off or overlong commands still show their content.
 */
#include "tools/taskdouble/CommandPrinter.h"

#include <cstring>

namespace qrn { namespace tools {

namespace {

// Argument layouts: i int, L int64, c char, s string, b blob to the end,
// S an int count and as many strings, N an int count and as many int64s.
// Commands 14 and 17 continue by the value of an argument (see below).
struct Layout {
    int32_t id;
    const char* name;
    const char* args;
};

// A row's letters must be ones that ArgumentReader::one() handles; at another letter reading stops
// and the rest shows as hex. The order of the rows does not matter, since findLayout() compares
// the ids one by one. The layout "iLi" of c_SetRange takes 4 + 8 + 4 = 16 bytes after the id.
const Layout LAYOUTS[] = {
    {1, "c_Eject", "i"}, {2, "c_Play", "ii"}, {3, "c_Stop", "ii"}, {4, "c_AdvanceTrack", "ii"},
    {5, "c_SetMode", "ii"}, {6, "c_SetRange", "iLi"}, {7, "c_FastForward", "ii"}, {8, "c_FastRewind", "ii"},
    {9, "c_MountPoints", "iS"}, {10, "c_SetLanguage", "s"}, {11, "c_SeekPosition", "iiLi"},
    {12, "c_DeleteDatabases", ""}, {13, "c_ReopenDatabases", ""}, {14, "c_RestoreState", "ii"},
    {15, "c_PlayLeftMost", "ii"}, {16, "c_MicroMuteComplete", "ii"}, {17, "c_UsbDeviceAttached", "is"},
    {18, "c_AdvanceGroup", "ii"}, {19, "c_AdvanceChapter", "ii"}, {21, "c_InitializeNewMedia", "i"},
    {22, "c_StopAll", "ii"}, {23, "c_ResourceControl", "ii"}, {24, "c_ResetPosition", "ii"},
    {100, "c_QueryCurrentEntry", "ii"}, {101, "c_QueryCurrentPath", "i"}, {102, "c_QueryMediumPath", "i"},
    {103, "c_QueryMediumId", "i"}, {104, "c_QueryMediumName", "i"}, {105, "c_QueryPosition", "i"},
    {106, "c_QueryModes", "i"}, {107, "c_SaveState", "iiii"}, {108, "c_QueryMediumType", "i"},
    {109, "c_QueryCurrentMode", "i"}, {110, "c_QueryPlaybackContent", "i"}, {111, "c_QueryPlayerDiagnosis", "i"},
    {112, "c_QueryHardwareInfo", ""}, {113, "c_QueryChapterInfo", "i"}, {200, "c_EnumListPath", "iiN"},
    {250, "c_EnumGetPosition", "i"}, {251, "c_EnumIdToIndex", "iL"}, {252, "c_EnumGetEntry", "ii"},
    {253, "c_EnumPlayEntry", "iiL"}, {254, "c_EnumCheckEntry", "iiL"}, {255, "c_EnumQueryCurrentPath", "i"},
    {256, "c_EnumGetAlphabeticalIndex", "ii"}, {300, "c_DbListPath", "iiiiiii"}, {350, "c_DbGetPosition", "i"},
    {351, "c_DbIdToIndex", "iL"}, {352, "c_DbGetEntry", "ii"}, {353, "c_DbGetTrackEntry", "ii"},
    {355, "c_DbGetCurrentPath", "i"}, {356, "c_DbSetRange", "iiiii"}, {357, "c_DbGetAlphabeticalIndex", "ii"},
    {358, "c_DbGetFolderEntry", "ii"}, {359, "c_DbGetPickList", "iN"},
    {400, "c_RadioTag", "iiccciiiLssssssssss"}, {401, "c_RadioTagGroups", "i"},
    {402, "c_QueryRadioTagResult", "i"}, {2000, "nc_AddAddress", "s"}, {2001, "nc_RemoveAddress", "s"},
    {2003, "nc_SetMacAddress", "L"}, {2004, "nc_SetPorts", "iii"}, {2100, "nc_QueryRendererCount", ""},
    {2101, "nc_QueryRenderer", "i"}, {2102, "nc_RendererPause", "s"}, {2103, "nc_RendererResume", "s"},
    {2104, "nc_SetRendererVolume", "sii"}, {2105, "nc_SetRendererPlaySpeed", "si"},
    {2107, "nc_SetRendererMode", "si"}, {2108, "nc_RendererSkip", "si"}, {2109, "nc_SetRendererEntry", "ssiis"},
    {2110, "nc_QueryRendererStatus", "i"}, {2200, "nc_SetBrowserPath", "is"}, {2201, "nc_GetBrowser", ""},
    {2202, "nc_GetBrowserEntry", "i"}, {2203, "nc_SelectServer", "s"},
};

// Null for an id without a row; name() then gives "?" and print() shows the arguments in hex.
const Layout* findLayout(int32_t id)
{
    for (const Layout& layout : LAYOUTS) {
        if (layout.id == id) {
            return &layout;
        }
    }
    return nullptr;
}

// Reads the arguments off the bytes and appends their text; stops at the
// first argument that the bytes left do not hold.
class ArgumentReader {
public:
    // Keeps the data pointer and a reference to the string, so both must outlive the reader.
    ArgumentReader(const uint8_t* data, size_t size, std::string& out) : m_Data(data), m_Size(size), m_Out(out) {}

    // False once an argument could not be read. The text appended before it stays, and m_Pos stays
    // at the first unread byte, from where print() continues in hex.
    bool run(const char* layout)
    {
        for (const char* p = layout; *p; ++p) {
            if (!one(*p)) {
                return false;
            }
        }
        return true;
    }
    bool one(char code)
    {
        switch (code) {
        case 'i': return readInt(nullptr);
        case 'L': return readInt64();
        case 'c': return readChar();
        case 's': return readString();
        case 'b': return readBlob();
        case 'S': return readCounted('s');
        case 'N': return readCounted('L');
        default: return false;
        }
    }
    // A non-null value also receives the number, which readCounted() needs for its loop; it is
    // left alone on failure.
    bool readInt(int32_t* value)
    {
        int32_t v = 0;
        if (!take(&v, 4)) {
            return false;
        }
        m_Out += " " + std::to_string(v);
        if (value) {
            *value = v;
        }
        return true;
    }
    size_t position() const { return m_Pos; }

private:
    // Copies length bytes and advances, or changes nothing when fewer are left. m_Pos never passes
    // m_Size, so the subtraction cannot wrap. memcpy is needed because a value may start at any
    // offset, for example right after a string.
    bool take(void* value, size_t length)
    {
        if (m_Size - m_Pos < length) {
            return false;
        }
        std::memcpy(value, m_Data + m_Pos, length);
        m_Pos += length;
        return true;
    }
    bool readInt64()
    {
        int64_t v = 0;
        if (!take(&v, 8)) {
            return false;
        }
        m_Out += " " + std::to_string(v);
        return true;
    }
    bool readChar()
    {
        int8_t v = 0;
        if (!take(&v, 1)) {
            return false;
        }
        // std::to_string works on an int here, so the byte shows as a signed number: 0x41 gives 65
        // and 0xFF gives -1.
        m_Out += " " + std::to_string(v);
        return true;
    }
    bool readString()
    {
        // The terminating zero must lie within the bytes left; without it nothing is consumed. It
        // is not printed, but m_Pos steps over it, so "en" takes three bytes.
        const void* end = std::memchr(m_Data + m_Pos, 0, m_Size - m_Pos);
        if (!end) {
            return false;
        }
        const size_t length = static_cast<const uint8_t*>(end) - (m_Data + m_Pos);
        m_Out += " \"" + std::string(reinterpret_cast<const char*>(m_Data + m_Pos), length) + "\"";
        m_Pos += length + 1;
        return true;
    }
    // Cannot fail: with no bytes left it adds nothing, not even the space. Afterwards m_Pos equals
    // m_Size, so print() has no rest to append.
    bool readBlob()
    {
        if (m_Pos < m_Size) {
            m_Out += " " + CommandPrinter::hex(m_Data + m_Pos, m_Size - m_Pos);
            m_Pos = m_Size;
        }
        return true;
    }
    bool readCounted(char code)
    {
        int32_t count = 0;
        if (!readInt(&count)) {
            return false;
        }
        // A zero or negative count reads no elements. A count larger than the data holds ends at
        // the first missing element, so the bytes left bound the loop.
        for (int32_t i = 0; i < count; ++i) {
            if (!one(code)) {
                return false;
            }
        }
        return true;
    }

    const uint8_t* m_Data;
    size_t m_Size;
    size_t m_Pos = 0;
    std::string& m_Out;
};

// The arguments after the fixed ones of commands whose layout depends on a value.
void printVariablePart(int32_t id, ArgumentReader& reader, int32_t selector)
{
    const int32_t RESTORE_SHUFFLE_PART = 3;
    const int32_t USB_CLASS_APPLE = 1;
    const int32_t USB_CLASS_MTP = 2;
    // For command 14 the selector 3 puts one int before the blob; other values give the blob
    // alone. For command 17 a selector other than 1 or 2 adds nothing. The results of run() can be
    // dropped, because print() shows unread bytes in hex.
    if (id == 14) {
        reader.run(selector == RESTORE_SHUFFLE_PART ? "ib" : "b");
    } else if (id == 17 && selector == USB_CLASS_APPLE) {
        reader.run("i");
    } else if (id == 17 && selector == USB_CLASS_MTP) {
        reader.run("s");
    }
}

}

const char* CommandPrinter::name(int32_t id)
{
    const Layout* layout = findLayout(id);
    return layout ? layout->name : "?";
}

std::string CommandPrinter::hex(const uint8_t* data, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        // The high half comes first, so 0x3A becomes "3a".
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

std::string CommandPrinter::print(const uint8_t* data, size_t size)
{
    if (size < 4) {
        return "? " + hex(data, size);
    }
    int32_t id = 0;
    std::memcpy(&id, data, 4);
    std::string out = std::to_string(id) + " " + name(id);
    ArgumentReader reader(data + 4, size - 4, out);
    const Layout* layout = findLayout(id);
    int32_t selector = 0;
    // Commands 14 and 17 go on by their second or first argument.
    const bool variable = id == 14 || id == 17;
    // Offsets count from the start of the command, where the id fills bytes 0 to 3: the first
    // argument is at 4, the second at 4 + 4 = 8.
    const size_t selectorAt = id == 14 ? 8 : 4;
    // A command too short for its selector keeps 0 here. Its fixed arguments then fail to read
    // too, so the variable part is skipped.
    if (variable && size >= selectorAt + 4) {
        std::memcpy(&selector, data + selectorAt, 4);
    }
    // The variable part starts where the fixed arguments end, so it is read just when run() got
    // all of them.
    if (layout && reader.run(layout->args) && variable) {
        printVariablePart(id, reader, selector);
    }
    // position() counts from behind the id, hence the 4 in each term. Command 12 followed by the
    // bytes 01 02 gives "12 c_DeleteDatabases 0102".
    if (reader.position() < size - 4) {
        out += " " + hex(data + 4 + reader.position(), size - 4 - reader.position());
    }
    return out;
}

}}
