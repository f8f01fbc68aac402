// The unit's last state across a stop and a start: scripts/run.sh
// --no-console runs the unit of this build's programs with a medium of 70 s
// tracks; track 3 is a sweep from 200 to 2000 Hz, so the tone of the audio
// stand-in's WAV tells where in the track it plays. After `unit.sh stop`
// (power-down, save, terminate) and a new start on the same folder, the
// track plays again from where it stopped with no request from the test.
// The medium is a tmpfs of its own, so that its stamp stays and the second
// start reopens its database: an untagged track shows "Unknown artist" and
// "Unknown album" in both runs.
// A media process killed with SIGKILL amid the import of a large medium
// starts again with a sound database, completes the import and plays what it
// saved last. After a power cut the HMI's note, kept current while the unit
// ran, makes the next run play on as it played, and only then. A flood from
// one HMI client neither cuts the media process off nor keeps its last state
// from being saved.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/Polling.h"
#include "tests/support/RootProcesses.h"

namespace qrn { namespace test {

namespace {

using Strings = std::vector<std::string>;

const int WAIT_MS = 120000;
const std::string BIN = QRN_BINARY_DIR "/bin";
const std::string RUN = QRN_SOURCE_DIR "/scripts/run.sh";
const std::string UNIT = QRN_SOURCE_DIR "/scripts/unit.sh";
const std::string HMI = QRN_SOURCE_DIR "/tools/hmi/qrn-hmi";
const std::string TONE = QRN_SOURCE_DIR "/tests/tools/hmi/wavtone.py";
const std::string MANY = QRN_SOURCE_DIR "/tests/tools/hmi/manytracks.py";
const std::string FLOOD = QRN_SOURCE_DIR "/tests/tools/commgr/hmiflood.py";
// The persistence master's answer to media's store of its root record, the
// last store of every save of its last state.
const std::string ROOT_SAVED = "qrn-persmaster: store ns=0x80000006 key=0 -> status 0 ";
// Enough files that the import still runs a few seconds after the medium is
// listed, also on a fast machine.
const int MANY_TRACKS = 8000;

// The sweep of track 3: its tone rises linearly over the whole track.
const double SWEEP_FROM_HZ = 200;
const double SWEEP_TO_HZ = 2000;
const double TRACK_S = 70;
const std::string UNTAGGED = "zz untagged.flac";
// The HMI's note while USB 1's medium plays.
const std::string NOTED_PLAYING = "source: usb1 medium 0x600\nstate: playing\nlanguage: en_US\n";

// Seconds of a status line "time: M:SS/M:SS"; -1 when the lines hold none.
int elapsedOf(const Strings& status)
{
    for (const std::string& line : status) {
        if (line.rfind("time: ", 0) == 0) {
            return std::atoi(line.c_str() + 6) * 60 + std::atoi(line.c_str() + line.find(':', 6) + 1);
        }
    }
    return -1;
}

bool holds(const Strings& lines, const std::string& wanted)
{
    for (const std::string& line : lines) {
        if (line == wanted) {
            return true;
        }
    }
    return false;
}

class LastStateTest : public ::testing::Test {
protected:
    // Whatever happened in the test, the unit ends with it: stopped when it
    // still runs, and none of its processes left (any that is, is killed).
    void TearDown() override
    {
        if (m_Started) {
            runToEnd({"/usr/bin/env", "QRN_ROOT=" + m_Root.path(), UNIT, "stop"}, {}, WAIT_MS);
        }
        for (const std::string& process : endProcessesOfRoot(m_Root.path())) {
            ADD_FAILURE() << process << " still ran after the unit's stop (killed)";
        }
        if (m_Mounted) {
            ::umount2(medium().c_str(), MNT_DETACH);
        }
    }

    // The medium's folder as a tmpfs of its own: nothing the unit writes
    // changes its free space, the stamp in its database's name.
    void mountMedium(const std::string& size = "64m")
    {
        ::mkdir(medium().c_str(), 0755);
        m_Mounted = ::mount("tmpfs", medium().c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
        ASSERT_TRUE(m_Mounted) << "cannot mount a tmpfs on " << medium();
    }

    // Four 70 s FLAC tracks, tagged Track 1..4 by Tester on "Long", and a
    // 10 s FLAC without tags, whose file name sorts it last among the songs.
    void makeMedium()
    {
        const std::string folder = medium();
        std::string script = "set -e; mkdir -p '" + folder + "'; cd '" + folder + "'\n";
        for (int i = 1; i <= 4; ++i) {
            const std::string file = "0" + std::to_string(i) + " Track " + std::to_string(i) + ".flac";
            const std::string tone = i == 3 ? "200:2000" : std::to_string(300 + 100 * i);
            script += "sox -n -r 44100 -c 2 -b 16 '" + file + "' synth 70 sine " + tone + " vol 0.5\n";
            script += "metaflac --set-tag='TITLE=Track " + std::to_string(i) + "' --set-tag=ARTIST=Tester "
                      "--set-tag=ALBUM=Long --set-tag=TRACKNUMBER=" + std::to_string(i) + " '" + file + "'\n";
        }
        script += "sox -n -r 44100 -c 2 -b 16 '" + UNTAGGED + "' synth 10 sine 700 vol 0.5\n";
        ASSERT_EQ(0, runToEnd({"/bin/sh", "-c", script}, {}, WAIT_MS).exitCode);
    }

    // Five-second MP3 files in ten folders, each with a tag of its own.
    void makeLargeMedium(int tracks = MANY_TRACKS)
    {
        const std::string base = m_Root.path() + "/base";
        const std::string script = "set -e; sox -n -r 44100 -c 1 -b 16 '" + base + ".wav' synth 5 sine 440 vol 0.5\n"
                                   "lame --quiet -b 8 '" + base + ".wav' '" + base + ".mp3'\n"
                                   "/usr/bin/python3 '" + MANY + "' '" + base + ".mp3' '" + medium() + "' " +
                                   std::to_string(tracks) + "\n";
        ASSERT_EQ(0, runToEnd({"/bin/sh", "-c", script}, {}, WAIT_MS).exitCode);
    }

    // run.sh --no-console: returns once the medium's lists can be browsed,
    // or with `listed` as soon as the medium is listed (before its import).
    void start(bool listed = false)
    {
        Strings argv = {"/usr/bin/env", "QRN_ROOT=" + m_Root.path(), "QRN_BIN=" + BIN, RUN, "--no-console",
                        "--medium", medium()};
        if (listed) {
            argv.push_back("--no-wait");
        }
        const ProgramOutput run = runToEnd(argv, {}, 2 * WAIT_MS, m_Root.path() + "/run.err");
        m_Started = true;
        ASSERT_EQ(0, run.exitCode) << joinedLines(run.lines) << readFile(m_Root.path() + "/run.err")
                                   << readFile(unit("media.log"));
        ASSERT_EQ(2u, run.lines.size()) << joinedLines(run.lines);
        ASSERT_EQ(0u, run.lines[1].rfind("hmi 127.0.0.1:", 0)) << run.lines[1];
        m_Address = run.lines[1].substr(4);
    }

    void stop()
    {
        const ProgramOutput out = runToEnd({"/usr/bin/env", "QRN_ROOT=" + m_Root.path(), UNIT, "stop"}, {}, WAIT_MS);
        m_Started = false;
        ASSERT_EQ(0, out.exitCode) << joinedLines(out.lines) << readFile(unit("media.log"));
    }

    // Every process of the unit killed at once, as by a power cut: "NAME
    // (pid N)" of each one.
    Strings powerCut()
    {
        m_Started = false;
        return endProcessesOfRoot(m_Root.path(), 0);
    }

    // The track paused, and the HMI's note saying so, then a power cut and
    // the next start.
    void pauseCutPowerAndStart()
    {
        ASSERT_EQ(0, hmi({"pause"}).exitCode);
        const auto notedPaused = [&] {
            return readFile(unit("hmi-last-source")).find("state: paused\n") != std::string::npos;
        };
        ASSERT_TRUE(eventually(notedPaused, 30)) << readFile(unit("hmi-last-source"));
        powerCut();
        start(true);
    }

    ProgramOutput hmi(const Strings& args)
    {
        Strings argv = {"/usr/bin/python3", HMI, "--commgr", m_Address};
        argv.insert(argv.end(), args.begin(), args.end());
        return runToEnd(argv, {}, WAIT_MS);
    }

    // Waits until `status` shows `track` playing at `atLeast` seconds or later.
    bool playsAt(const std::string& track, int atLeast, Strings& status)
    {
        return eventuallyByTool([&] {
            status = hmi({"status"}).lines;
            return holds(status, "state: playing") && holds(status, "track: " + track) &&
                   elapsedOf(status) >= atLeast;
        }, 120);
    }

    // Where in track 3 the first or last sound of a WAV lies, by its tone.
    double sweepPosition(const std::string& wav, const std::string& which)
    {
        const Strings out = runToEnd({"/usr/bin/python3", TONE, wav, which}, {}, WAIT_MS).lines;
        const double hz = out.empty() ? 0 : std::atof(out[0].c_str());
        return (hz - SWEEP_FROM_HZ) * TRACK_S / (SWEEP_TO_HZ - SWEEP_FROM_HZ);
    }

    // The database file media opened last: its name stands in the log. (The
    // name holds the medium's free space, so a folder of /tmp may get a new
    // one at each start.)
    std::string openedDatabase()
    {
        const std::string log = readFile(unit("media.log"));
        const std::string mark = "Opened Database \"";
        const size_t at = log.rfind(mark);
        if (at == std::string::npos) {
            return "";
        }
        const size_t begin = at + mark.size();
        return m_Root.path() + "/qrn/var/media/" + log.substr(begin, log.find('"', begin) - begin) + ".sqlite";
    }

    // PRAGMA integrity_check through python3's sqlite3, with ICU's en_US
    // collator for the title indexes: "ok" for a sound file.
    std::string integrity(const std::string& database)
    {
        const Strings out = runToEnd({"/usr/bin/python3", "-c",
                                      "import icu, sqlite3, sys\n"
                                      "c = icu.Collator.createInstance(icu.Locale('en_US'))\n"
                                      "db = sqlite3.connect(sys.argv[1])\n"
                                      "db.create_collation('EXTERNALCOLLATOR', lambda a, b: c.compare(a, b))\n"
                                      "print(' '.join(r[0] for r in db.execute('PRAGMA integrity_check')))",
                                      database},
                                     {}, WAIT_MS).lines;
        return joinedLines(out);
    }

    // One line per file, sorted: "FOLDER/NAME" below the medium, and as the
    // database's Directories and Files tables hold them.
    Strings filesInFolder()
    {
        return runToEnd({"/bin/sh", "-c", "cd '" + medium() + "' && find . -type f | sed 's|^./||' | LC_ALL=C sort"},
                        {}, WAIT_MS).lines;
    }
    Strings filesInDatabase(const std::string& database)
    {
        return runToEnd({"/bin/sh", "-c", "sqlite3 '" + database + "' \"select d.Name || '/' || f.Name from Files f "
                         "join Directories d on d.ID = f.DirectoryID\" | LC_ALL=C sort"},
                        {}, WAIT_MS).lines;
    }

    bool logHolds(const std::string& text) { return count(text) > 0; }
    // Whether the HMI's note reads `text` as written after `since`: the note
    // keeper writes it anew at each change it hears.
    bool notedSince(const std::string& text, std::filesystem::file_time_type since)
    {
        std::error_code error;
        const auto written = std::filesystem::last_write_time(unit("hmi-last-source"), error);
        return !error && written > since && readFile(unit("hmi-last-source")) == text;
    }
    // The media log's lines on saving and restoring the last state and on
    // the database: the whole log of an import is too long to print.
    std::string lastStateLog()
    {
        static const char* const marks[] = {"LSM", "Save", "Saving", "Load", "Waiting", "Restorer", "  success",
                                            "  fail", "db m", "atabase", "UCM", "DSI.app"};
        std::istringstream log(readFile(unit("media.log")));
        std::string text;
        for (std::string line; std::getline(log, line);) {
            for (const char* mark : marks) {
                if (line.find(mark) != std::string::npos) {
                    text += line + "\n";
                    break;
                }
            }
        }
        return text;
    }
    // Whether the media log, past its first `from` bytes, holds the texts in
    // this order.
    bool loggedInOrder(size_t from, const std::vector<std::string>& texts)
    {
        const std::string log = readFile(unit("media.log"));
        size_t at = from;
        for (const std::string& text : texts) {
            at = at > log.size() ? std::string::npos : log.find(text, at);
            if (at == std::string::npos) {
                return false;
            }
        }
        return true;
    }
    // How often the text is in the log (by default media's).
    size_t count(const std::string& text, const std::string& log = "media.log")
    {
        const std::string content = readFile(unit(log));
        size_t found = 0;
        for (size_t at = content.find(text); at != std::string::npos; at = content.find(text, at + 1)) {
            ++found;
        }
        return found;
    }

    std::string medium() const { return m_Root.path() + "/medium"; }
    std::string unit(const std::string& file) const { return m_Root.path() + "/unit/" + file; }

    TempDir m_Root;
    std::string m_Address;
    bool m_Started = false;
    bool m_Mounted = false;
};

}

TEST_F(LastStateTest, TheTrackPlaysAgainFromWhereTheUnitStopped)
{
    mountMedium();
    makeMedium();
    start();
    if (HasFatalFailure()) {
        return;
    }
    ASSERT_TRUE(eventuallyByTool([&] { return hmi({"ls", "songs"}).lines.size() == 5; }, 90))
        << readFile(unit("media.log"));
    const std::string database = openedDatabase();
    Strings status;
    // The 10 s untagged track plays in repeat, so that it still plays when
    // the first status comes on a busy machine. The mode needs an active
    // source: the track is played again once it is set.
    ASSERT_EQ(0, hmi({"play", "songs/4"}).exitCode);
    ASSERT_EQ(0, hmi({"mode", "repeat"}).exitCode);
    ASSERT_EQ(0, hmi({"play", "songs/4"}).exitCode);
    ASSERT_TRUE(playsAt(UNTAGGED + " - Unknown artist - Unknown album", 0, status)) << joinedLines(status);
    ASSERT_EQ(0, hmi({"play", "songs/2"}).exitCode);
    // Half a minute of real-time play skipped: from 0:36 on it plays to 0:40.
    ASSERT_TRUE(playsAt("Track 3 - Tester - Long", 1, status)) << joinedLines(status);
    ASSERT_EQ(0, hmi({"seek", "36"}).exitCode);
    ASSERT_TRUE(playsAt("Track 3 - Tester - Long", 40, status)) << joinedLines(status);
    // The stop is asked for at this time; the power-down's save follows, and
    // the audio goes on until the process ends (longer on a busy machine).
    const int asked = elapsedOf(status);
    stop();
    if (HasFatalFailure()) {
        return;
    }
    const double heard = sweepPosition(unit("audio.wav"), "last");
    EXPECT_GE(heard, asked - 0.5);

    start();
    if (HasFatalFailure()) {
        return;
    }
    // No request but status: the unit plays track 3 again by itself.
    ASSERT_TRUE(playsAt("Track 3 - Tester - Long", 0, status)) << joinedLines(status) << readFile(unit("media.log"));
    EXPECT_GE(elapsedOf(status), asked - 1) << joinedLines(status);
    EXPECT_LE(elapsedOf(status), asked + 30) << joinedLines(status);
    double resumed = 0;
    // A quarter second of sound past its start is in the WAV.
    ASSERT_TRUE(eventually([&] { return (resumed = sweepPosition(unit("audio.wav"), "first")) > 0; }, 60));
    // From where it stopped: within 1 s of the time shown when the stop was
    // asked for, and not past the last sound before the stop.
    EXPECT_GE(resumed, asked - 1.0) << "stopped at " << asked << " s, played again from " << resumed << " s";
    EXPECT_LE(resumed, heard + 1.0) << "last heard at " << heard << " s, played again from " << resumed << " s";

    // The reopened database gives the untagged track the same texts.
    EXPECT_EQ(database, openedDatabase());
    ASSERT_EQ(0, hmi({"play", "songs/4"}).exitCode);
    EXPECT_TRUE(playsAt(UNTAGGED + " - Unknown artist - Unknown album", 0, status)) << joinedLines(status);
}

TEST_F(LastStateTest, AMediaProcessKilledAmidAnImportStartsAgainAndCompletesIt)
{
    // The medium's database is named after the free space of its tmpfs: a
    // spare file, removed after the first run, makes the second start import
    // the medium anew whatever the first run's import did, and the third
    // start reopen the database the second began.
    mountMedium("160m");
    makeLargeMedium();
    const std::string spare = medium() + "/spare";
    std::ofstream(spare).close();
    start(true);
    if (HasFatalFailure()) {
        return;
    }
    // A track repeated, so that what plays stays what was saved: the stop
    // saves it as the last state and notes the source as playing. The mode
    // needs an active source, and the 5 s track may be over before the mode
    // comes: it is played again in repeat.
    ASSERT_EQ(0, hmi({"play", "folders/Album 04/7"}).exitCode);
    ASSERT_EQ(0, hmi({"mode", "repeat"}).exitCode);
    ASSERT_EQ(0, hmi({"play", "folders/Album 04/7"}).exitCode);
    Strings status;
    ASSERT_TRUE(eventuallyByTool([&] {
        status = hmi({"status"}).lines;
        return holds(status, "state: playing") && holds(status, "mode: repeat") &&
               holds(status, "track: Track 0074 - Artist 2 - Album 04");
    }, 60)) << joinedLines(status);
    stop();
    if (HasFatalFailure()) {
        return;
    }

    // The second start plays the track again and opens a new database for
    // the medium, to be synchronized: media is killed then. None of the
    // test's tools run between the start and the kill, so that a busy
    // machine, on which each tool takes seconds to start, cannot let the
    // import end first.
    ASSERT_EQ(0, std::remove(spare.c_str()));
    const auto secondStart = std::filesystem::file_time_type::clock::now();
    start(true);
    if (HasFatalFailure()) {
        return;
    }
    ASSERT_TRUE(eventually([&] { return logHolds("database not up to date -> synchronizing"); }, 60))
        << lastStateLog();
    // The kill comes while the track plays as the HMI's note says: the note
    // keeper writes the source's "not ready" and "ready" before "playing",
    // and on a busy machine may still be behind the start-up that waited
    // for the play. A note left at "ready" would restart the unit not
    // playing.
    ASSERT_TRUE(eventually([&] { return notedSince(NOTED_PLAYING, secondStart); }, 30))
        << readFile(unit("hmi-last-source"));
    ASSERT_FALSE(logHolds("(finished database")) << "the import ended before the kill: more files are needed";
    const std::string pid = readFile(unit("media.pid"));
    ASSERT_EQ(0, ::kill(std::atoi(pid.c_str()), SIGKILL));
    ASSERT_TRUE(eventually([&] { return readFile(unit("media.exit")) == "137\n"; }, 30))
        << readFile(unit("media.exit"));

    const std::string killed = openedDatabase();
    ASSERT_FALSE(killed.empty()) << readFile(unit("media.log"));
    EXPECT_EQ("ok\n", integrity(killed));
    EXPECT_LT(filesInDatabase(killed).size(), static_cast<size_t>(MANY_TRACKS));

    // The supervisor's restart: the stand-ins stop (media is gone), the
    // unit starts again with the stick still in.
    runToEnd({"/usr/bin/env", "QRN_ROOT=" + m_Root.path(), UNIT, "stop"}, {}, WAIT_MS);
    start();
    if (HasFatalFailure()) {
        return;
    }
    // The track's title comes with the database, once the import is done.
    ASSERT_TRUE(eventually([&] { return logHolds("(finished database"); }, 600))
        << lastStateLog() << readFile(unit("hmi-start-note")) << readFile(unit("hmi-startup.err"));
    ASSERT_TRUE(playsAt("Track 0074 - Artist 2 - Album 04", 0, status)) << joinedLines(status) << lastStateLog();
    EXPECT_TRUE(holds(status, "mode: repeat")) << joinedLines(status);
    stop();
    const std::string after = openedDatabase();
    EXPECT_EQ(killed, after);
    ASSERT_FALSE(after.empty()) << readFile(unit("media.log"));
    EXPECT_EQ("ok\n", integrity(after));
    const Strings files = filesInFolder();
    ASSERT_EQ(static_cast<size_t>(MANY_TRACKS), files.size());
    EXPECT_EQ(files, filesInDatabase(after));
}

// A power cut (every process of the unit killed at once) while a track
// plays in repeat: the HMI's note, which the unit's note keeper holds
// current, names the source as playing, so that the next run makes it
// active again and it plays the track its last state holds. Paused before
// the next cut, the source comes back paused: a note never resumes what
// had stopped playing.
TEST_F(LastStateTest, AfterAPowerCutTheUnitPlaysOnAsTheNoteSays)
{
    makeMedium();
    start(true);
    if (HasFatalFailure()) {
        return;
    }
    const size_t saves = count(ROOT_SAVED, "qrn-persmaster.log");
    ASSERT_EQ(0, hmi({"play", "folders/2"}).exitCode) << readFile(unit("media.log"));
    ASSERT_EQ(0, hmi({"mode", "repeat"}).exitCode);
    Strings status;
    ASSERT_TRUE(playsAt("Track 3 - Tester - Long", 0, status)) << joinedLines(status);
    // The source change is saved two seconds after it; the cut comes after.
    ASSERT_TRUE(eventually([&] { return count(ROOT_SAVED, "qrn-persmaster.log") > saves; }, 60))
        << lastStateLog();
    ASSERT_TRUE(eventually([&] { return readFile(unit("hmi-last-source")) == NOTED_PLAYING; }, 30))
        << readFile(unit("hmi-last-source"));
    const Strings cut = powerCut();
    EXPECT_NE(std::find(cut.begin(), cut.end(), "media (pid " + std::to_string(std::atoi(readFile(unit("media.pid")).c_str())) + ")"),
              cut.end())
        << joinedLines(cut);

    start(true);
    if (HasFatalFailure()) {
        return;
    }
    status = hmi({"status"}).lines;
    EXPECT_TRUE(holds(status, "state: playing")) << joinedLines(status) << readFile(unit("hmi-startup.err"));
    EXPECT_TRUE(playsAt("Track 3 - Tester - Long", 0, status)) << joinedLines(status);
    EXPECT_TRUE(holds(status, "mode: repeat")) << joinedLines(status);

    pauseCutPowerAndStart();
    if (HasFatalFailure()) {
        return;
    }
    status = hmi({"status"}).lines;
    EXPECT_TRUE(holds(status, "source: usb1 medium 0x600")) << joinedLines(status);
    EXPECT_FALSE(holds(status, "state: playing")) << joinedLines(status);
}

// A track held paused holds up no background work of its medium: after a
// power cut with the note saying paused, the unit makes the source active
// again without playing, and the medium's import (a new database, as the
// free space of its folder changed) still completes. Its files, short MP3s
// behind ID3 tags, are read ahead whole while the play waits paused.
TEST_F(LastStateTest, AnImportCompletesWhileTheTrackIsHeldPaused)
{
    makeLargeMedium(40);
    start(true);
    if (HasFatalFailure()) {
        return;
    }
    ASSERT_EQ(0, hmi({"play", "folders/Album 04/2"}).exitCode) << readFile(unit("media.log"));
    pauseCutPowerAndStart();
    if (HasFatalFailure()) {
        return;
    }
    ASSERT_TRUE(eventually([&] { return logHolds("database not up to date -> synchronizing"); }, 60))
        << lastStateLog();
    Strings status = hmi({"status"}).lines;
    EXPECT_TRUE(holds(status, "source: usb1 medium 0x600")) << joinedLines(status);
    EXPECT_FALSE(holds(status, "state: playing")) << joinedLines(status);
    ASSERT_TRUE(eventually([&] { return logHolds("(finished database"); }, 120)) << lastStateLog();
}

// One HMI client on the manager's TCP port sends a hundred requests of 2 MB
// at once, three times what the manager keeps for a client, while a track
// plays in repeat: the manager holds that client back and never drops the
// media process for it, so that afterwards status is answered and says
// playing, and the stop finds the last state saved after its power-down.
TEST_F(LastStateTest, AFloodFromOneHmiClientLeavesTheUnitPlayingAndItsLastStateSaved)
{
    makeMedium();
    start(true);
    if (HasFatalFailure()) {
        return;
    }
    ASSERT_EQ(0, hmi({"play", "folders/0"}).exitCode) << readFile(unit("media.log"));
    ASSERT_EQ(0, hmi({"mode", "repeat"}).exitCode);
    const ProgramOutput flood = runToEnd({"/usr/bin/python3", FLOOD, "frames", m_Address, "100", "2000000"}, {},
                                         WAIT_MS);
    ASSERT_EQ(0, flood.exitCode) << joinedLines(flood.lines);
    const ProgramOutput status = hmi({"status"});
    EXPECT_EQ(0, status.exitCode) << joinedLines(status.lines);
    EXPECT_TRUE(holds(status.lines, "state: playing")) << joinedLines(status.lines);
    EXPECT_TRUE(holds(status.lines, "mode: repeat")) << joinedLines(status.lines);
    EXPECT_EQ(0u, count("'MEDIA' (qnx): ", "qrn-commgr.log")) << readFile(unit("qrn-commgr.log")).substr(0, 4000);

    const size_t saves = count(ROOT_SAVED, "qrn-persmaster.log");
    const std::string errors = m_Root.path() + "/stop.err";
    const ProgramOutput out = runToEnd({"/usr/bin/env", "QRN_ROOT=" + m_Root.path(), UNIT, "stop"}, {}, WAIT_MS,
                                       errors);
    m_Started = false;
    EXPECT_EQ(0, out.exitCode) << joinedLines(out.lines);
    // unit.sh complains there when no last state was saved.
    EXPECT_EQ("", readFile(errors));
    EXPECT_GT(count(ROOT_SAVED, "qrn-persmaster.log"), saves);
}

}}
