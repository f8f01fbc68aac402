// What a partition of the file-system player plays next: the play mode
// (repeat or mix, at track, folder, tree or medium level), whether positions
// are physical (in the folder tree) or in a list of the media database, and
// the range the mode works in: the physical play-mode root folder or the
// database range. Each partition holds one; the state restorer and the
// track changer read and write it.
#pragma once

#include <cstdint>

#include "app/media/common/DatabasePath.h"
#include "lib/media/playlist/Group.h"
#include "lib/media/playlist/ItemRef.h"

namespace qrn { namespace halden2 { namespace media { namespace common {

class FSPlayMode {
public:
    enum Mode : uint32_t {
        cm_RepeatMedium = 0,
        cm_RepeatDevice = 1,
        cm_RepeatFolder = 2,
        cm_RepeatTree = 3,
        cm_RepeatTrack = 4,
        cm_MixMedium = 16,
        cm_MixDevice = 17,
        cm_MixFolder = 18,
        cm_MixTree = 19,
    };
    enum PositionKind : uint32_t {
        PositionPhysical = 0,
        PositionDatabase = 1,
    };
    // Bit n for each mode n the file-system player supports (not the device
    // modes 1 and 17).
    static constexpr uint32_t SUPPORTED_MODES = 0xD001D;

    FSPlayMode() : m_Mode(cm_RepeatMedium), m_PositionKind(PositionPhysical) {}

    uint32_t getMode() const { return m_Mode; }
    void setMode(uint32_t mode) { m_Mode = mode; }
    uint32_t getPositionKind() const { return m_PositionKind; }
    void setPositionKind(uint32_t kind) { m_PositionKind = kind; }

    bool isMixMode() const { return m_Mode >= cm_MixMedium && m_Mode <= cm_MixTree; }
    // A mix not limited to one folder.
    bool isMixAcrossFolders() const
    {
        return m_Mode == cm_MixMedium || m_Mode == cm_MixDevice || m_Mode == cm_MixTree;
    }
    bool isPhysical() const { return m_PositionKind == PositionPhysical; }
    static bool isSupported(uint32_t mode) { return mode < 32 && ((SUPPORTED_MODES >> mode) & 1) != 0; }

    // A counted copy.
    qrn::media::playlist::ItemRef getPlayModeRoot() const { return m_Root; }
    qrn::media::playlist::Group* getPlayModeRootGroup() const
    {
        return static_cast<qrn::media::playlist::Group*>(m_Root.get());
    }
    void setPlayModeRoot(qrn::media::playlist::Group* group) { m_Root = group; }

    const DatabasePath& getDatabaseRange() const { return m_DatabaseRange; }
    void setDatabaseRange(const DatabasePath& range) { m_DatabaseRange = range; }

    // Mode 0, physical, no root, the database range cleared.
    void clear() { *this = FSPlayMode(); }

private:
    uint32_t m_Mode;
    uint32_t m_PositionKind;
    qrn::media::playlist::ItemRef m_Root;
    DatabasePath m_DatabaseRange;
};

}}}}
