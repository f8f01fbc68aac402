// Base class that forbids copying and assignment. Objects that own a thread,
// a lock or an OS handle derive from it so that the compiler refuses copies.
#pragma once

namespace qrn { namespace common { namespace props {

class Uncopyable {
protected:
    Uncopyable() = default;
    ~Uncopyable() = default;
public:
    Uncopyable(const Uncopyable&) = delete;
    Uncopyable& operator=(const Uncopyable&) = delete;
};

}}}
