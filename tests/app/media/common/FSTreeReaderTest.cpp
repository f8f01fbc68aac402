// The file-system tree reader on real folder trees: what becomes a folder,
// an audio file (with its type, inode id and time) or a playlist, folder and
// file covers, ".nomedia", the flags the partition checks, the item and
// depth limits, and complete walks in both directions checked against
// Python's os.walk over the same tree.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "app/media/common/FileReadabilitySource.h"
#include "common/logging/LoggingManager.h"
#include "lib/media/playlist/Playlist.h"
#include "tests/app/hmi/i18n/I18nTestData.h"
#include "tests/app/media/common/FSTestTree.h"

namespace {

using namespace qrn::halden2::media::common;
using namespace qrn::halden2::media::common::test;
using qrn::media::playlist::Group;
using qrn::media::playlist::Item;
using qrn::media::playlist::Playlist;

// Gives null both when the path finds nothing and when it finds a folder or playlist, so the cast
// is reached only for real files. Tests where the item may be missing check for null first.
FSFile* fileAt(MediumTree& tree, const std::string& path)
{
    Item* item = tree.find(path);
    return item != nullptr && item->getKind() == Item::KindFile ? static_cast<FSFile*>(item) : nullptr;
}

// The cast is unchecked, so the path has to name a folder of the tree.
std::string folderCover(MediumTree& tree, const std::string& path)
{
    return static_cast<FSDirectory*>(tree.group(path))->getCoverFileName();
}

// Each extension goes through all three classifiers, so a row also proves that the other two turn
// it down. For ".Ogg" the audio call yields type 5, the playlist call fails and counts as -1, and
// the picture call fails and counts as 0.
TEST(FSTreeReader, ExtensionsClassifyIgnoringCase)
{
    // The last five rows are near misses: one character too many, one too few, or an "x" where the
    // dot belongs. They fail if a classifier compares only a prefix or ignores the first
    // character.
    const struct {
        const char* extension;
        int audio;     // -1: not audio
        int playlist;  // -1: not a playlist
        int picture;   // 0: not a picture
    } cases[] = {
        {".mp3", 1, -1, 0},   {".MP3", 1, -1, 0},  {".aac", 2, -1, 0},  {".Ogg", 5, -1, 0},  {".ogm", 5, -1, 0},
        {".wma", 6, -1, 0},   {".m4b", 7, -1, 0},  {".3GP", 7, -1, 0},  {".wav", 9, -1, 0},  {".FLAC", 10, -1, 0},
        {".m3u", -1, 0, 0},   {".M3U8", -1, 0, 0}, {".wvx", -1, 1, 0},  {".pls", -1, 2, 0},  {".smil", -1, 3, 0},
        {".Wpl", -1, 3, 0},   {".jpg", -1, -1, 100}, {".JPEG", -1, -1, 99}, {".png", -1, -1, 98}, {".bmp", -1, -1, 97},
        {".gif", -1, -1, 96}, {".mp3~", -1, -1, 0}, {".mp", -1, -1, 0},  {".flacc", -1, -1, 0}, {"xmp3", -1, -1, 0},
    };
    for (const auto& c : cases) {
        uint32_t length = static_cast<uint32_t>(std::strlen(c.extension));
        // Starts at a value that no audio or playlist row expects, so a classifier that returns
        // true without writing the type shows up as a mismatch.
        uint32_t type = 99;
        uint8_t priority = 0;
        EXPECT_EQ(c.audio, FSTreeReader::classifyAudioExtension(c.extension, length, type) ? int(type) : -1)
            << c.extension;
        EXPECT_EQ(c.playlist, FSTreeReader::classifyPlaylistExtension(c.extension, length, type) ? int(type) : -1)
            << c.extension;
        EXPECT_EQ(c.picture, FSTreeReader::classifyPictureExtension(c.extension, length, priority) ? priority : 0)
            << c.extension;
    }
}

// One root folder holds every kind of entry at once, and the single expected listing then shows
// both what is left out and how the rest is ordered.
TEST(FSTreeReader, EntriesBecomeFoldersFilesAndPlaylists)
{
    MediumTree tree;
    for (const char* name : {"b.MP3", "a.b.flac", "c.mp3~", "noext", "notes.txt", "list.m3u8", "x.wpl", ".hidden.mp3",
                             "..dots.mp3", "pic.jpg"}) {
        tree.file(name, "data");
    }
    tree.folder("Sub");
    tree.folder(".hiddendir");
    tree.file("Sub/song.mp3");
    // symlink() stores the target text unchecked, and a relative target is resolved from the
    // folder that holds the link. That is why the target is "Sub/song.mp3" here but "../Sub" for a
    // link inside Sub.
    ASSERT_EQ(0, symlink("Sub/song.mp3", tree.path("link.ogg").c_str()));
    // A second name for a folder of the same folder: the real entry stays.
    ASSERT_EQ(0, symlink("Sub", tree.path("LinkDir").c_str()));
    // Creating a link to a missing target succeeds. The name has an audio extension, but there is
    // no file behind it, so it must not be listed.
    ASSERT_EQ(0, symlink("nowhere.mp3", tree.path("broken.mp3").c_str()));
    // A named pipe with an audio extension: the name alone is not enough, the entry also has to be
    // a regular file. Opening a pipe for reading would normally block until a writer appears.
    ASSERT_EQ(0, mkfifo(tree.path("fifo.mp3").c_str(), 0600));
    // Links that lead off the medium are not followed.
    ASSERT_EQ(0, symlink("/etc", tree.path("Host").c_str()));
    ASSERT_EQ(0, symlink("/etc/passwd", tree.path("passwd.mp3").c_str()));
    // Taken from the mount folder, ".." is the folder above the medium, so this link leaves it
    // without an absolute path.
    ASSERT_EQ(0, symlink("..", tree.path("Up").c_str()));
    ASSERT_EQ(0, symlink("../../etc/passwd.m3u", tree.path("up.m3u").c_str()));
    // Links back up the tree are not followed either; a link across it is.
    ASSERT_EQ(0, symlink(".", tree.path("Self").c_str()));
    ASSERT_EQ(0, symlink("..", tree.path("Sub/Loop").c_str()));
    // From inside Sub this leads to Sub itself, so following it would nest the folder in itself
    // without end.
    ASSERT_EQ(0, symlink("../Sub", tree.path("Sub/Again").c_str()));
    // The kernel follows LinkDir to Sub before it applies "..", so the link ends at the mount
    // folder, which is an ancestor of Sub.
    ASSERT_EQ(0, symlink("../LinkDir/..", tree.path("Sub/Root").c_str()));
    tree.folder("Sub/Inner");
    ASSERT_EQ(0, symlink("Sub/Inner", tree.path("Across").c_str()));
    tree.open();

    // Folders come first, then playlists, then audio files, each group in name order. Across stays
    // because its target is neither above it nor in the same folder, while LinkDir gives way to
    // the real Sub beside it.
    EXPECT_EQ((std::vector<std::string>{"Across", "Sub", "list.m3u8", "x.wpl", "a.b.flac", "b.MP3", "link.ogg"}),
              tree.list(""));
    // Inner is in the tree already, as Across.
    EXPECT_EQ((std::vector<std::string>{"song.mp3"}), tree.list("Sub"));
    FSFile* flac = fileAt(tree, "a.b.flac");
    ASSERT_NE(nullptr, flac);
    // Only the part after the last dot decides the type, so "a.b.flac" is a ".flac" file.
    EXPECT_EQ(10u, flac->getType());
    struct stat st;
    ASSERT_EQ(0, stat(tree.path("a.b.flac").c_str(), &st));
    // Item ids are 32 bits wide, so the inode number is cut to its low 32 bits before comparing.
    // The modification time is narrowed in the same way.
    EXPECT_EQ(static_cast<uint32_t>(st.st_ino), flac->getId());
    EXPECT_EQ(static_cast<uint32_t>(st.st_mtime), flac->getTime());
    // The link is listed with what it points to.
    ASSERT_EQ(0, stat(tree.path("Sub/song.mp3").c_str(), &st));
    // stat() follows links, so this is the inode of song.mp3. The type checked next comes from the
    // link's own name: ".ogg" gives 5 although the target is an ".mp3".
    EXPECT_EQ(static_cast<uint32_t>(st.st_ino), fileAt(tree, "link.ogg")->getId());
    EXPECT_EQ(5u, fileAt(tree, "link.ogg")->getType());
    EXPECT_EQ(Playlist::FormatSMIL, static_cast<Playlist*>(tree.find("x.wpl"))->getFormat());
    EXPECT_EQ(Playlist::FormatM3U, static_cast<Playlist*>(tree.find("list.m3u8"))->getFormat());
    EXPECT_EQ(Item::KindDirectory, tree.find("Sub")->getKind());
    ASSERT_EQ(0, stat(tree.path("Sub").c_str(), &st));
    EXPECT_EQ(static_cast<uint32_t>(st.st_ino), tree.find("Sub")->getId());
    EXPECT_TRUE(tree.reader.hasFoundEntries());
    // The medium has no METAINFO2.TXT, so this flag stays off although the other one is set.
    EXPECT_FALSE(tree.reader.hasFoundMetainfo());
}

// A picture covers an audio file when both names agree up to the extension, letter case included.
// Song.MP3 therefore gets nothing from song.jpg but does get Song.jpg, while the case of the
// extension itself plays no part.
TEST(FSTreeReader, FileCoversNeedTheExactBaseName)
{
    MediumTree tree;
    tree.file("case/Song.MP3");
    tree.file("case/song.jpg");
    tree.file("exact/Song.MP3");
    tree.file("exact/Song.jpg");
    // Each folder is a case of its own: "best" offers two formats and a longer name, "gif" only
    // the lowest format, and "hidden" a picture with a leading dot beside one whose base name is
    // "song.x".
    for (const char* name : {"best/a.mp3", "best/a.wma", "best/a.png", "best/a.jpg", "best/ab.mp3", "gif/a.mp3",
                             "gif/a.wma", "gif/a.gif", "hidden/song.mp3", "hidden/.song.jpg", "hidden/song.x.jpg"}) {
        tree.file(name);
    }
    tree.open();
    EXPECT_EQ(1u, fileAt(tree, "case/Song.MP3")->getType());
    EXPECT_EQ("", fileAt(tree, "case/Song.MP3")->getCoverFileName());
    EXPECT_EQ("Song.jpg", fileAt(tree, "exact/Song.MP3")->getCoverFileName());
    EXPECT_EQ(100u, fileAt(tree, "exact/Song.MP3")->getCoverPriority());
    // Two audio files with one base name share the picture. The .jpg with priority 100 beats the
    // .png with 98.
    for (const char* name : {"best/a.mp3", "best/a.wma"}) {
        EXPECT_EQ("a.jpg", fileAt(tree, name)->getCoverFileName()) << name;
        EXPECT_EQ(100u, fileAt(tree, name)->getCoverPriority()) << name;
    }
    // "a" is only the beginning of "ab", so a.jpg must not be taken for it.
    EXPECT_EQ("", fileAt(tree, "best/ab.mp3")->getCoverFileName());
    for (const char* name : {"gif/a.mp3", "gif/a.wma"}) {
        EXPECT_EQ("a.gif", fileAt(tree, name)->getCoverFileName()) << name;
        EXPECT_EQ(96u, fileAt(tree, name)->getCoverPriority()) << name;
    }
    // The leading dot is ignored when the names are matched, so a hidden picture still serves as a
    // cover.
    EXPECT_EQ(".song.jpg", fileAt(tree, "hidden/song.mp3")->getCoverFileName());
    // The second pass reorders the list; the tree context's order holds.
    EXPECT_EQ((std::vector<std::string>{"a.mp3", "a.wma", "ab.mp3"}), tree.list("best"));
}

// The name is weighed before the format. Folder.gif wins over cover.jpg although gif has the
// lowest format priority, and ALBUM.BMP wins over cover.jpg, so the order is folder, album, cover.
// Among pictures that are all named "folder" the .jpg wins.
TEST(FSTreeReader, FolderCoverByNameThenFormat)
{
    MediumTree tree;
    // The "noaudio" row shows that a folder without audio files gets no cover at all. The "others"
    // row has a picture under an unknown name and a known name that is no picture.
    const struct {
        const char* folder;
        std::vector<const char*> files;
        const char* cover;
    } cases[] = {
        {"names", {"x.mp3", "cover.jpg", "Folder.gif", "album.png"}, "Folder.gif"},
        {"formats", {"x.mp3", "folder.png", "folder.jpg", "folder.gif"}, "folder.jpg"},
        {"noaudio", {"folder.jpg", "x.txt"}, ""},
        {"hidden", {"x.ogg", ".folder.jpg", "cover.jpeg"}, ".folder.jpg"},
        {"others", {"x.mp3", "front.jpg", "folder.txt"}, ""},
        {"album", {"x.m4a", "ALBUM.BMP", "cover.jpg"}, "ALBUM.BMP"},
    };
    for (const auto& c : cases) {
        for (const char* name : c.files) {
            tree.file(std::string(c.folder) + "/" + name);
        }
    }
    tree.open();
    for (const auto& c : cases) {
        // The getter returns a std::string, so this compares the text and not the pointers.
        EXPECT_EQ(c.cover, folderCover(tree, c.folder)) << c.folder;
    }
}

// An entry called ".nomedia", in any letter case and whether file or folder, hides the tracks,
// sub-folders and covers beside it. The name has to match in full: ".nomedia.txt" in "n" has no
// effect.
TEST(FSTreeReader, NomediaEmptiesTheFolderWhateverItIs)
{
    MediumTree tree;
    for (const char* name : {"f/a.mp3", "f/folder.jpg", "f/a.jpg", "f/.NOMEDIA", "d/b.mp3", "d/cover.jpg", "n/c.mp3"}) {
        tree.file(name);
    }
    tree.folder("f/Sub");
    tree.folder("d/.nomedia");
    tree.file("n/.nomedia.txt");
    tree.open();
    EXPECT_TRUE(tree.list("f").empty());
    EXPECT_EQ("", folderCover(tree, "f"));
    EXPECT_TRUE(tree.list("d").empty());
    EXPECT_EQ("", folderCover(tree, "d"));
    EXPECT_EQ((std::vector<std::string>{"c.mp3"}), tree.list("n"));
    // The emptied folders "f" and "d" yield no tracks, and the walk has to pass over them to reach
    // the one in "n".
    EXPECT_EQ((std::vector<std::string>{"n/c.mp3"}), tree.walk(true));
}

// The entries flag is not about playable items: "notes.txt" and a hidden folder set it, while
// "README", which has no extension, does not. The metainfo name is matched with its first
// character, so ".metainfo2.txt" counts as an entry but not as metainfo.
TEST(FSTreeReader, RootFlagsReportMetainfoAndEntries)
{
    const struct {
        std::vector<const char*> files;
        const char* folder;
        bool metainfo;
        bool entries;
    } cases[] = {
        {{"METAINFO2.TXT"}, nullptr, true, true},
        {{"README"}, nullptr, false, false},
        {{"notes.txt"}, nullptr, false, true},
        {{}, ".hidden", false, true},
        {{".metainfo2.txt", "x"}, nullptr, false, true},
    };
    for (const auto& c : cases) {
        // The flags belong to the reader, so every row gets a fresh tree and nothing is carried
        // over from the row before.
        MediumTree tree;
        for (const char* name : c.files) {
            tree.file(name);
        }
        if (c.folder != nullptr) {
            tree.folder(c.folder);
        }
        tree.open();
        // Cleared after open(), so that the flags checked below can only come from the listing
        // that follows.
        tree.reader.clearFoundFlags();
        tree.list("");
        // A row without files is labelled with its folder, because files[0] of an empty vector
        // must not be read.
        EXPECT_EQ(c.metainfo, tree.reader.hasFoundMetainfo()) << (c.files.empty() ? c.folder : c.files[0]);
        EXPECT_EQ(c.entries, tree.reader.hasFoundEntries()) << (c.files.empty() ? c.folder : c.files[0]);
    }
}

// All 1500 files are playable, 500 as .mp3 and 1000 as .flac, so the count of 1000 comes from the
// limit and not from filtering. The test fixes only how many items remain, not which.
TEST(FSTreeReader, LargeFolderYieldsAThousandItems)
{
    MediumTree tree;
    tree.folder("big");
    for (int i = 0; i < 1500; ++i) {
        tree.file("big/t" + std::to_string(i) + (i % 3 == 0 ? ".mp3" : ".flac"));
    }
    tree.open();
    Group* big = tree.group("big");
    EXPECT_EQ(1000u, big->getNumItems());
    EXPECT_EQ(1000u, tree.walk(true).size());
    // Walking backward enters the folder at its last item, so this also shows that the end of the
    // cut list is consistent.
    EXPECT_EQ(1000u, tree.walk(false).size());
}

// Builds a chain of 23 nested folders with one track in each. The folders d21 and e21 lie just
// past the limit, d22 and d23 lie below a folder that is left out and so are not counted
// themselves.
TEST(FSTreeReader, DeepestListedFolderIsAtLevelTwenty)
{
    auto backEnd = std::make_shared<qrn::hmi::i18n::test::RecordingLogBackEnd>();
    auto& manager = qrn::common::logging::LoggingManager::getInstance();
    // Added before the tree is read, so that the messages of the reader are caught from the start.
    manager.addLogBackEnd(backEnd);
    MediumTree tree;
    std::string path;
    for (int level = 1; level <= 23; ++level) {
        path += "d" + std::to_string(level) + "/";
        tree.file(path + "t" + std::to_string(level) + ".mp3");
    }
    // A second folder below level 20, and a hidden one that is never listed.
    tree.file(path.substr(0, path.find("d21/")) + "e21/t.mp3");
    // The text before "d21/" is the path of d20 with its closing slash, so this folder lands
    // beside d21 and e21. Being hidden, it must not raise the count of 2.
    tree.folder(path.substr(0, path.find("d21/")) + ".hidden");
    tree.file("t0.mp3");
    tree.open();
    std::vector<std::string> tracks = tree.walk(true);
    // The manager is shared by the whole process, so the recorder is taken out before the first
    // ASSERT, which could leave the test early.
    manager.removeLogBackEnd(backEnd);
    // The folders left out are counted and logged once, with the reason.
    EXPECT_EQ(2u, tree.reader.getFoldersLeftOut());
    EXPECT_EQ(1, backEnd->count("test.FSPlayer", 4, "left out 2 folders in \"" + tree.path(path.substr(0, path.find("d21/") - 1)) + "\": deeper than 20 levels"));
    // t0.mp3 in the root plus t1.mp3 to t20.mp3 make 21.
    ASSERT_EQ(21u, tracks.size());
    // A folder's own files play before its sub-folders, so the root's track comes first and the
    // deepest one last.
    EXPECT_EQ("t0.mp3", tracks.front());
    EXPECT_NE(std::string::npos, tracks.back().find("d20/t20.mp3"));
    // Level 20 holds its file and the folder d21, which it does not list.
    Item* deepest = tree.find(tracks.back())->getParent();
    // getDepth() counts the root as well and gives 21 for d20, hence the 1 taken off.
    EXPECT_EQ(20u, Item::getDepth(deepest) - 1);
    EXPECT_EQ(1u, static_cast<Group*>(deepest)->getNumItems());
    EXPECT_EQ(21u, tree.walk(false).size());
}

// Records a readability for every "bad.mp3" it is asked about.
class FixedReadability : public FileReadabilitySource {
public:
    explicit FixedReadability(uint32_t value = 2) : value(value) {}
    bool exportFileReadability(qrn::media::playlist::File& file) override
    {
        // Counted before the name is looked at, so questions answered with false are included and
        // the tests can tell how many files were asked about.
        ++calls;
        if (file.getName() != "bad.mp3") {
            // Without an answer the file is left untouched, and its readability stays pending.
            return false;
        }
        file.setReadability(value);
        return true;
    }
    uint32_t value;
    int calls = 0;
};

// Only the two audio files lead to a question; the playlist and the folder do not. The file the
// source does not know keeps its pending state instead of getting a default value.
TEST(FSTreeReader, DatabaseReadabilityIsCopiedIntoReadFiles)
{
    MediumTree tree;
    tree.file("bad.mp3");
    tree.file("good.mp3");
    tree.file("list.m3u");
    tree.folder("Sub");
    FixedReadability database;
    // Registered before the tree is opened, because a file asks for its readability when it is
    // read.
    tree.reader.setReadabilitySource(tree.mount, &database);
    tree.open();
    tree.list("");
    EXPECT_EQ(2, database.calls);
    EXPECT_EQ(2u, fileAt(tree, "bad.mp3")->getReadability());
    EXPECT_TRUE(fileAt(tree, "good.mp3")->isReadabilityPending());
}

// One reader serves the trees of both partitions of a player: the files of
// each tree ask only the source registered for that tree's mount path, and
// a tree without one (or whose source went) asks nobody.
TEST(FSTreeReader, EachTreeAsksOnlyItsOwnReadabilitySource)
{
    MediumTree first;
    MediumTree second;
    MediumTree third;
    // The same names on all three media make sure that only the mount path can tell the trees
    // apart. The track in Late stays unread until its folder is first opened, which leaves a fresh
    // question for after the sources change.
    for (MediumTree* t : {&first, &second, &third}) {
        t->file("bad.mp3");
        t->file("Late/bad.mp3");
    }
    // The two sources give different values, so the readability found in a file shows which of
    // them answered.
    FixedReadability one(1);
    FixedReadability three(3);
    first.reader.setReadabilitySource(first.mount, &one);
    first.reader.setReadabilitySource(second.mount, &three);
    first.open();
    // The other trees read through the first tree's reader.
    FSDirectory secondRoot(nullptr, second.mount, 1);
    qrn::media::playlist::TreeContext secondContext(first.reader, first.predicate, &secondRoot);
    FSDirectory thirdRoot(nullptr, third.mount, 1);
    qrn::media::playlist::TreeContext thirdContext(first.reader, first.predicate, &thirdRoot);
    // Does the same as fileAt for the trees that have a context of their own and no open
    // MediumTree. The path starts with a slash and is resolved from the given root.
    auto fileIn = [](qrn::media::playlist::TreeContext& context, FSDirectory& root, std::string path) {
        Item* item = context.resolvePath(&root, path);
        return item != nullptr && item->getKind() == Item::KindFile ? static_cast<FSFile*>(item) : nullptr;
    };

    EXPECT_EQ(1u, fileAt(first, "bad.mp3")->getReadability());
    FSFile* secondBad = fileIn(secondContext, secondRoot, "/bad.mp3");
    ASSERT_NE(nullptr, secondBad);
    EXPECT_EQ(3u, secondBad->getReadability());
    FSFile* thirdBad = fileIn(thirdContext, thirdRoot, "/bad.mp3");
    ASSERT_NE(nullptr, thirdBad);
    EXPECT_TRUE(thirdBad->isReadabilityPending());
    // One question each: Late has not been read in any tree yet, and the file of the third tree
    // asked neither source.
    EXPECT_EQ(1, one.calls);
    EXPECT_EQ(1, three.calls);

    // Only the registered source is taken away; then the tree asks nobody.
    first.reader.removeReadabilitySource(second.mount, &one);
    // The removal above named the second mount but the wrong source, so nothing was removed. Late
    // is read here for the first time and still gets 3.
    FSFile* late = fileIn(secondContext, secondRoot, "/Late/bad.mp3");
    ASSERT_NE(nullptr, late);
    EXPECT_EQ(3u, late->getReadability());
    first.reader.removeReadabilitySource(first.mount, &one);
    // First reading of Late in the first tree, after its source was taken away. The file is found
    // as usual but nobody is asked.
    ASSERT_NE(nullptr, fileAt(first, "Late/bad.mp3"));
    EXPECT_TRUE(fileAt(first, "Late/bad.mp3")->isReadabilityPending());
    EXPECT_EQ(1, one.calls);
    // Two files of the second tree have asked by now, bad.mp3 and Late/bad.mp3.
    EXPECT_EQ(2, three.calls);
}

// Folders of the tree in pre-order, at most `limit` of them.
std::vector<std::string> folderWalk(MediumTree& tree, size_t limit)
{
    std::vector<std::string> paths;
    // The limit ends the loop even if linked folders made the tree endless, so such an error shows
    // as a wrong list and not as a hanging test.
    for (Group* g = tree.root.get(); g != nullptr && paths.size() < limit;
         g = tree.context->findNextGroup(g, tree.root.get())) {
        // Cutting off the mount path leaves "" for the root and "/a" for a folder in it.
        paths.push_back(g->getPath().substr(tree.mount.size()));
    }
    return paths;
}

// Each folder holds two links to the other one. If they were followed, the number of folders would
// double with every level; instead a and b each keep the place where the root lists them.
TEST(FSTreeReader, FoldersLinkedToEachOtherEnterTheTreeOnce)
{
    MediumTree tree;
    tree.file("a/x.mp3");
    tree.file("b/y.mp3");
    for (const char* link : {"a/l1", "a/l2"}) {
        ASSERT_EQ(0, symlink("../b", tree.path(link).c_str()));
    }
    for (const char* link : {"b/l1", "b/l2"}) {
        ASSERT_EQ(0, symlink("../a", tree.path(link).c_str()));
    }
    tree.open();
    const std::vector<std::string> folders{"", "/a", "/b"};
    // The expected list has three entries and the limit is 100, so a tree that follows the links
    // gives a longer list and fails here.
    ASSERT_EQ(folders, folderWalk(tree, 100));
    EXPECT_EQ((std::vector<std::string>{"a/x.mp3", "b/y.mp3"}), tree.walk(true));
    // Unloaded folders are listed again under the same paths.
    EXPECT_GT(tree.context->unloadIdleGroups(tree.root.get(), 100), 0u);
    EXPECT_EQ(folders, folderWalk(tree, 100));
    EXPECT_EQ((std::vector<std::string>{"b/y.mp3", "a/x.mp3"}), tree.walk(false));
    // A fresh tree of the same medium sees the same folders.
    tree.reader.forgetTree(tree.mount);
    tree.open();
    EXPECT_EQ(folders, folderWalk(tree, 100));
}

TEST(FSTreeReader, SecondNameOfAnEntryIsSkippedAndLogged)
{
    auto backEnd = std::make_shared<qrn::hmi::i18n::test::RecordingLogBackEnd>();
    auto& manager = qrn::common::logging::LoggingManager::getInstance();
    manager.addLogBackEnd(backEnd);
    MediumTree tree;
    tree.file("h/b.mp3", "data");
    tree.file("h/other.mp3", "data");
    // A hard link shares the inode, and ids are taken from the inode. Listing both names would put
    // two items with one id into the folder.
    ASSERT_EQ(0, link(tree.path("h/b.mp3").c_str(), tree.path("h/c.mp3").c_str()));
    // The real entries win over a link whatever their names.
    ASSERT_EQ(0, symlink("b.mp3", tree.path("h/a.flac").c_str()));
    // The same file under a playlist name. b.mp3 keeps its place even though playlists are listed
    // ahead of audio files.
    ASSERT_EQ(0, link(tree.path("h/b.mp3").c_str(), tree.path("h/d.m3u").c_str()));
    tree.folder("h/sub");
    ASSERT_EQ(0, symlink("sub", tree.path("h/link").c_str()));
    tree.open();
    EXPECT_EQ((std::vector<std::string>{"sub", "b.mp3", "other.mp3"}), tree.list("h"));
    Group* h = tree.group("h");
    // Compares every pair once; with three items these are three comparisons.
    for (uint32_t i = 0; i < h->getNumItems(); ++i) {
        for (uint32_t j = i + 1; j < h->getNumItems(); ++j) {
            EXPECT_NE(h->getChild(i)->getId(), h->getChild(j)->getId());
        }
    }
    manager.removeLogBackEnd(backEnd);
    // Each name left out is reported exactly once with its full path, whether it is a hard link, a
    // link to a file or a link to a folder.
    for (const char* name : {"h/c.mp3", "h/a.flac", "h/d.m3u", "h/link"}) {
        EXPECT_EQ(1, backEnd->count("test.FSPlayer", 4, "skipped \"" + tree.path(name) + "\"")) << name;
    }
}

TEST(FSTreeReader, UnreadableFolderIsLoggedAndEmpty)
{
    auto backEnd = std::make_shared<qrn::hmi::i18n::test::RecordingLogBackEnd>();
    auto& manager = qrn::common::logging::LoggingManager::getInstance();
    manager.addLogBackEnd(backEnd);
    MediumTree tree;
    tree.file("Gone/x.mp3");
    // The percent sign checks that the path reaches the log as plain text and is not read as a
    // format directive.
    tree.file("100%/y.mp3");
    tree.open();
    // Listing the root creates the items for both folders without reading their content, so the
    // deletion below hits folders the tree already knows.
    tree.list("");
    // Both folders vanish after the root listed them.
    fs::remove_all(tree.path("Gone"));
    fs::remove_all(tree.path("100%"));
    // A folder that can no longer be opened is listed as empty, and the call still returns
    // normally.
    EXPECT_TRUE(tree.list("Gone").empty());
    EXPECT_TRUE(tree.list("100%").empty());
    manager.removeLogBackEnd(backEnd);
    EXPECT_EQ(1, backEnd->count("test.FSPlayer", 5, tree.path("100%")));
    EXPECT_EQ(1, backEnd->count("test.FSPlayer", 5, tree.path("Gone")));
}

// A folder and a playlist swapped for links out of the medium after the
// folder above them was listed (a device that changes its content while it
// is mounted), and then the mount folder itself: reading them lists nothing
// from outside. Those left alone read as before.
TEST(FSTreeReader, EntriesSwappedForLinksOutOfTheMediumReadAsEmpty)
{
    const qrn::test::TempDir outside;
    // The outside folder repeats names used on the medium, so a reader that followed a swapped
    // link would find something to list: secret.mp3.
    fs::create_directories(outside.path() + "/Sub");
    std::ofstream(outside.path() + "/Sub/secret.mp3") << "x";
    std::ofstream(outside.path() + "/list.m3u") << "Sub/secret.mp3\n";
    MediumTree tree;
    for (const char* folder : {"Sub", "Kept"}) {
        tree.file(std::string(folder) + "/song.mp3");
    }
    tree.file("list.m3u", "Sub/song.mp3\n");
    tree.file("kept.m3u", "Sub/song.mp3\n");
    // Later and later.m3u are left unread in the first half. The second half needs entries whose
    // content has not been loaded when the mount folder is swapped.
    tree.file("Later/song.mp3");
    tree.file("later.m3u", "Later/song.mp3\n");
    tree.open();
    // Makes the items while everything is still genuine. The content of the folders and playlists
    // is read only when they are listed themselves.
    EXPECT_EQ((std::vector<std::string>{"Kept", "Later", "Sub", "kept.m3u", "later.m3u", "list.m3u"}), tree.list(""));

    // The real folder is moved aside and a link takes over its name, so the path the tree
    // remembers now leads off the medium.
    fs::rename(tree.path("Sub"), tree.path("Sub.old"));
    fs::create_directory_symlink(outside.path() + "/Sub", tree.path("Sub"));
    fs::remove(tree.path("list.m3u"));
    fs::create_symlink(outside.path() + "/list.m3u", tree.path("list.m3u"));
    EXPECT_TRUE(tree.list("Sub").empty());
    EXPECT_TRUE(tree.list("list.m3u").empty());
    EXPECT_EQ((std::vector<std::string>{"song.mp3"}), tree.list("Kept"));
    // Its single line names Sub/song.mp3, which is gone from that path by now. The entry is listed
    // all the same, so reading a playlist does not depend on its targets.
    EXPECT_EQ(1u, tree.list("kept.m3u").size());

    // The mount folder itself swapped for a link to a folder with the same
    // names: nothing of that folder is read.
    fs::create_directories(outside.path() + "/Later");
    std::ofstream(outside.path() + "/Later/secret.mp3") << "x";
    std::ofstream(outside.path() + "/later.m3u") << "Later/secret.mp3\n";
    fs::rename(tree.mount, tree.mount + ".real");
    // All paths below the mount folder now lead through this link, although Later and later.m3u in
    // the outside folder are a real folder and a real file.
    fs::create_directory_symlink(outside.path(), tree.mount);
    EXPECT_TRUE(tree.list("Later").empty());
    EXPECT_TRUE(tree.list("later.m3u").empty());
    // fs::remove deletes the link itself and not the folder it points to. Afterwards the real
    // folder gets its name back, so the mount path is valid again when the test ends.
    fs::remove(tree.mount);
    fs::rename(tree.mount + ".real", tree.mount);
}

// A random tree of folders, audio files, other files and hidden entries;
// Python's os.walk (top-down, names in byte order, a folder's own files
// before its sub-folders) gives the play order to compare with.
TEST(FSTreeReader, CompleteWalksMatchOsWalkInBothDirections)
{
    MediumTree tree;
    // A fixed seed yields the same sequence of numbers on every run.
    std::mt19937 random(20261212);
    const char* extensions[] = {".mp3", ".FLAC", ".ogg", ".m4a", ".wma", ".wav", ".aac", ".txt", ".jpg", ".m3u"};
    std::vector<std::string> folders = {""};
    // The parent is drawn from the folders made so far, the root included, so the nesting depth
    // varies.
    for (int i = 0; i < 40; ++i) {
        std::string parent = folders[random() % folders.size()];
        std::string name = parent + (parent.empty() ? "" : "/") + "F" + std::to_string(random() % 1000);
        tree.folder(name);
        folders.push_back(name);
    }
    for (int i = 0; i < 400; ++i) {
        std::string parent = folders[random() % folders.size()];
        // About one name in 17 gets a leading dot, and seven of the ten extensions are audio.
        std::string name = (random() % 17 == 0 ? "." : "") + std::string(1, 'a' + random() % 26) +
                           std::to_string(random() % 100) + extensions[random() % 10];
        tree.file(parent + (parent.empty() ? "" : "/") + name);
    }
    // The file inside has no leading dot of its own. It stays out only if hidden folders are not
    // entered at all.
    tree.folder(".hidden/x");
    tree.file(".hidden/x/t.mp3");

    // The script assigns to dirs[:] because os.walk descends into that same list; a new list would
    // be ignored. It masks the inode to 32 bits, the width of the item ids.
    std::string script =
        "import os,sys\n"
        "audio=('.mp3','.aac','.ogg','.oga','.ogx','.ogv','.ogm','.wma','.m4a','.m4b','.m4p','.mp4','.m4v','.3gp',"
        "'.wav','.flac')\n"
        "top=sys.argv[1]\n"
        "for d,dirs,files in os.walk(top):\n"
        "  dirs[:]=sorted(x for x in dirs if not x.startswith('.'))\n"
        "  for f in sorted(files):\n"
        "    if not f.startswith('.') and os.path.splitext(f)[1].lower() in audio:\n"
        "      p=os.path.join(d,f)\n"
        "      print(os.path.relpath(p,top), os.stat(p).st_ino & 0xffffffff)\n";
    // The script lies on the medium itself, in a hidden folder, so neither walk sees it.
    tree.file(".oracle/walk.py", script);
    std::vector<std::string> oracle = splitLines(runOutput("python3 " + shellQuoted(tree.path(".oracle/walk.py")) + " " +
                                                           shellQuoted(tree.mount)));
    // About 400 * 16/17 * 7/10, or 264, visible audio files are drawn, less the repeated names. A
    // much shorter list means the script did not run properly.
    ASSERT_GT(oracle.size(), 200u);

    tree.open();
    std::vector<std::string> forward = tree.walk(true);
    std::vector<std::string> withIds;
    for (const std::string& path : forward) {
        // Written the way the script prints a line, path, space, id, so one comparison covers
        // names, order and ids.
        withIds.push_back(path + " " + std::to_string(tree.find(path)->getId()));
    }
    EXPECT_EQ(oracle, withIds);
    std::vector<std::string> backward = tree.walk(false);
    // The backward walk has to be the exact mirror image, not just hold the same tracks.
    EXPECT_EQ(std::vector<std::string>(forward.rbegin(), forward.rend()), backward);
    EXPECT_EQ(forward.size(), static_cast<FSDirectory*>(tree.root.get())->getTotalPlayableItems());
    // The total is final only once every folder has been read, which the complete walks above have
    // done.
    EXPECT_TRUE(tree.root->isPlayableItemsComplete());
}

}
