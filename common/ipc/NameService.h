// Reaches named objects across processes (inside of the IPC layer). A name
// published by this process gets a listening Unix-domain socket of that name
// in the IPC directory (QRN_IPC_DIR, default Paths::resolve(Paths::IPC));
// one acceptor thread serves all of them and starts a ServerSession per
// connection. While a process serves a name it holds a lock on the file
// "<name>.lock" beside the socket, so that no second process can take the
// name over, even when both start at once. Another process opens the name by connecting to its socket. A
// socket left behind by a process that ended is replaced; one that a live
// process still serves is left alone, and publishing fails.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/ipc/Object.h"

namespace qrn { namespace common { namespace ipc { namespace detail {

class NameService {
public:
    static NameService& instance();
    static std::string directory();

    // False when the name cannot be served to others (another process
    // serves it, or no socket can be made).
    bool publish(const std::string& name);
    void withdraw(const std::string& name);
    // A handle on the name of another process, or null.
    Object* open(const std::string& name);
    // In the child after fork (single-threaded, lock free): forgets the
    // parent's names, sockets and threads, so that the child reaches the
    // parent's names through their sockets.
    static void forkChild();

private:
    NameService();
    void run();
    void wake();

    std::mutex m_Mutex;
    std::map<std::string, int> m_Listeners;   // name -> listening socket
    std::map<std::string, int> m_Locks;       // name -> its locked lock file
    std::vector<int> m_Closing;               // closed by the acceptor
    int m_Wake[2] = {-1, -1};
    bool m_Started = false;
};

}}}}
