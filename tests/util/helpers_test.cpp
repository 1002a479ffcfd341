/*
 * Checks small utilities from util/helpers.h against tables of inputs, and with counters that
 * record when cleanup code runs. The tests that read a counter reset it first.
 */
#include "util/helpers.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

// Values already aligned stay where they are (112 to 16, 0 to 64), and alignment 1 changes
// nothing. 100 to 16 rises to 112, the next multiple.
TEST(Align, RaisesToTheNextMultipleOfAPowerOfTwo) {
    const struct {
        intptr_t pointer;
        uintptr_t alignment;
        intptr_t expected;
    } cases[] = {
        {100, 16, 112}, {112, 16, 112}, {4097, 8, 4104}, {4097, 1, 4097}, {0, 64, 0}, {1, 4096, 4096},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(helpers::align(c.pointer, c.alignment), c.expected) << c.pointer << " to " << c.alignment;
    }
}

// The last element takes the removed one's place, so order is not kept: removing index 0 of {1, 2,
// 3} gives {3, 2}. Removing the last or only element just shortens the vector.
TEST(Remove, MovesTheLastElementIntoTheGap) {
    const struct {
        std::vector<int> before;
        size_t index;
        std::vector<int> after;
    } cases[] = {
        {{1, 2, 3}, 0, {3, 2}},
        {{1, 2, 3}, 1, {1, 3}},
        {{1, 2, 3}, 2, {1, 2}},
        {{7}, 0, {}},
    };
    for (const auto& c : cases) {
        std::vector<int> values = c.before;
        helpers::remove(values, c.index);
        EXPECT_EQ(values, c.after);
    }
}

TEST(ExitScopeObj, RunsOnceWhenAnExceptionLeavesTheScope) {
    int runs = 0;
    try {
        helpers::exit_scope_obj guard([&runs] { ++runs; });
        throw std::runtime_error("leave");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(runs, 1);
}

// The guards are destroyed in reverse order of declaration, so the second one runs first.
TEST(ExitScopeObj, GuardsEndInReverseOrder) {
    std::vector<int> order;
    {
        helpers::exit_scope_obj first([&order] { order.push_back(1); });
        helpers::exit_scope_obj second([&order] { order.push_back(2); });
    }
    EXPECT_EQ(order, (std::vector<int>{2, 1}));
}

namespace {

// Counts destroyInt calls; each test resets it before use.
int destroyed = 0;
int* createNull(int) { return nullptr; }
int* createInt(int value) { return new int(value); }
void destroyInt(int* value) {
    ++destroyed;
    delete value;
}

} // namespace

TEST(UniqueMakerObj, OwnsWhatTheCreateFunctionReturns) {
    destroyed = 0;
    {
        auto made = helpers::ptr<int>(createInt, destroyInt).construct(5);
        ASSERT_TRUE(made);
        EXPECT_EQ(*made, 5);
    }
    EXPECT_EQ(destroyed, 1);
}

TEST(UniqueMakerObj, NullResultNeverReachesTheDestroyFunction) {
    destroyed = 0;
    {
        auto made = helpers::ptr<int>(createNull, destroyInt).construct(5);
        EXPECT_FALSE(made);
    }
    EXPECT_EQ(destroyed, 0);
}
