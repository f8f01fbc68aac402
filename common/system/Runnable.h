// A unit of work that a Thread or a worker runs by calling run().
#pragma once

namespace qrn { namespace common { namespace system {

class Runnable {
public:
    virtual ~Runnable() = default;
    virtual void run() = 0;
};

}}}
