// Test support of the file-system tree reader: a temporary folder tree made
// by the test, a play tree over it read through FSTreeReader with byte-order
// names, and shell commands with their output (the reference tools).
#pragma once

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <stdlib.h>
#include <string>
#include <vector>

#include "app/media/common/FSDirectory.h"
#include "app/media/common/FSFile.h"
#include "app/media/common/FSSortPredicate.h"
#include "app/media/common/FSTreeReader.h"
#include "lib/media/common/Loggable.h"
#include "lib/media/playlist/TreeContext.h"
#include "lib/media/playlist/TreePosition.h"
#include "tests/support/ScopedMediaRoot.h"
#include "tests/support/TempDirs.h"

namespace qrn { namespace halden2 { namespace media { namespace common { namespace test {

namespace fs = std::filesystem;

// Runs the command through the shell; its standard output, and the exit
// status in `status`.
inline std::string runOutput(const std::string& command, int* status = nullptr)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        throw std::runtime_error("popen failed");
    }
    std::array<char, 4096> buffer;
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        output.append(buffer.data(), n);
    }
    int rc = pclose(pipe);
    if (status != nullptr) {
        *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }
    return output;
}

inline std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    while (start < text.size()) {
        std::string::size_type end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

inline std::string shellQuoted(const std::string& path)
{
    return "'" + path + "'";
}

// A temporary medium: files and folders under a fresh directory, and the
// play tree of it.
class MediumTree {
public:
    std::string path(const std::string& relative) const { return mount + "/" + relative; }
    void folder(const std::string& relative) const { fs::create_directories(path(relative)); }
    void file(const std::string& relative, const std::string& content = "") const
    {
        fs::path p(path(relative));
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
    }

    // Makes the root item and the context; the tree is read lazily from here.
    qrn::media::playlist::TreeContext& open()
    {
        context.reset();
        root.reset(new FSDirectory(nullptr, mount, 1));
        context.reset(new qrn::media::playlist::TreeContext(reader, predicate, root.get()));
        return *context;
    }
    // The item at the path below the root (read on the way), or null.
    qrn::media::playlist::Item* find(const std::string& relative)
    {
        std::string path = "/" + relative;
        return context->resolvePath(root.get(), path);
    }
    qrn::media::playlist::Group* group(const std::string& relative)
    {
        qrn::media::playlist::Item* item = relative.empty() ? root.get() : find(relative);
        if (item == nullptr || !item->isGroup()) {
            return nullptr;
        }
        context->read(item);
        return static_cast<qrn::media::playlist::Group*>(item);
    }
    // The names of a folder's children after reading it.
    std::vector<std::string> list(const std::string& relative)
    {
        std::vector<std::string> names;
        qrn::media::playlist::Group* g = group(relative);
        for (uint32_t i = 0; g != nullptr && i < g->getNumItems(); ++i) {
            names.push_back(g->getChild(i)->getName());
        }
        return names;
    }
    // Every track of the tree as paths relative to the mount, in play order.
    std::vector<std::string> walk(bool forward)
    {
        std::vector<std::string> paths;
        qrn::media::playlist::TreePosition position;
        bool on = forward ? position.moveToFirstTrack(*context, root.get())
                          : position.moveToLastTrack(*context, root.get());
        while (on) {
            paths.push_back(position.getItem()->getPath().substr(mount.size() + 1));
            on = forward ? position.findNextTrack(*context, root.get())
                         : position.findPreviousTrack(*context, root.get());
        }
        return paths;
    }

    // First, so that it goes last, after the play tree that reads it.
    qrn::test::TempDir tempDir;
    std::string mount = tempDir.path();
    // Mounted, as a device task registers its medium: the reader opens only
    // within a registered root.
    qrn::test::ScopedMediaRoot mounted{mount};
    qrn::media::common::Loggable owner{"test.FSPlayer"};
    FSTreeReader reader{owner};
    FSSortPredicate predicate;
    std::unique_ptr<FSDirectory> root;
    std::unique_ptr<qrn::media::playlist::TreeContext> context;
};

}}}}}
