/*
 * Keeps the slot table in memory and mirrors it to an index file of little-endian 32-bit values: a
 * header of magic, version and count, then one record per slot. The constructor loads the file,
 * and callers change slots and then call save() themselves, as no change here writes the index. A
 * counter of 0 is the one sign of a free slot, which allocate(), the searches and the load all
 * rely on. Methods that take a slot number assert its range through checkSlot(), apart from
 * slotPath(), which only formats the name.
 */
#include "app/picturestore/PictureManager.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ios>

#include "common/errors/Assert.h"
#include "common/system/FileHandle.h"
#include "filefactory/FileFactory.h"

namespace qrn { namespace halden2 { namespace picturestore {

namespace {

const size_t HEADER_BYTES = 12;
const size_t RECORD_BYTES = 12;

int32_t getLe32(const uint8_t* p)
{
    // Assembled byte by byte, so the result does not depend on the host's byte order: 02 00 00 00
    // gives 2.
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

void putLe32(std::string& out, int32_t value)
{
    const uint32_t v = static_cast<uint32_t>(value);
    for (int shift = 0; shift < 32; shift += 8) {
        out += static_cast<char>((v >> shift) & 0xFF);
    }
}

}

PictureManager::PictureManager(const std::string& directory, int32_t slotCount)
    : m_Directory(directory), m_Data(slotCount > 0 ? slotCount : 0, Slot{0, 0, 0}), m_Log("qrn.halden2.picturestore")
{
    // findSlotByPath() compares paths as text, so a trailing slash would put "//f0001" into the
    // slot paths. A lone "/" is kept.
    while (m_Directory.size() > 1 && m_Directory.back() == '/') {
        m_Directory.pop_back();
    }
    load();
}

void PictureManager::load()
{
    common::system::FileHandle file;
    if (!file.osOpen(indexPath(), common::system::FileHandle::MODE_READ)) {
        return;
    }
    uint8_t header[HEADER_BYTES];
    // A file shorter than the header fails here as well, before its fields are looked at.
    if (file.osRead(header, sizeof header) != static_cast<int64_t>(sizeof header) ||
        static_cast<uint32_t>(getLe32(header)) != INDEX_MAGIC || getLe32(header + 4) != INDEX_VERSION) {
        m_Log.at(4) << "PictureManager::load() " << indexPath() << " is no index file, the store starts empty";
        return;
    }
    // A count outside 0 .. slot count reads no more records than the table holds.
    int32_t count = getLe32(header + 8);
    // With 400 slots, a count of 500 reads 400 records and a count of -1 reads none.
    count = count < 0 ? 0 : (count > getSlotCount() ? getSlotCount() : count);
    std::vector<uint8_t> records(static_cast<size_t>(count) * RECORD_BYTES);
    size_t got = 0;
    // A read may return fewer bytes than asked for, so it is repeated until all have arrived, the
    // file ends or an error comes.
    while (got < records.size()) {
        const int64_t n = file.osRead(records.data() + got, records.size() - got);
        if (n <= 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    // Only whole records count; a cut-off file keeps those that arrived.
    const size_t whole = got / RECORD_BYTES;
    for (size_t i = 0; i < whole; ++i) {
        const uint8_t* p = records.data() + i * RECORD_BYTES;
        Slot slot{getLe32(p), getLe32(p + 4), getLe32(p + 8)};
        // Brings a record to the form of a free slot, so that the test for counter 0 holds and no
        // id is left behind. The generation is kept.
        if (slot.refCounter <= 0) {
            slot.refCounter = 0;
            slot.id = 0;
        }
        if (slot.generation < 0) {
            slot.generation = 0;
        }
        m_Data[i] = slot;
    }
    if (whole < static_cast<size_t>(count)) {
        m_Log.at(4) << "PictureManager::load() " << indexPath() << " holds " << whole << " of " << count
                    << " records";
    }
}

bool PictureManager::save()
{
    std::string bytes;
    bytes.reserve(HEADER_BYTES + m_Data.size() * RECORD_BYTES);
    putLe32(bytes, static_cast<int32_t>(INDEX_MAGIC));
    putLe32(bytes, INDEX_VERSION);
    putLe32(bytes, getSlotCount());
    for (const Slot& s : m_Data) {
        putLe32(bytes, s.refCounter);
        putLe32(bytes, s.id);
        putLe32(bytes, s.generation);
    }
    // The whole table goes out in one write, free slots included, because their generations must
    // survive a restart.
    filefactory::FileFactory file(indexPath(), std::ios_base::out | std::ios_base::binary | std::ios_base::trunc);
    if (!file.isOpen()) {
        m_Log.at(5) << "PictureManager::save() cannot open " << indexPath();
        return false;
    }
    file.getStream().write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    const bool written = static_cast<bool>(file.getStream());
    // The sync is tried even after a failed write; both must succeed for the save to count.
    const bool synced = file.sync(false);
    if (!written || !synced) {
        m_Log.at(5) << "PictureManager::save() writing " << indexPath() << " failed";
        return false;
    }
    return true;
}

void PictureManager::checkSlot(int32_t slot) const
{
    QRN_ASSERT_FATAL(slot >= 0);
    QRN_ASSERT_FATAL(slot < static_cast<int32_t>(m_Data.size()));
}

int32_t PictureManager::allocate(int32_t id)
{
    for (size_t i = 0; i < m_Data.size(); ++i) {
        Slot& s = m_Data[i];
        if (s.refCounter == 0) {
            s.refCounter = 1;
            s.id = id;
            // The step on each use sets a new picture in this slot apart from the one before it.
            // After INT32_MAX it goes on with 1, which avoids the overflow and never hands out 0.
            s.generation = s.generation == INT32_MAX ? 1 : s.generation + 1;
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

void PictureManager::releaseSlot(int32_t slot)
{
    checkSlot(slot);
    Slot& s = m_Data[slot];
    // A free slot has no picture to remove, so releasing twice is harmless.
    if (s.refCounter == 0) {
        return;
    }
    std::remove(slotPath(slot).c_str());
    s.refCounter = 0;
    s.id = 0;
}

void PictureManager::changeReferenceCounter(int32_t slot, int32_t delta)
{
    checkSlot(slot);
    // The sum is made in 64 bits so that it cannot overflow: INT32_MAX plus 1 is held at
    // INT32_MAX, and 1 minus 1 gives 0 and releases the slot with its file.
    const int64_t counter = static_cast<int64_t>(m_Data[slot].refCounter) + delta;
    if (counter <= 0) {
        releaseSlot(slot);
    } else {
        m_Data[slot].refCounter = counter > INT32_MAX ? INT32_MAX : static_cast<int32_t>(counter);
    }
}

int32_t PictureManager::getReferenceCounter(int32_t slot) const
{
    checkSlot(slot);
    return m_Data[slot].refCounter;
}

int32_t PictureManager::getId(int32_t slot) const
{
    checkSlot(slot);
    return m_Data[slot].id;
}

int32_t PictureManager::getGeneration(int32_t slot) const
{
    checkSlot(slot);
    return m_Data[slot].generation;
}

int32_t PictureManager::findUsed(int32_t from, int32_t value, int32_t mask) const
{
    for (int32_t i = from < 0 ? 0 : from; i < getSlotCount(); ++i) {
        // Only the bits set in the mask are compared. Mask 0 makes both sides 0 and so accepts
        // every used slot, while ~0 asks for the exact id.
        if (m_Data[i].refCounter != 0 && (m_Data[i].id & mask) == (value & mask)) {
            return i;
        }
    }
    return -1;
}

std::string PictureManager::slotPath(int32_t slot) const
{
    char name[16];
    // Slot 7 gives "/f0007". Sixteen bytes hold even the longest int with its sign.
    std::snprintf(name, sizeof name, "/f%04d", static_cast<int>(slot));
    return m_Directory + name;
}

int32_t PictureManager::findSlotByPath(const std::string& path) const
{
    // The 6 stands for "/f" and at least four digits, the shortest name slotPath() makes.
    if (path.size() < m_Directory.size() + 6 || path.compare(0, m_Directory.size(), m_Directory) != 0 ||
        path.compare(m_Directory.size(), 2, "/f") != 0) {
        return -1;
    }
    const std::string digits = path.substr(m_Directory.size() + 2);
    // Nine digits at most keep the number within 32 bits, so strtol() cannot overflow.
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) {
        return -1;
    }
    const long n = std::strtol(digits.c_str(), nullptr, 10);
    // Formatting the number again rejects other spellings of it: "f00007" reads as 7, but slot 7
    // is "f0007".
    if (n < 0 || n >= getSlotCount() || slotPath(static_cast<int32_t>(n)) != path) {
        return -1;
    }
    return static_cast<int32_t>(n);
}

}}}
