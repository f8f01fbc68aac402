/*
 * Runs one pthread per object. Both start calls end in launch(), which creates the thread on
 * trampoline(); that calls preExecute(), run() and postExecute() in turn on the new thread.
 * launch() and join() share a mutex, and since the started flag is never cleared, an object runs
 * at most once.
 */
#include "common/system/Thread.h"

#include <climits>
#include <cstring>
#include <time.h>

#include "common/errors/SystemException.h"

namespace qrn { namespace common { namespace system {

namespace {
// Points at the name inside the running Thread object; null on threads that trampoline() did not
// start.
thread_local const std::string* t_CurrentName = nullptr;

// Sanitizer runtimes need far more stack than the unit's threads are given;
// such builds scale the requested size so that the measure stays the product's.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
const size_t kStackScale = 8;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
const size_t kStackScale = 8;
#else
const size_t kStackScale = 1;
#endif
#else
const size_t kStackScale = 1;
#endif
}

Thread::Thread(const std::string& name, Runnable* runnable) : m_Name(name), m_Runnable(runnable) {}

// A subclass's own members are already destroyed here, so a subclass whose run() uses them has to
// join earlier.
Thread::~Thread()
{
    join();
}

void Thread::run()
{
    if (m_Runnable) {
        m_Runnable->run();
    }
}

void Thread::start()
{
    launch(0);
}

void Thread::startWithStackSize(size_t stackSize)
{
    launch(stackSize);
}

void Thread::launch(size_t stackSize)
{
    std::lock_guard<std::mutex> lock(m_JoinMutex);
    if (m_Started) {
        return;
    }
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (stackSize) {
        size_t size = stackSize * kStackScale;
        // pthread_attr_setstacksize refuses sizes below this minimum, so smaller requests are
        // raised to it.
        if (size < static_cast<size_t>(PTHREAD_STACK_MIN)) {
            size = PTHREAD_STACK_MIN;
        }
        pthread_attr_setstacksize(&attr, size);
    }
    int rc = pthread_create(&m_Handle, &attr, &Thread::trampoline, this);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        throw errors::SystemException("Thread::start: cannot create thread " + m_Name + ": " + std::strerror(rc));
    }
    // Set only after the create succeeded, so a start that threw can be tried again.
    m_Started = true;
    m_Joined = false;
}

void* Thread::trampoline(void* self)
{
    Thread* t = static_cast<Thread*>(self);
    t_CurrentName = &t->m_Name;
    std::string osName = t->m_Name.substr(0, OS_NAME_LIMIT);
    pthread_setname_np(pthread_self(), osName.c_str());
    t->preExecute();
    t->run();
    t->postExecute();
    t_CurrentName = nullptr;
    return nullptr;
}

void Thread::join()
{
    // Held during the wait: a second caller blocks here and then finds m_Joined set, as a pthread
    // may be joined only once.
    std::lock_guard<std::mutex> lock(m_JoinMutex);
    if (!m_Started || m_Joined) {
        return;
    }
    // A thread cannot wait for its own end, so this returns with the thread still unjoined.
    if (pthread_equal(m_Handle, pthread_self())) {
        return;
    }
    pthread_join(m_Handle, nullptr);
    m_Joined = true;
}

bool Thread::isStarted() const
{
    return m_Started;
}

void Thread::sleep(uint32_t ms)
{
    struct timespec ts;
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    // When a signal interrupts the sleep, nanosleep leaves the remaining time in ts, and the loop
    // sleeps on for that.
    while (nanosleep(&ts, &ts) != 0) {
    }
}

std::string Thread::currentName()
{
    if (t_CurrentName) {
        return *t_CurrentName;
    }
    char buf[32] = {0};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    return buf;
}

}}}
