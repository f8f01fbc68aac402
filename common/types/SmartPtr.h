// Reference-counted pointer of the platform. Optional values of events and of
// HMI calls travel in it; a copy shares the pointee and raises the count
// atomically, so copies may be made and dropped on different threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <utility>

namespace qrn { namespace common { namespace types {

namespace detail {
// The count shared by all copies, starting at 1 for the pointer that creates the block. Because
// destroy() is virtual, a SmartPtr converted to another type still deletes the object through the
// type it was adopted with.
struct SmartPtrBlock {
    std::atomic<int> count{1};
    virtual ~SmartPtrBlock() = default;
    virtual void destroy() = 0;
};

template <class T>
struct SmartPtrBlockOf : SmartPtrBlock {
    explicit SmartPtrBlockOf(T* p) : ptr(p) {}
    void destroy() override { delete ptr; ptr = nullptr; }
    T* ptr;
};
}

template <class T>
class SmartPtr {
public:
    SmartPtr() = default;
    SmartPtr(std::nullptr_t) {}
    explicit SmartPtr(T* p) { adopt(p); }
    SmartPtr(const SmartPtr& o) : m_Ptr(o.m_Ptr), m_Block(o.m_Block) { addRef(); }
    SmartPtr(SmartPtr&& o) noexcept : m_Ptr(o.m_Ptr), m_Block(o.m_Block) { o.m_Ptr = nullptr; o.m_Block = nullptr; }
    // Shares the block of the other type's pointer; compiles only where U* converts to T*.
    template <class U>
    SmartPtr(const SmartPtr<U>& o) : m_Ptr(o.m_Ptr), m_Block(o.m_Block) { addRef(); }
    ~SmartPtr() { release(); }

    // The parameter is already a copy or a moved value, so after the swap it carries the old
    // pointee away and releases it on return. Self-assignment is harmless.
    SmartPtr& operator=(SmartPtr o) noexcept { swap(o); return *this; }

    void reset(T* p = nullptr) { SmartPtr(p).swap(*this); }
    void swap(SmartPtr& o) noexcept { std::swap(m_Ptr, o.m_Ptr); std::swap(m_Block, o.m_Block); }

    T* get() const { return m_Ptr; }
    T* operator->() const { return m_Ptr; }
    T& operator*() const { return *m_Ptr; }
    bool isNull() const { return m_Ptr == nullptr; }
    explicit operator bool() const { return m_Ptr != nullptr; }
    int getRefCount() const { return m_Block ? m_Block->count.load() : 0; }

    bool operator==(const SmartPtr& o) const { return m_Ptr == o.m_Ptr; }
    bool operator!=(const SmartPtr& o) const { return m_Ptr != o.m_Ptr; }

private:
    template <class U> friend class SmartPtr;

    // Each call makes a new block with its own count, so p must not belong to another SmartPtr
    // already, or it would be deleted twice. Null gets no block.
    void adopt(T* p)
    {
        if (p) {
            m_Block = new detail::SmartPtrBlockOf<T>(p);
            m_Ptr = p;
        }
    }
    void addRef() { if (m_Block) m_Block->count.fetch_add(1, std::memory_order_relaxed); }
    void release()
    {
        // fetch_sub returns the count before the subtraction: with two copies the first release
        // sees 2 and only lets go, the second sees 1 and deletes. The acquire-release order makes
        // other threads' earlier writes to the object visible before the delete.
        if (m_Block && m_Block->count.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            m_Block->destroy();
            delete m_Block;
        }
        m_Block = nullptr;
        m_Ptr = nullptr;
    }

    T* m_Ptr = nullptr;
    detail::SmartPtrBlock* m_Block = nullptr;
};

template <class T, class... Args>
SmartPtr<T> makeSmart(Args&&... args) { return SmartPtr<T>(new T(std::forward<Args>(args)...)); }

}}}
