#pragma once
// Replaces the global allocation operators of the one test program that includes it (include it
// from exactly one source file) and counts the allocations a thread makes inside an
// AllocationScope. Other threads (a worker inside ONNX Runtime, say) are not counted.

#include <cstdlib>
#include <new>

// The replaced operators pair malloc with free on purpose; GCC cannot see that through inlining.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace rvl::testing {

namespace allocation_detail {
inline thread_local bool counting = false;
inline thread_local long count = 0;
} // namespace allocation_detail

class AllocationScope {
public:
    AllocationScope()
    {
        allocation_detail::count = 0;
        allocation_detail::counting = true;
    }
    ~AllocationScope() { allocation_detail::counting = false; }
    AllocationScope(const AllocationScope&) = delete;
    AllocationScope& operator=(const AllocationScope&) = delete;

    long allocations() const { return allocation_detail::count; }
};

} // namespace rvl::testing

void* operator new(std::size_t size)
{
    if (rvl::testing::allocation_detail::counting)
        ++rvl::testing::allocation_detail::count;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size)
{
    return operator new(size);
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete[](void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}
