/*
 * Checks that the service locator keeps one shared instance per service type, which can be built
 * in place, replaced by a given pointer, or cleared.
 */
#include "entt/locator/locator.hpp"

#include <gtest/gtest.h>

namespace {

struct Service {
    virtual ~Service() = default;
    virtual int value() const { return 1; }
};

struct Derived : Service {
    explicit Derived(int v) : v{v} {}
    int value() const override { return v; }
    int v;
};

} // namespace

TEST(ServiceLocator, HoldsOneSharedInstancePerServiceType) {
    using locator = entt::service_locator<Service>;
    EXPECT_TRUE(locator::empty());
    EXPECT_TRUE(locator::get().expired());

    locator::set<Derived>(7);
    EXPECT_FALSE(locator::empty());
    EXPECT_EQ(locator::ref().value(), 7);
    EXPECT_EQ(locator::get().lock()->value(), 7);

    auto replacement = std::make_shared<Derived>(9);
    locator::set(replacement);
    EXPECT_EQ(&locator::ref(), replacement.get());
    // The caller's pointer and the locator's own copy make two owners.
    EXPECT_EQ(replacement.use_count(), 2);

    locator::reset();
    EXPECT_TRUE(locator::empty());
    // Reset drops the locator's share, leaving the caller as sole owner.
    EXPECT_EQ(replacement.use_count(), 1);
}
