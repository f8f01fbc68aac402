// The medium a devtask run hands to its task: a folder by its real path, or an
// image file mounted read-only on an autoclear loop device in a folder
// below $QRN_ROOT for as long as this object lives (unmounted and the
// folder removed at its end, also after a signal ended the run early).
#pragma once

#include <string>

namespace qrn { namespace tools { namespace devtask {

class SourceMount {
public:
    explicit SourceMount(const std::string& source);
    ~SourceMount();
    SourceMount(const SourceMount&) = delete;
    SourceMount& operator=(const SourceMount&) = delete;

    // False when the image could not be mounted (why: error()).
    bool ok() const { return !m_Path.empty(); }
    const std::string& path() const { return m_Path; }
    const std::string& error() const { return m_Error; }
    void unmount();

private:
    std::string m_Path;
    std::string m_Folder;
    std::string m_Error;
    bool m_Mounted;
};

}}}
