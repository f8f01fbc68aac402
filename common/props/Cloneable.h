// Interface of objects that copy themselves through their base: clone()
// returns a new object of the concrete type, owned by the caller.
#pragma once

namespace qrn { namespace common { namespace props {

template <class T>
class Cloneable {
public:
    virtual ~Cloneable() {}
    virtual T* clone() const = 0;
};

}}}
