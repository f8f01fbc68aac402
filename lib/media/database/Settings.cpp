#include "lib/media/database/Settings.h"

namespace qrn { namespace media { namespace database {

Settings::Settings()
    : m_SoftHeapLimit(-1), m_Encoding("UTF-8"), m_BusyTimeout(30000), m_TempStore(2),
      m_ExclusiveLocking(false), m_CoverArtDatabase(false) {}

Settings::~Settings() = default;

}}}
