// What a test waits for right now: a WaitNote names a wait (a line from a
// child process, a port that should open, a reply) for as long as it lives.
// The test programs' watchdog prints the open notes when a test comes close
// to its time limit, so that a test ctest ends for taking too long says what
// it was waiting for. Header only: every test program has the watchdog, not
// every one links the support library.
#pragma once

#include <chrono>
#include <list>
#include <mutex>
#include <string>
#include <vector>

namespace qrn { namespace test {

class WaitNote {
public:
    explicit WaitNote(std::string what)
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        m_Entry = r.notes.insert(r.notes.end(), Note{std::move(what), std::chrono::steady_clock::now()});
    }
    ~WaitNote()
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        r.notes.erase(m_Entry);
    }
    WaitNote(const WaitNote&) = delete;
    WaitNote& operator=(const WaitNote&) = delete;

    // The open notes, oldest first, each with how long it has been waiting.
    static std::vector<std::string> open()
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        std::vector<std::string> result;
        auto now = std::chrono::steady_clock::now();
        for (const Note& n : r.notes) {
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - n.since).count();
            result.push_back(n.what + " (for " + std::to_string(ms / 1000) + "." + std::to_string(ms % 1000 / 100)
                             + " s)");
        }
        return result;
    }

private:
    struct Note {
        std::string what;
        std::chrono::steady_clock::time_point since;
    };
    struct Registry {
        std::mutex mutex;
        std::list<Note> notes;
    };
    static Registry& registry()
    {
        static Registry r;
        return r;
    }

    std::list<Note>::iterator m_Entry;
};

}}
