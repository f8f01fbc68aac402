// A named platform thread. Built with a Runnable it runs that runnable;
// built without one it runs its own run(), which subclasses override. Every
// long-lived active object of the process is one, started with an explicit
// stack size (startWithStackSize) or the library default (start).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <pthread.h>
#include <string>

#include "common/props/Uncopyable.h"
#include "common/system/Runnable.h"

namespace qrn { namespace common { namespace system {

class Thread : private props::Uncopyable {
public:
    explicit Thread(const std::string& name, Runnable* runnable = nullptr);
    // Waits for a started thread to end.
    virtual ~Thread();

    virtual void run();
    virtual void preExecute() {}
    virtual void postExecute() {}
    // Asks run() to return; does nothing unless a subclass overrides it.
    virtual void requestStop() {}

    void start();
    void startWithStackSize(size_t stackSize);
    // Returns once run() has returned; safe to call more than once and on a
    // thread that never started.
    void join();
    bool isStarted() const;

    const std::string& getName() const { return m_Name; }
    static void sleep(uint32_t ms);
    // Name of the calling thread as given to its Thread (or the OS name).
    static std::string currentName();

    // Longest thread name the OS keeps; longer names are cut for the OS only.
    static constexpr size_t OS_NAME_LIMIT = 15;

private:
    static void* trampoline(void* self);
    void launch(size_t stackSize);

    std::string m_Name;
    Runnable* m_Runnable;
    pthread_t m_Handle{};
    std::atomic<bool> m_Started{false};
    bool m_Joined = false;
    std::mutex m_JoinMutex;
};

}}}
