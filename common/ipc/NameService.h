// Reaches named objects across processes (inside of the IPC layer). A name
// published by this process gets a listening Unix-domain socket of that name
// in the IPC directory (QRN_IPC_DIR, default Paths::resolve(Paths::IPC));
// another process opens the name by connecting to it and gets a handle whose
// operations travel over the socket.
#pragma once

#include <string>

#include "common/ipc/Object.h"

namespace qrn { namespace common { namespace ipc { namespace detail {

class NameService {
public:
    static NameService& instance();

    void publish(const std::string& name);
    void withdraw(const std::string& name);
    // A handle on the name of another process, or null.
    Object* open(const std::string& name);

private:
    NameService() = default;
};

}}}}
