// qrn-persmaster: stand-in for the unit's persistence master, for tests and
// desktop runs. Serves the persistence protocol on the named object
// "qrn.persmaster.tx" and keeps the records in an SQLite file (table
// "records": namespace, key, data), so they survive a restart of either side
// and can be read with the sqlite3 tool.
//
//   qrn-persmaster [--db FILE] [--preload NS:KEY=FILE]... [--delay-ms MS] [--silent] [--verbose]
//
// --preload stores a file's bytes as a record at start (the hardware record
// HWINFO, namespace 0x80000001 key 4, comes this way); --delay-ms answers
// every request that much later; --silent takes requests and never answers
// (both to exercise the clients' deadlines). SIGTERM or SIGINT end it.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/ipc/Ipc.h"
#include "common/utils/Paths.h"
#include "tools/peer/ArgText.h"
#include "tools/persmaster/RecordStore.h"
#include "tools/persmaster/RequestHandler.h"
#include "tools/common/Help.h"
#include "tools/common/StopSignals.h"

using namespace qrn::common::ipc;
using qrn::common::utils::Paths;
using qrn::tools::persmaster::RecordStore;
using qrn::tools::persmaster::RequestHandler;
using qrn::tools::peer::parseNumber;

namespace {

const char* const NAME = "qrn.persmaster.tx";
const char* const DEFAULT_DB = "/qrn/var/persmaster/records.sqlite";
// Largest request taken: a store of a record above this is answered 13.
const uint32_t MAX_REQUEST = 1024 * 1024;
// Bounds each wait in receive, so that serve gets back to its check for a stop signal even when no
// request comes.
const uint32_t POLL_MS = 200;

void usage(FILE* out = stderr)
{
    std::fprintf(out,
                 "usage: qrn-persmaster [--db FILE] [--preload NS:KEY=FILE]... [--delay-ms MS] [--silent] [--verbose]\n"
                 "  serves \"%s\"; records in FILE (default $QRN_ROOT%s)\n"
                 "  --preload   store FILE's bytes as the record NS:KEY at start (numbers in C notation)\n"
                 "  --delay-ms  answer every request MS milliseconds late\n"
                 "  --silent    take requests and never answer them\n"
                 "  statuses: 0 done, 5 record never stored (final), 13 malformed request,\n"
                 "            20 the record file failed (may pass)\n",
                 NAME, DEFAULT_DB);
}

struct Preload {
    uint32_t nameSpace;
    uint32_t key;
    std::string file;
};

struct Options {
    std::string db;
    std::vector<Preload> preloads;
    unsigned delayMs = 0;
    bool silent = false;
    bool verbose = false;
};

// Splits at the first colon and the first equals sign, and the colon must come first. In
// "0x80000001:4=hw.bin" they are at 10 and 12, which gives the namespace, the key "4" and the file
// "hw.bin". Later colons or equals signs belong to the file name. An empty file name is refused by
// the last condition, which also does the assignment.
bool parsePreload(const std::string& text, Preload& preload)
{
    size_t colon = text.find(':');
    size_t equals = text.find('=');
    return colon != std::string::npos && equals != std::string::npos && colon < equals &&
           parseNumber(text.substr(0, colon), preload.nameSpace) &&
           parseNumber(text.substr(colon + 1, equals - colon - 1), preload.key) &&
           !(preload.file = text.substr(equals + 1)).empty();
}

// On false the options may be partly filled, so the caller must not use them. A repeated --db or
// --delay-ms replaces the earlier value, while each --preload adds a record.
bool parseOptions(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        uint32_t number = 0;
        if (arg == "--silent") {
            o.silent = true;
        } else if (arg == "--verbose") {
            o.verbose = true;
        } else if (i + 1 >= argc) {
            // The options tested below take a value, so a last argument that is neither flag above
            // ends here, before argv[++i] could step past the arguments.
            return false;
        } else if (arg == "--db") {
            o.db = argv[++i];
        } else if (arg == "--preload") {
            Preload preload;
            if (!parsePreload(argv[++i], preload)) {
                return false;
            }
            o.preloads.push_back(preload);
        } else if (arg == "--delay-ms" && parseNumber(argv[++i], number)) {
            o.delayMs = number;
        } else {
            return false;
        }
    }
    return true;
}

// Reads the whole file into memory and stores it like a client's record, but without the
// MAX_REQUEST limit, which applies to received requests. An empty file gives a record of size 0.
bool preload(RecordStore& store, const Preload& p)
{
    std::ifstream in(p.file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "qrn-persmaster: cannot read %s\n", p.file.c_str());
        return false;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (store.store(p.nameSpace, p.key, bytes.data(), static_cast<uint32_t>(bytes.size())) != RecordStore::r_Done) {
        std::fprintf(stderr, "qrn-persmaster: cannot store %s: %s\n", p.file.c_str(), store.lastError().c_str());
        return false;
    }
    return true;
}

// A received call waiting for its answer (late or never).
struct Held {
    // The call is initialised with serve's shared buffer, whose bytes the next request overwrites;
    // the reply is a separate copy and stays valid while it waits.
    Transfer call;
    std::vector<uint8_t> reply;
};

// Sends held answers when they fall due, in due order.
class LateReplies {
public:
    explicit LateReplies(Object* end) : m_End(end), m_Thread([this] { run(); }) {}
    // Sets m_Done under the mutex so that run cannot miss it between its check and its wait.
    // Answers not yet due are dropped unsent. The join must come before the members go, since the
    // thread uses them.
    ~LateReplies()
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Done = true;
        }
        m_Changed.notify_all();
        m_Thread.join();
    }

    // Wakes the thread on every addition, because the new answer may be due before the one it is
    // waiting for. Answers with the same due time keep the order in which they were added.
    void add(std::unique_ptr<Held> held, std::chrono::steady_clock::time_point due)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Due.emplace(due, std::move(held));
        m_Changed.notify_all();
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        while (!m_Done) {
            if (m_Due.empty()) {
                m_Changed.wait(lock);
                continue;
            }
            auto first = m_Due.begin();
            // A wake-up before the due time means a new entry, a stop or nothing at all, so the
            // loop starts over and picks the first entry again. The iterator stays valid while the
            // wait releases the mutex: add only inserts, which leaves multimap iterators alone,
            // and only this thread erases.
            if (m_Changed.wait_until(lock, first->first) == std::cv_status::no_timeout) {
                continue;
            }
            std::unique_ptr<Held> held = std::move(first->second);
            m_Due.erase(first);
            // Runs with the mutex held, so an add from serve waits until the reply call returns.
            m_End->reply(held->call, held->reply.data(), static_cast<uint32_t>(held->reply.size()));
        }
    }

    Object* m_End;
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::multimap<std::chrono::steady_clock::time_point, std::unique_ptr<Held>> m_Due;
    bool m_Done = false;
    // Declared last so that the mutex, the condition, the map and m_Done are constructed before
    // the thread starts to use them.
    std::thread m_Thread;
};

void serve(Object* end, RequestHandler& handler, const Options& options, qrn::tools::StopSignals& stop)
{
    std::vector<uint8_t> buffer(MAX_REQUEST);
    // With --silent the calls are kept here until serve returns, so the list grows with every
    // request.
    std::list<std::unique_ptr<Held>> unanswered;
    // Its destructor joins the thread when serve returns, so no late answer can use the object's
    // end after main unlinks it.
    LateReplies late(end);
    while (!stop.asked()) {
        // A fresh Held for each pass, because the one before may still be waiting in a list.
        // Moving the pointer leaves the Transfer itself where receive filled it.
        std::unique_ptr<Held> held(new Held);
        held->call.init(buffer.data(), MAX_REQUEST);
        if (!end->receive(held->call, POLL_MS)) {
            continue;
        }
        if (!held->call.isCall()) {
            continue;
        }
        std::string description;
        uint32_t length = held->call.getLength();
        // A total above the received length marks the request as truncated. The request's head
        // counts towards MAX_REQUEST too, so the largest record that fits is smaller than 1048576
        // bytes by HEAD_SIZE. The request is carried out here even with --silent: a store changes
        // the file although nobody is told.
        held->reply = handler.handle(buffer.data(), length, held->call.getTotalLength() > length, description);
        if (options.verbose) {
            std::printf("qrn-persmaster: %s%s\n", description.c_str(), options.silent ? " (not answered)" : "");
            std::fflush(stdout);
        }
        if (options.silent) {
            unanswered.push_back(std::move(held));
        } else if (options.delayMs) {
            // The delay counts from the end of the handling, not from the arrival of the request.
            late.add(std::move(held), std::chrono::steady_clock::now() + std::chrono::milliseconds(options.delayMs));
        } else {
            end->reply(held->call, held->reply.data(), static_cast<uint32_t>(held->reply.size()));
        }
    }
}

}

int main(int argc, char** argv)
{
    if (qrn::tools::asksForHelp(argc, argv)) {
        usage(stdout);
        return 0;
    }
    Options options;
    if (!parseOptions(argc, argv, options)) {
        usage();
        return 1;
    }
    // Before any thread starts: every thread inherits the blocked signals.
    qrn::tools::StopSignals stop;
    std::string db = options.db.empty() ? Paths::resolve(DEFAULT_DB) : options.db;
    // The directory part is made first: "/tmp/a/r.db" has its last slash at 6, which gives
    // "/tmp/a". A bare file name or a file directly under "/" needs no directory.
    size_t slash = db.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        Paths::makeDirectories(db.substr(0, slash));
    }
    RecordStore store;
    std::string error;
    if (!store.open(db, error)) {
        std::fprintf(stderr, "qrn-persmaster: cannot open %s: %s\n", db.c_str(), error.c_str());
        return 1;
    }
    // Preloads are stored before the name is registered, so a client's first request already finds
    // them. One failure ends the program.
    for (const Preload& p : options.preloads) {
        if (!preload(store, p)) {
            return 1;
        }
    }

    Object* named = nullptr;
    Object* local = nullptr;
    if (!createConnectionPair(named, local) || !registerNamedObject(NAME, named)) {
        std::fprintf(stderr, "qrn-persmaster: cannot register %s\n", NAME);
        return 1;
    }
    // Printed after the registration and flushed at once, so a script that waits for this line can
    // connect as soon as it reads it.
    std::printf("qrn-persmaster: ready, records in %s\n", db.c_str());
    std::fflush(stdout);
    RequestHandler handler(store);
    serve(local, handler, options, stop);
    // The name goes first, then the two ends; serve has returned by now, so neither its loop nor
    // the late thread still uses local.
    unregisterNamedObject(NAME);
    unlinkObject(named);
    unlinkObject(local);
    return 0;
}
