// Lets one thread end the reads that another thread waits in. The decoder
// thread holds one for the job it runs: the HTTP readers of the job attach
// to it while they live, and a stop of the job aborts them, so that the
// worker opening a dripping stream (its probe, its tag read, its play-time
// estimate) or a player's background read comes back at once instead of
// waiting for the network's time-out. An abort holds until reset: a reader
// made after it, for the job that is being left, fails at once too.
//
// It also counts the answers the job's reads get (a response head, a read
// that got what it waited for), so that the decoder can tell a server that
// is slow but answers from one that sends nothing.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "lib/media/demux/AsyncReader.h"

namespace qrn { namespace media { namespace demux {

class ReadAbort {
public:
    ReadAbort() = default;
    ReadAbort(const ReadAbort&) = delete;
    ReadAbort& operator=(const ReadAbort&) = delete;

    // A new job: reads may run again.
    void reset()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Aborted = false;
    }

    // Aborts every attached reader and every one that attaches until the
    // next reset. Any thread. The readers are told under the lock, so that
    // none is destroyed while it is being told (detach waits for the lock).
    void abort()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Aborted = true;
        for (AsyncReader* reader : m_Readers) {
            reader->abort();
        }
    }

    // Whether the job's reads were ended on purpose (a stop), so that the
    // failure they cause is no fault to report.
    bool isAborted()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Aborted;
    }

    // For the readers. attach is false (and nothing is attached) once
    // aborted. After detach has returned, abort no longer touches the reader.
    bool attach(AsyncReader* reader)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_Aborted) {
            return false;
        }
        m_Readers.push_back(reader);
        return true;
    }

    void detach(AsyncReader* reader)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Readers.erase(std::remove(m_Readers.begin(), m_Readers.end(), reader), m_Readers.end());
    }

    // For the readers, any thread: a read of the job was answered.
    void noteAnswer() { m_Answers.fetch_add(1, std::memory_order_relaxed); }
    // The answers so far; only its changes mean anything.
    uint32_t getAnswers() const { return m_Answers.load(std::memory_order_relaxed); }

private:
    std::mutex m_Mutex;
    std::atomic<uint32_t> m_Answers{0};
    bool m_Aborted = false;
    std::vector<AsyncReader*> m_Readers;
};

}}}
