// The partition context on a folder tree made by the test: the medium type
// the root decides, and the last-state records of a position, byte for
// byte, in the forms the application stores (full, compact, resume point,
// header).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/media/common/DecoderControl.h"
#include "app/media/common/FSDirectory.h"
#include "app/media/common/FSPartitionContext.h"
#include "app/media/common/FSSortPredicate.h"
#include "app/media/common/FSTreeReader.h"
#include "app/media/common/task/MessageQueue.h"
#include "lib/media/common/Loggable.h"
#include "tests/app/media/common/FSTestTree.h"

using namespace qrn::halden2::media::common;
using namespace qrn::halden2::media::common::test;
using qrn::common::ipc::RpcBuffer;
using qrn::media::playlist::Group;
using qrn::media::playlist::Item;

namespace {

struct Partition {
    explicit Partition(const std::string& mount) : context(mount, reader, predicate, 0, "test.FSPlayer") {}
    qrn::media::common::Loggable owner{"test.FSPlayer"};
    FSTreeReader reader{owner};
    FSSortPredicate predicate;
    FSPartitionContext context;
    MessageQueue queue;
    DecoderControl control{"test", queue};

    std::vector<uint8_t> record(int32_t kind)
    {
        RpcBuffer request;
        RpcBuffer reply;
        context.queryState(kind, request, reply, control);
        return std::vector<uint8_t>(reply.getData(), reply.getData() + reply.getSize());
    }
    // The child folder at the raw index, read.
    Group* child(Group* group, uint32_t index)
    {
        context.getTreeContext().read(group);
        Group* g = static_cast<Group*>(group->getChild(index));
        context.getTreeContext().read(g);
        return g;
    }
    void place(Group* folder, int32_t index)
    {
        context.getPosition().set(folder, index);
        context.finishTrackChangerOperation();
    }
};

void appendInt(std::vector<uint8_t>& bytes, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

std::string numbered(const std::string& prefix, int n)
{
    char name[32];
    std::snprintf(name, sizeof name, "%s%04d", prefix.c_str(), n);
    return name;
}

}

TEST(FSPartitionContext, MediumTypeFollowsTheRoot)
{
    struct Case {
        const char* what;
        std::vector<std::string> files;
        std::vector<std::string> folders;
        uint8_t type;
    } cases[] = {
        {"metainfo2.txt only", {"metainfo2.txt"}, {}, 7},
        {"empty", {}, {}, 12},
        {"README only", {"README"}, {}, 12},
        {"one sub-folder", {}, {"music"}, 3},
        {"a file with an extension", {"song.mp3"}, {}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MediumTree tree;
        for (const std::string& f : c.files)
            tree.file(f, "x");
        for (const std::string& d : c.folders)
            tree.folder(d);
        Partition p(tree.mount);
        p.context.start();
        EXPECT_EQ(c.type, p.context.getMediumType());
        EXPECT_FALSE(p.context.hasValidTrack());
    }
}

// A track at index 300 of a folder three levels down, physical, with a
// valid resume point, in a Directory.
TEST(FSPartitionContext, FullRecordOfADeepTrack)
{
    MediumTree tree;
    tree.folder("x/y");
    for (int i = 0; i < 301; ++i)
        tree.file("x/y/z/" + numbered("t", i) + ".mp3", "x");
    Partition p(tree.mount);
    p.context.start();

    // No valid track: flags 0, depth 0, root depth 0, mode 0, index 0.
    EXPECT_EQ((std::vector<uint8_t>{70, 0, 0, 0, 0, 0, 0}), p.record(FSPartitionContext::rk_Full));

    Group* x = p.child(p.context.getRoot(), 0);
    Group* y = p.child(x, 0);
    Group* z = p.child(y, 0);
    ASSERT_EQ("z", z->getName());
    ASSERT_EQ(301u, z->getNumItems());
    p.place(z, 300);
    qrn::media::decoder::ResumeInfo resume;
    for (uint32_t w = 0; w < qrn::media::decoder::ResumeInfo::WORDS; ++w)
        resume.setWord(w, static_cast<int32_t>(0x01020300 + w));
    p.context.setResumePoint(resume);

    std::vector<uint8_t> want = {70, 5, 3, 0, 0};
    for (uint32_t w = 0; w < qrn::media::decoder::ResumeInfo::WORDS; ++w)
        appendInt(want, 0x01020300 + w);
    appendInt(want, x->getId());
    appendInt(want, y->getId());
    appendInt(want, z->getId());
    want.push_back(300 & 0xFF);
    want.push_back(300 >> 8);
    appendInt(want, z->getChild(300)->getId());
    EXPECT_EQ(want, p.record(FSPartitionContext::rk_Full));

    // Header: flags, depth, root depth, mode, index.
    EXPECT_EQ((std::vector<uint8_t>{1, 3, 0, 0, 300 & 0xFF, 300 >> 8}), p.record(FSPartitionContext::rk_Header));
    // Resume point: flags and the 32 bytes.
    std::vector<uint8_t> resumeRecord = {1};
    for (uint32_t w = 0; w < qrn::media::decoder::ResumeInfo::WORDS; ++w)
        appendInt(resumeRecord, 0x01020300 + w);
    EXPECT_EQ(resumeRecord, p.record(FSPartitionContext::rk_Resume));
}

// The folder path 2, 700, 5 packs into the first group as 2, 188, 5, 0 and
// 0x20; the other seven groups are zeros.
TEST(FSPartitionContext, CompactRecordPacksTenBitIndexes)
{
    MediumTree tree;
    for (int i = 0; i < 3; ++i)
        tree.folder(numbered("a", i));
    for (int i = 0; i < 701; ++i)
        tree.folder("a0002/" + numbered("b", i));
    for (int i = 0; i < 6; ++i)
        tree.folder("a0002/b0700/" + numbered("c", i));
    tree.file("a0002/b0700/c0005/song.mp3", "x");
    Partition p(tree.mount);
    p.context.start();
    Group* a = p.child(p.context.getRoot(), 2);
    Group* b = p.child(a, 700);
    Group* c = p.child(b, 5);
    ASSERT_EQ("c0005", c->getName());
    p.place(c, 0);

    std::vector<uint8_t> want = {2, 188, 5, 0, 0x20};
    want.resize(40, 0);
    EXPECT_EQ(want, p.record(FSPartitionContext::rk_Compact));
}

// The tree reader outlives the partitions built on it: a folder renamed
// while the medium was out (same file system, so the same root identity)
// is listed under its new name by the next partition of that mount.
TEST(FSPartitionContext, AFolderRenamedBetweenTwoMediaIsListedUnderItsNewName)
{
    MediumTree tree;
    tree.file("a/x.mp3", "x");
    tree.file("b/y.mp3", "x");
    qrn::media::common::Loggable owner{"test.FSPlayer"};
    FSTreeReader reader{owner};
    FSSortPredicate predicate;
    auto folderNames = [&] {
        FSPartitionContext context(tree.mount, reader, predicate, 0, "test.FSPlayer");
        context.start();
        Group* root = context.getRoot();
        context.getTreeContext().read(root);
        std::vector<std::string> names;
        for (uint32_t i = 0; i < root->getNumItems(); ++i) {
            Group* g = static_cast<Group*>(root->getChild(i));
            context.getTreeContext().read(g);
            names.push_back(g->getName() + ":" + std::to_string(g->getNumItems()));
        }
        return names;
    };
    EXPECT_EQ((std::vector<std::string>{"a:1", "b:1"}), folderNames());
    std::filesystem::rename(tree.path("b"), tree.path("c"));
    EXPECT_EQ((std::vector<std::string>{"a:1", "c:1"}), folderNames());
}
