// The parameter that travels with an event to every action of a state
// machine; the concrete machine defines its own type.
#pragma once

#include "common/props/Cloneable.h"

namespace qrn { namespace common { namespace stm {

class IEventParameter : public props::Cloneable<IEventParameter> {
public:
    ~IEventParameter() override {}
};

}}}
