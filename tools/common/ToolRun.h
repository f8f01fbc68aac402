// What the tools that run a device task or player in-process share: a
// temporary QRN_ROOT when none is set (removed at exit), the ICU data for
// the ordering of names, starting a sibling stand-in program (audiosvc,
// qrn-cdm) from the tool's own folder, and waiting for a name another
// process registers.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "common/ipc/Object.h"

namespace qrn { namespace tools {

// A folder made for this run as QRN_ROOT when none is set; removed with all
// it holds when the run ends.
class TemporaryRoot {
public:
    explicit TemporaryRoot(const char* prefix);
    ~TemporaryRoot();
    TemporaryRoot(const TemporaryRoot&) = delete;
    TemporaryRoot& operator=(const TemporaryRoot&) = delete;

private:
    std::string m_Path;
};

// ICU data for the ordering of names and the tag-text converters: found in
// one of the usual places, or an empty package made with icupkg below
// QRN_ROOT. False when neither works; names then sort by bytes.
bool setUpLanguageData();

// How long a sibling lives: until it ends by itself or is ended, or bound
// to the tool, so that the kernel sends it SIGTERM when the tool's thread
// that started it ends, also when the tool is killed and cannot end it (a
// stand-in would otherwise go on serving its names and writing its files).
enum class SiblingLife { Own, EndsWithTool };

// Starts the program `name` from the folder of `self` (argv[0]) with the
// arguments; `stdinFd`/`stdoutFd` replace the child's when not -1. -1 when
// it could not be started.
pid_t startSibling(const char* self, const std::string& name, const std::vector<std::string>& arguments,
                   int stdinFd = -1, int stdoutFd = -1, SiblingLife life = SiblingLife::Own);

// The named object, polled for up to `timeoutMs`; null when it never came.
qrn::common::ipc::Object* waitForNamedObject(const char* name, int timeoutMs = 5000);

}}
