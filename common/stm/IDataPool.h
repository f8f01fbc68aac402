// The context object of a state machine: every guard and action gets it. A
// generated machine owns one of its own concrete type.
#pragma once

namespace qrn { namespace common { namespace stm {

class IDataPool {
public:
    virtual ~IDataPool() {}
};

}}}
