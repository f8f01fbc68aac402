// A list of objects it owns, in the order added: appending takes ownership
// (an object whose append fails is deleted first), and the list deletes its
// objects last first. Services and client stubs keep their actions and
// state variables in it.
#pragma once

#include <cstddef>
#include <vector>

#include "common/errors/Assert.h"

namespace qrn { namespace media { namespace upnp { namespace soap {

template <typename T>
class OwningList {
public:
    OwningList() = default;
    OwningList(const OwningList&) = delete;
    OwningList& operator=(const OwningList&) = delete;
    ~OwningList() { clear(); }

    T* append(T* p)
    {
        QRN_ASSERT_FATAL(p != NULL);
        try {
            m_Items.push_back(p);
        } catch (...) {
            delete p;
            throw;
        }
        return p;
    }
    void clear()
    {
        while (!m_Items.empty()) {
            delete m_Items.back();
            m_Items.pop_back();
        }
    }
    size_t size() const { return m_Items.size(); }
    T* operator[](size_t index) const { return m_Items[index]; }
    typename std::vector<T*>::const_iterator begin() const { return m_Items.begin(); }
    typename std::vector<T*>::const_iterator end() const { return m_Items.end(); }

private:
    std::vector<T*> m_Items;
};

}}}}
