#pragma once
// Counts the heap allocations made while a counter is alive. The test program
// that links allocation_counter.cpp has its global operator new replaced.

namespace testing_support {

class AllocationCounter {
public:
    AllocationCounter();
    ~AllocationCounter();

    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;

    long count() const;
};

} // namespace testing_support
