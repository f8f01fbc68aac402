// Plays a folder through the file-system player, the way a device task and
// the application drive it: the folder is read as a medium, activated, and
// K tracks are played in the player's order for the play mode through the
// real decoder thread into the audio-service stand-in "audiosvc", which
// writes OUT.wav. Every message of the player is printed as it arrives.
//
//   fsplay FOLDER OUT.wav [--db [--id IDENTIFIER] [--cover-mode C] [--turn-stats]
//          [--db-list CODE [ID1 [ID2 [ID3]]] | --db-play CODE [ID1 [ID2 [ID3]]]]] [--mode N] [--tracks K]
//          [--seconds S] [--save FILE] [--restore FILE] [--back N]
//
// With --db the medium has a media database, as on a card: the player opens
// it in the media folder below $QRN_ROOT under IDENTIFIER (default: the
// folder's real path), the language and the medium stamp, and synchronises
// it in background turns while it plays; --cover-mode picks the cover pass
// (1 cover links, the default; 2 pictures in the cover-art database).
// --tracks 0 plays nothing and runs until the player has no background work
// left (synchronisation and cover pass ended). The database is closed at the
// eject, and the last line is "database FILE" ("database -" when none was
// open).
//
// --db-list browses one list of the database once it is usable (Message 23
// bit 0) in browser slot 0, as the application does (command 300, asked
// again after Message 34 until it answers 0; 350; then per index 358 for a
// category list or 353 for a title list, asked again after Message 35 or
// 36), prints a line "entry INDEX ID NAME" per entry (ID the record's entry
// id, NAME the category name or the title), ejects and plays nothing.
//
// --db-play plays a title list (codes 257 to 261) from its first title once
// the database is usable: the list in slot 0 (300, asked again after Message
// 34), its first title (353 index 0), then 253 {0, 0, its id}; --mode is set
// first and --tracks counts as for folder play.
//
// --seconds ends the run also as soon as Message 11 reports S seconds or
// more of the playing track. --save writes, after the run's stop and
// before the eject, partition 0's records of command 107 into FILE, one
// line each: the kind, a blank and the record's bytes in lower-case hex
// (the full state, kind 0, and in a mix mode the shuffle history as kind 3
// chunks: the flags int, bit 0 first and bit 1 last, then at most 508
// bytes). --restore hands the records of such a file back before playing
// (with --db once the database is usable) with command 14 as the
// application's last-state memory does, printing "restore KIND RESULT"
// for each final answer, then plays from the restored position (c_Play).
//
// --back N, once K tracks played, steps back N times (command 4 with -1,
// the next step as soon as the track before is announced) and then stops:
// in a mix mode back through the titles played, then past them.
//
// Modes: 0 repeat medium (default), 2 repeat folder, 3 repeat tree, 4 repeat
// track, 16 mix medium, 18 mix folder, 19 mix tree. A track counts as played
// when its audio started and it did not fail; the exit status is 0 when K
// tracks played, 1 when fewer did (a folder of unplayable files plays none).
// Without QRN_ROOT the run uses a temporary folder in $TMPDIR (or /tmp) and
// removes it at exit.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/hmi/i18n/QrnI18nInitialisator.h"
#include "app/media/common/database/Database.h"
#include "common/ipc/Ipc.h"
#include "common/utils/Paths.h"
#include "tools/fsplay/FSPlayerHarness.h"
#include "tools/fsplay/LastStateMemory.h"
#include "tools/common/Help.h"
#include "tools/common/ToolRun.h"


using qrn::halden2::media::common::FSPlayerHarness;
using qrn::halden2::media::common::LastStateMemory;
using qrn::halden2::media::common::Message;

namespace {

const int32_t CMD_PLAY = 2;
const int32_t CMD_STOP = 3;
const int32_t CMD_ADVANCE = 4;
const int32_t CMD_SET_MODE = 5;
const int32_t CMD_PLAY_LEFT_MOST = 15;
const uint32_t TRACK_TIMEOUT_MS = 120000;
// A synchronisation of a large medium through the player's turns.
const uint32_t SYNC_TIMEOUT_MS = 3600000;

struct DatabaseOptions {
    bool enabled = false;
    // --db-list: the query code and up to three ids; code 0 when not asked.
    uint32_t listPath[4] = {0, 0, 0, 0};
    // --db-play: the same for the list to play.
    uint32_t playPath[4] = {0, 0, 0, 0};
    std::string identifier;
    int coverMode = 1;
    bool turnStats = false;
};

// The run's end and its last state.
struct RunOptions {
    int mode = 0;
    int tracks = 1;
    // Ends the run at this play time of a track; -1 for none.
    int seconds = -1;
    std::string saveFile;
    std::string restoreFile;
    // Steps back after the tracks played.
    int back = 0;
};

bool isMixMode(int mode) { return mode >= 16 && mode <= 19; }

// Hands the saved records back; false when the file cannot be read.
bool restoreState(FSPlayerHarness& harness, const std::string& file)
{
    std::vector<LastStateMemory::Record> records;
    if (!LastStateMemory::readFile(file, records)) {
        std::fprintf(stderr, "fsplay: %s is not a saved state\n", file.c_str());
        return false;
    }
    LastStateMemory memory(harness);
    for (const LastStateMemory::Record& record : records)
        std::printf("restore %d %d\n", record.kind, memory.load(0, record));
    std::fflush(stdout);
    return true;
}

bool saveState(FSPlayerHarness& harness, const std::string& file)
{
    const int32_t mode = harness.command(109, {0}).getInt();
    LastStateMemory memory(harness);
    if (!LastStateMemory::writeFile(file, memory.save(0, isMixMode(mode)))) {
        std::fprintf(stderr, "fsplay: cannot write %s\n", file.c_str());
        return false;
    }
    return true;
}

// Runs until the player has no background work left; with `stats`, prints
// the number of tag-reader turns and the 99th percentile and maximum of
// their lengths as the task thread sees them (from the post of the turn to
// the arrival of its completion) on the error output.
bool runBackgroundWork(FSPlayerHarness& harness, bool stats)
{
    if (!stats)
        return harness.waitForQuiet(SYNC_TIMEOUT_MS);
    using Clock = std::chrono::steady_clock;
    std::vector<double> turns;
    const int tagReader = qrn::halden2::media::common::FSPlayer::op_TagReader;
    int last = 0;
    uint32_t posts = harness.player().getPostCount();
    Clock::time_point started;
    const bool done = harness.runUntil([&] {
        const int op = harness.player().getCurrentOperation();
        const uint32_t count = harness.player().getPostCount();
        if (count == posts && op == last)
            return op == 0;
        const Clock::time_point now = Clock::now();
        if (last == tagReader)
            turns.push_back(std::chrono::duration<double, std::milli>(now - started).count());
        started = now;
        last = op;
        posts = count;
        return op == 0;
    }, SYNC_TIMEOUT_MS) && harness.waitForQuiet(SYNC_TIMEOUT_MS);
    std::sort(turns.begin(), turns.end());
    const double p99 = turns.empty() ? 0.0 : turns[std::min(turns.size() - 1, turns.size() * 99 / 100)];
    std::fprintf(stderr, "tag-reader turns: %zu, p99 %.2f ms, max %.2f ms\n", turns.size(), p99,
                 turns.empty() ? 0.0 : turns.back());
    return done;
}

const int32_t CMD_DB_QUERY = 300;
const int32_t CMD_DB_COUNT = 350;
const int32_t CMD_DB_TITLE = 353;
const int32_t CMD_DB_ENTRY = 358;
const int32_t MSG_DB_STATE = 23;
const int32_t MSG_DB_QUERY_DONE = 34;
const int32_t MSG_DB_ENTRY_DONE = 35;
const int32_t MSG_DB_TITLE_DONE = 36;
const uint32_t BROWSE_TIMEOUT_MS = 60000;

// Sends a browse command until its first int is not `notYet`, waiting for
// the completion message in between; the reply, or an empty one on a
// timeout.
qrn::common::ipc::RpcBuffer askUntilAnswered(FSPlayerHarness& harness, int32_t id, const std::vector<int64_t>& args,
                                             int32_t notYet, int32_t completion)
{
    for (;;) {
        const size_t from = harness.messages().size();
        qrn::common::ipc::RpcBuffer reply = harness.command(id, args);
        if (reply.getSize() < 4 || reply.peekInt() != notYet)
            return reply;
        if (harness.waitForMessage(completion, from, BROWSE_TIMEOUT_MS, 0) < 0) {
            std::fprintf(stderr, "fsplay: no Message %d for command %d\n", completion, id);
            return qrn::common::ipc::RpcBuffer();
        }
    }
}

const int32_t CMD_PLAY_ENTRY = 253;

// Runs until Message 23 of partition 0 says its database is usable.
bool waitForUsableDatabase(FSPlayerHarness& harness)
{
    size_t seen = 0;
    const bool usable = harness.runUntil([&] {
        for (; seen < harness.messages().size(); ++seen) {
            const Message& m = harness.messages()[seen];
            if (m.kind == MSG_DB_STATE && m.index == 0 && (m.value & 1) != 0)
                return true;
        }
        return false;
    }, SYNC_TIMEOUT_MS);
    if (!usable)
        std::fprintf(stderr, "fsplay: the database did not become usable\n");
    return usable;
}

// Shows a list in browser slot 0; false when it did not answer.
bool queryList(FSPlayerHarness& harness, const uint32_t* path)
{
    const std::vector<int64_t> query = {0, 0, path[0], path[1], path[2], path[3], 0};
    return askUntilAnswered(harness, CMD_DB_QUERY, query, 1, MSG_DB_QUERY_DONE).getSize() >= 4;
}

// Chooses the first title of the --db-play list with command 253.
bool playDatabaseList(FSPlayerHarness& harness, const DatabaseOptions& db)
{
    if (!waitForUsableDatabase(harness) || !queryList(harness, db.playPath))
        return false;
    qrn::common::ipc::RpcBuffer record = askUntilAnswered(harness, CMD_DB_TITLE, {0, 0}, 0, MSG_DB_TITLE_DONE);
    record.getInt();
    const int64_t id = record.getInt64();
    if (record.hasError() || id == 0) {
        std::fprintf(stderr, "fsplay: list %u has no first title\n", db.playPath[0]);
        return false;
    }
    harness.command(CMD_PLAY_ENTRY, {0, 0, id}, {false, false, true});
    return true;
}

// Browses the list of --db-list in slot 0 and prints its entries; false
// when the database did not become usable or the list did not answer.
bool listDatabase(FSPlayerHarness& harness, const DatabaseOptions& db)
{
    if (!waitForUsableDatabase(harness))
        return false;
    const int64_t code = db.listPath[0];
    const std::vector<int64_t> query = {0, 0, code, db.listPath[1], db.listPath[2], db.listPath[3], 0};
    if (askUntilAnswered(harness, CMD_DB_QUERY, query, 1, MSG_DB_QUERY_DONE).getSize() < 4)
        return false;
    qrn::common::ipc::RpcBuffer count = harness.command(CMD_DB_COUNT, {0});
    if (count.getSize() < 4) {
        std::fprintf(stderr, "fsplay: list %lld did not answer\n", static_cast<long long>(code));
        return false;
    }
    const int32_t n = count.getInt();
    const bool titles = code >= 257;
    for (int32_t index = 0; index < n; ++index) {
        qrn::common::ipc::RpcBuffer record =
            askUntilAnswered(harness, titles ? CMD_DB_TITLE : CMD_DB_ENTRY, {0, index}, 0,
                             titles ? MSG_DB_TITLE_DONE : MSG_DB_ENTRY_DONE);
        record.getInt();
        const int64_t id = record.getInt64();
        const std::string name = record.getString();
        const std::string title = record.getString();
        if (record.hasError())
            return false;
        std::printf("entry %d %lld %s\n", index, static_cast<long long>(id), (titles ? title : name).c_str());
    }
    std::fflush(stdout);
    return true;
}

qrn::common::ipc::Object* waitForSink()
{
    for (int i = 0; i < 500; ++i) {
        if (qrn::common::ipc::Object* sink = qrn::common::ipc::getNamedObject("qrn.audio.svc.stereo.user"))
            return sink;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return nullptr;
}

// Plays `tracks` tracks; 0 when they all played and the last one ended.
int play(const std::string& folder, qrn::common::ipc::Object* sink, const RunOptions& run, const DatabaseOptions& db)
{
    const int mode = run.mode;
    const int tracks = run.tracks;
    FSPlayerHarness harness("qrn.halden2.media.FsPlay", sink);
    std::string identifier = "ID";
    if (db.enabled) {
        char real[PATH_MAX];
        identifier = !db.identifier.empty() ? db.identifier
                                            : (::realpath(folder.c_str(), real) != nullptr ? std::string(real) : folder);
        qrn::halden2::media::common::database::Database::Settings.m_CoverMode = db.coverMode;
        qrn::halden2::media::common::database::Database::Settings.m_CoverArtDatabase = db.coverMode == 2;
        if (!harness.enableDatabase()) {
            std::fprintf(stderr, "fsplay: cannot make the media folder below $QRN_ROOT\n");
            return 1;
        }
    }
    int played = 0;
    // The track sent last started its audio and has not failed.
    bool audio = false;
    bool done = false;
    bool timeUp = false;
    int backLeft = run.back;
    harness.onMessage = [&](const Message& m) {
        std::printf("message %d %d %d %d\n", m.kind, m.index, m.value, m.value2);
        std::fflush(stdout);
        if (done)
            return;
        if (m.kind == 10) {
            played += audio ? 1 : 0;
            audio = false;
            if (played >= tracks && backLeft > 0) {
                --backLeft;
                harness.command(CMD_ADVANCE, {0, -1});
            } else if (played >= tracks) {
                harness.command(CMD_STOP, {0, 0});
                done = true;
            }
        } else if (m.kind == 18) {
            audio = true;
        } else if (m.kind == 17) {
            audio = false;
        } else if (m.kind == 40) {
            done = true;
        } else if (m.kind == 11 && m.index == 0 && run.seconds >= 0 && m.value >= run.seconds) {
            harness.command(CMD_STOP, {0, 0});
            timeUp = true;
            done = true;
        }
    };
    harness.setLanguage("en_GB");
    harness.uncork();
    harness.insert(folder, identifier);
    if (!harness.player().isAnyPartitionReady()) {
        std::fprintf(stderr, "fsplay: %s holds nothing to play\n", folder.c_str());
        harness.eject();
        if (db.enabled)
            std::printf("database -\n");
        return 1;
    }
    if (db.listPath[0] != 0) {
        const bool listed = listDatabase(harness, db);
        harness.eject();
        const std::string& file = harness.ejectedDatabaseFile();
        std::printf("database %s\n", file.empty() ? "-" : file.c_str());
        return listed ? 0 : 1;
    }
    if (tracks == 0) {
        const bool idle = runBackgroundWork(harness, db.turnStats);
        harness.eject();
        if (db.enabled) {
            const std::string& file = harness.ejectedDatabaseFile();
            std::printf("database %s\n", file.empty() ? "-" : file.c_str());
        }
        return idle ? 0 : 1;
    }
    if (mode != 0)
        harness.command(CMD_SET_MODE, {0, mode});
    if (!run.restoreFile.empty()) {
        if ((db.enabled && !waitForUsableDatabase(harness)) || !restoreState(harness, run.restoreFile)) {
            harness.eject();
            return 1;
        }
        harness.command(CMD_PLAY, {0});
    } else if (db.playPath[0] != 0) {
        if (!playDatabaseList(harness, db)) {
            harness.eject();
            std::printf("database %s\n", harness.ejectedDatabaseFile().empty() ? "-"
                                                                             : harness.ejectedDatabaseFile().c_str());
            return 1;
        }
    } else {
        harness.command(CMD_PLAY_LEFT_MOST, {0});
    }
    harness.runUntil([&] { return done; }, TRACK_TIMEOUT_MS * static_cast<uint32_t>(tracks + run.back));
    harness.runFor(200);
    const bool saved = run.saveFile.empty() || saveState(harness, run.saveFile);
    harness.eject();
    if (db.enabled) {
        const std::string& file = harness.ejectedDatabaseFile();
        std::printf("database %s\n", file.empty() ? "-" : file.c_str());
    }
    if (played < tracks && !timeUp) {
        std::fprintf(stderr, "fsplay: %d of %d tracks played\n", played, tracks);
        return 1;
    }
    return saved ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    const char* const usage =
        "usage: fsplay FOLDER OUT.wav [--db [--id IDENTIFIER] [--cover-mode C] [--turn-stats]\n"
        "              [--db-list CODE [ID1 [ID2 [ID3]]] | --db-play CODE [ID1 [ID2 [ID3]]]]] [--mode N]\n"
        "              [--tracks K] [--seconds S] [--save FILE] [--restore FILE] [--back N]\n";
    if (qrn::tools::asksForHelp(argc, argv)) {
        std::fputs(usage, stdout);
        return 0;
    }
    std::string plain[2];
    int count = 0;
    RunOptions run;
    int& mode = run.mode;
    int& tracks = run.tracks;
    DatabaseOptions db;
    bool dbOptionWithoutDb = false;
    bool listOk = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--db")
            db.enabled = true;
        else if (a == "--id" && i + 1 < argc) {
            db.identifier = argv[++i];
            dbOptionWithoutDb = true;
        } else if (a == "--turn-stats") {
            db.turnStats = true;
            dbOptionWithoutDb = true;
        } else if (a == "--cover-mode" && i + 1 < argc) {
            db.coverMode = std::atoi(argv[++i]);
            dbOptionWithoutDb = true;
        } else if ((a == "--db-list" || a == "--db-play") && i + 1 < argc) {
            uint32_t* path = a == "--db-list" ? db.listPath : db.playPath;
            path[0] = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
            for (int k = 1; k < 4 && i + 1 < argc && std::isdigit(static_cast<unsigned char>(argv[i + 1][0])); ++k)
                path[k] = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
            listOk = listOk && qrn::halden2::media::common::database::Database::Query::isQueryValid(path[0]) &&
                     (path == db.listPath || path[0] >= 257);
            dbOptionWithoutDb = true;
        } else if (a == "--mode" && i + 1 < argc)
            mode = std::atoi(argv[++i]);
        else if (a == "--tracks" && i + 1 < argc)
            tracks = std::atoi(argv[++i]);
        else if (a == "--seconds" && i + 1 < argc)
            run.seconds = std::atoi(argv[++i]);
        else if (a == "--save" && i + 1 < argc)
            run.saveFile = argv[++i];
        else if (a == "--restore" && i + 1 < argc)
            run.restoreFile = argv[++i];
        else if (a == "--back" && i + 1 < argc)
            run.back = std::atoi(argv[++i]);
        else if (a.compare(0, 2, "--") != 0 && count < 2)
            plain[count++] = a;
        else
            count = 3;
    }
    const bool modeOk = mode == 0 || mode == 2 || mode == 3 || mode == 4 || mode == 16 || mode == 18 || mode == 19;
    const bool dbOk = (db.enabled || !dbOptionWithoutDb) && db.coverMode >= 1 && db.coverMode <= 2;
    const bool stateOk = run.restoreFile.empty() || (db.playPath[0] == 0 && db.listPath[0] == 0 && tracks > 0);
    if (count != 2 || !modeOk || tracks < 0 || (tracks == 0 && !db.enabled) || !dbOk || !listOk || !stateOk ||
        (run.seconds < 0 && run.seconds != -1) || run.back < 0 || (run.back > 0 && tracks == 0)) {
        std::fputs(usage, stderr);
        return 2;
    }
    const qrn::tools::TemporaryRoot root("fsplay");
    if (!qrn::tools::setUpLanguageData())
        std::fprintf(stderr, "fsplay: no ICU data (is icupkg installed?); names sort by bytes\n");
    // The stand-in ends with fsplay even when fsplay is killed and cannot
    // end it.
    const pid_t service = qrn::tools::startSibling(argv[0], "audiosvc", {"--wav", plain[1]}, -1, -1,
                                                   qrn::tools::SiblingLife::EndsWithTool);
    qrn::common::ipc::Object* sink = service > 0 ? waitForSink() : nullptr;
    if (sink == nullptr) {
        std::fprintf(stderr, "fsplay: the audio-service stand-in did not start\n");
        if (service > 0)
            ::kill(service, SIGTERM);
        return 1;
    }
    const int result = play(plain[0], sink, run, db);
    int status = 0;
    ::kill(service, SIGTERM);
    ::waitpid(service, &status, 0);
    return result;
}
