// hmihost end to end: qrn-commgr, hmihost on a folder of lame-made MP3s and
// the HMI test peer as the HMI, all started here.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/app/hmi/dsi/HmiPeer.h"
#include "tests/app/hmi/dsi/PeerSession.h"
#include "tests/support/ChildProcess.h"

namespace {

using qrn::test::ChildProcess;
using qrn::test::TempDir;
using Strings = std::vector<std::string>;

// Compares what hmihost lists for a music folder with what the shell finds in it, and checks the
// database menu, refused requests and the trace. The fixture builds a small tree of MP3s, starts
// the manager and then hmihost, and waits until it is ready. A test sends calls through peer(),
// picks lines out of the printed replies with received() and turns a list into records with
// entriesOf(). Since hmihost stays up between peer runs, list() sets the medium anew in each run.
const int WAIT_MS = 30000;

// The output lines of a shell command.
Strings shell(const std::string& command)
{
    // Stays empty when the command cannot be started or prints nothing. The exit status is not
    // looked at.
    Strings lines;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char line[4096];
        while (std::fgets(line, sizeof line, p)) {
            std::string text(line);
            if (!text.empty() && text.back() == '\n') {
                text.pop_back();
            }
            lines.push_back(text);
        }
        ::pclose(p);
    }
    return lines;
}

// The parts of a printed list record that the tests compare. The type is 4 for a folder and 1 for
// a file in folder listings, and other numbers appear in the database menu.
struct Entry {
    long long id;
    std::string name;
    int type;
};

// The entries (id, name, type) of a printed list of ListEntry records.
std::vector<Entry> entriesOf(const std::string& line)
{
    std::vector<Entry> out;
    // Captures the id, the first text and the type, and skips the second text: "(2,
    // 'filterCriteria.artists', 'filterCriteria.artists', 13, 0, 16, None)" gives 2, the name and
    // 13. The texts must be in single quotes and hold none themselves, which is true of the names
    // used here.
    static const std::regex entry("\\((-?\\d+), '([^']*)', '[^']*', (\\d+), ");
    for (auto it = std::sregex_iterator(line.begin(), line.end(), entry); it != std::sregex_iterator(); ++it) {
        out.push_back({std::stoll((*it)[1]), (*it)[2], std::stoi((*it)[3])});
    }
    return out;
}

// The last (or first) received call that begins with `head`, or "".
std::string received(const Strings& lines, const std::string& head, bool last = true)
{
    for (size_t i = 0; i < lines.size(); ++i) {
        // Walks from the end for the last match and from the start for the first. The last is the
        // default, because an update may be received several times in a run and the final one
        // counts.
        const std::string& line = last ? lines[lines.size() - 1 - i] : lines[i];
        // Accepts both addresses the browser calls come from, 0x02028800 and 0x02028801, and the
        // cut at 16 then drops the address. A caller that must tell the two apart has to look at
        // the lines itself.
        if (line.rfind("recv 0x02028800 " + head, 0) == 0 || line.rfind("recv 0x02028801 " + head, 0) == 0) {
            return line.substr(16);
        }
    }
    return "";
}

class HmiHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_Music = m_Root.path() + "/music";
        const std::string wav = m_Root.path() + "/tone.wav";
        ASSERT_EQ(0, std::system(("mkdir -p '" + m_Music + "/Sub/Deep' && sox -n -r 44100 -c 2 '" + wav +
                                  "' synth 0.5 sine 440 2>/dev/null").c_str()));
        // The root gets three entries, two files and Sub, and Sub gets two, c.mp3 and Deep. One
        // name has a space, to cover such names in listings.
        for (const char* file : {"a.mp3", "b b.mp3", "Sub/c.mp3", "Sub/Deep/d.mp3"}) {
            ASSERT_EQ(0, std::system(("lame --quiet '" + wav + "' '" + m_Music + "/" + file + "'").c_str()));
        }
        m_Manager.reset(new qrn::test::ManagerStandIn(m_Root));
        ASSERT_FALSE(m_Manager->address().empty()) << "qrn-commgr did not start";
        m_Host.reset(new ChildProcess({QRN_BINARY_DIR "/bin/hmihost", "--commgr", qrn::test::ManagerStandIn::localAddress(),
                                       "--usb1", m_Music},
                                      {"QRN_ROOT=" + m_Root.path(), "QRN_LOG=3"}, ""));
        // Calls sent before the subscriptions stand could be missed.
        ASSERT_TRUE(m_Host->waitForLine("hmihost: ready", WAIT_MS)) << "waits for hmihost's subscriptions";
    }

    void TearDown() override
    {
        // SetUp may have failed before the host was started, and this still runs then. The status
        // 0 shows that hmihost ended by itself on the signal.
        if (m_Host) {
            m_Host->terminate();
            EXPECT_EQ(0, m_Host->wait(WAIT_MS));
        }
    }

    // One peer run on the browser interface; its lines up to "done N".
    Strings peer(const Strings& items)
    {
        Strings argv = {"python3", qrn::test::hmiPeerPath(), "run", m_Manager->address(), "--interface", "browser"};
        argv.insert(argv.end(), items.begin(), items.end());
        ChildProcess run(argv);
        Strings lines;
        std::string line;
        while (run.readLine(line, WAIT_MS)) {
            lines.push_back(line);
        }
        // An unmet wait gives status 1 and fails here, with the lines received so far in the
        // message.
        EXPECT_EQ(0, run.wait(WAIT_MS)) << ::testing::PrintToString(lines);
        return lines;
    }

    // The folder's entries as `find` prints them, by name.
    std::set<std::string> found(const std::string& dir)
    {
        std::set<std::string> names;
        // The minimum depth leaves out the folder itself and the maximum depth the content of its
        // subfolders, so what remains is what one listing should show.
        for (const std::string& path : shell("find '" + dir + "' -mindepth 1 -maxdepth 1")) {
            names.insert(path.substr(path.rfind('/') + 1));
        }
        return names;
    }

    // Lists the folder `path` names ("[]" for the root); the folder's entries.
    std::vector<Entry> list(const std::string& path, std::string& folder)
    {
        // The path is written as a Python list. Each step is awaited before the next, so that the
        // list is requested from the new folder and not from the one before it.
        const Strings lines = peer({"setBrowseMedia(6, 0x600)", "wait:updateBrowseMedia", "changeFolder(" + path + ")",
                                    "wait:updateListSize", "requestList(0, 0, 0, 20)", "wait:responseList"});
        folder = received(lines, "updateBrowseFolder([");
        const std::string size = received(lines, "updateListSize(");
        std::vector<Entry> entries = entriesOf(received(lines, "responseList("));
        // The announced size must equal the number of entries received. As 20 entries are
        // requested at most, this holds for folders of up to 20.
        EXPECT_EQ("updateListSize(" + std::to_string(entries.size()) + ", 0, 1)", size);
        return entries;
    }

    // Holds a listing against the directory on disk: the type of each entry, the names, and their
    // number.
    void expectFolder(const std::vector<Entry>& entries, const std::string& dir)
    {
        std::set<std::string> names;
        for (const Entry& e : entries) {
            names.insert(e.name);
            const bool isDir = shell("test -d '" + dir + "/" + e.name + "' && echo d") == Strings{"d"};
            EXPECT_EQ(isDir ? 4 : 1, e.type) << e.name;
        }
        EXPECT_EQ(found(dir), names);
        // The set of names hides duplicates: a file listed twice would pass the comparison above,
        // but not this one.
        EXPECT_EQ(found(dir).size(), entries.size());
    }

    TempDir m_Root;
    std::string m_Music;
    std::unique_ptr<qrn::test::ManagerStandIn> m_Manager;
    std::unique_ptr<ChildProcess> m_Host;
};

TEST_F(HmiHostTest, RootAndSubfolderListWhatTheFolderHolds)
{
    std::string folder;
    const std::vector<Entry> root = list("[]", folder);
    expectFolder(root, m_Music);
    // The subfolder's path: the printed browse folder and the folder's entry.
    std::string path = "[";
    for (const Entry& e : entriesOf(folder)) {
        // Just the ids are taken from the browse folder. The texts are filled with 'x', so the
        // test also shows that the path is followed without the real names.
        path += "(" + std::to_string(e.id) + ", 'x', 'x', 4, 0, 0, None), ";
    }
    for (const Entry& e : root) {
        if (e.name == "Sub") {
            path += "(" + std::to_string(e.id) + ", 'Sub', 'Sub', 4, 0, 0, None)]";
        }
    }
    expectFolder(list(path, folder), m_Music + "/Sub");
    // The second listing has replaced the folder text: the path now holds the root's entry and
    // Sub.
    EXPECT_EQ(2u, entriesOf(folder).size()) << folder;
}

TEST_F(HmiHostTest, DatabaseMenuAndRefusedRequests)
{
    // The four requests in the middle are sent without waiting between them, and the four waits
    // follow together. They are a medium that is not there, a list on instance 1, a selection, and
    // a list from position 10 of a menu with five entries. The last request shows that the menu
    // still lists after the refusals.
    const Strings lines =
        peer({"setBrowseMedia(6, 0x600)", "wait:updateBrowseMedia", "setBrowseMode(1)", "wait:updateListSize",
              "requestList(0, 0, 0, 5)", "wait:responseList", "setBrowseMedia(7, 0x600)",
              "requestList(0, 0, 0, 5, _instance=1)", "addSelection(True, 2, 1, 1, False)",
              "requestList(0, 0, 10, 5)", "wait:asyncException", "wait:asyncException", "wait:asyncException",
              "wait:asyncException", "requestList(0, 0, 1, 1)", "wait:responseList"});
    // The first responseList is wanted here, as the run ends with another one.
    EXPECT_EQ("responseList([(1, 'filterCriteria.playlists', 'filterCriteria.playlists', 6, 0, 16, None), "
              "(2, 'filterCriteria.artists', 'filterCriteria.artists', 13, 0, 16, None), "
              "(3, 'filterCriteria.albums', 'filterCriteria.albums', 14, 0, 16, None), "
              "(4, 'filterCriteria.genres', 'filterCriteria.genres', 16, 0, 16, None), "
              "(5, 'filterCriteria.songs', 'filterCriteria.songs', 15, 0, 16, None)], 0)",
              received(lines, "responseList(", false));
    Strings errors;
    for (const std::string& line : lines) {
        if (line.find("asyncException(") != std::string::npos) {
            // Cuts off just "recv ", so the address remains and shows which instance refused: the
            // second error comes from 0x02028801.
            errors.push_back(line.substr(5));
        }
    }
    EXPECT_EQ((Strings{"0x02028800 asyncException(8302, 'des geht so ned', 1006)",
                       "0x02028801 asyncException(8302, 'des geht so ned', 1008)",
                       "0x02028800 asyncException(8302, 'des geht so ned', 1001)",
                       "0x02028800 asyncException(8303, \"responseList couldn't be created\", 1008)"}),
              errors);
    // The last line is the script's "done N", so the reply is the one before it. Position 1 with a
    // count of 1 gives the second menu entry, and the 1 at the end repeats the position.
    EXPECT_EQ("recv 0x02028800 responseList([(2, 'filterCriteria.artists', 'filterCriteria.artists', 13, 0, 16, "
              "None)], 1)",
              lines[lines.size() - 2]);

    // A wait that nothing meets ends the run with "no TEXT" and status 1.
    ChildProcess unmet({"python3", qrn::test::hmiPeerPath(), "run", m_Manager->address(), "--interface", "browser",
                        "--timeout", "2", "HMI_UPDATE_DATA_JUST_ONE_ATTRIBUTE(1)", "wait:updateContentFilter"});
    // The output is read here and not by peer(), which expects status 0.
    Strings out;
    std::string line;
    while (unmet.readLine(line, WAIT_MS)) {
        out.push_back(line);
    }
    EXPECT_EQ(1, unmet.wait(WAIT_MS));
    ASSERT_FALSE(out.empty());
    EXPECT_EQ("no updateContentFilter", out.back());
    EXPECT_EQ("recv 0x02028800 updateBrowseMode(1, 1)", out[out.size() - 2]);
}

TEST_F(HmiHostTest, TracePrintsCommandsAndTheHostEndsOnTerm)
{
    // The host from SetUp runs without --trace, so it is ended and replaced by one that has it.
    // Its exit is awaited first, which keeps two hosts from serving the same manager at once. The
    // manager and the music folder are kept.
    m_Host->terminate();
    EXPECT_EQ(0, m_Host->wait(WAIT_MS));
    m_Host.reset(new ChildProcess({QRN_BINARY_DIR "/bin/hmihost", "--commgr", qrn::test::ManagerStandIn::localAddress(),
                                   "--usb1", m_Music, "--trace"},
                                  {"QRN_ROOT=" + m_Root.path(), "QRN_LOG=3"}, ""));
    ASSERT_TRUE(m_Host->waitForLine("hmihost: ready", WAIT_MS));
    peer({"setBrowseMedia(6, 0x600)", "wait:updateBrowseMedia", "changeFolder([])", "wait:updateListSize"});
    // c_EnumListPath {medium 0, slot 0, no ids}, then the path and the size.
    EXPECT_TRUE(m_Host->waitForLine("cmd USB1 200 000000000000000000000000", WAIT_MS));
    // The commands are awaited in the order in which hmihost issues them for one folder change.
    EXPECT_TRUE(m_Host->waitForLine("cmd USB1 255 00000000", WAIT_MS));
    EXPECT_TRUE(m_Host->waitForLine("cmd USB1 250 00000000", WAIT_MS));
}

}
