/*
 * Checks that locator::config keeps one value per key and type for the whole process. The call
 * with a value stores it, the call without one reads it back, and a slot never stored reads as
 * zero. Because slots outlive each test, each test here uses keys that no other test in this file
 * stores to.
 */
#include "services/locator.h"

#include <gtest/gtest.h>

using services::locator;

namespace {
// Slots live for the whole process: these keys are used by this file only.
constexpr entt::id_type first_key = entt::hashed_string::value("test.config.first");
constexpr entt::id_type second_key = entt::hashed_string::value("test.config.second");
} // namespace

TEST(LocatorConfig, ReadsZeroBeforeAnyStore) {
    EXPECT_EQ((locator::config<entt::hashed_string::value("test.config.unset"), float>()), 0.0f);
    EXPECT_EQ((locator::config<entt::hashed_string::value("test.config.unset"), int>()), 0);
}

// A float and an int under first_key are separate slots, so storing 9 as an int leaves the float
// at 2.5, the later of its two stores.
TEST(LocatorConfig, KeepsTheLastStorePerKeyAndType) {
    locator::config<first_key, float>(1.5f);
    locator::config<first_key, float>(2.5f);
    locator::config<second_key, float>(7.0f);
    locator::config<first_key, int>(9);
    EXPECT_EQ((locator::config<first_key, float>()), 2.5f);
    EXPECT_EQ((locator::config<second_key, float>()), 7.0f);
    EXPECT_EQ((locator::config<first_key, int>()), 9);
}

TEST(LocatorConfig, RendererValuesRoundTripAsFloats) {
    using namespace services::renderer_config;
    locator::config<field_of_view, float>(60.0f);
    locator::config<near_distance, float>(0.1f);
    locator::config<far_distance, float>(100.0f);
    locator::config<width, float>(640.0f);
    locator::config<height, float>(480.0f);
    EXPECT_EQ((locator::config<field_of_view, float>()), 60.0f);
    EXPECT_EQ((locator::config<near_distance, float>()), 0.1f);
    EXPECT_EQ((locator::config<far_distance, float>()), 100.0f);
    EXPECT_EQ((locator::config<width, float>()), 640.0f);
    EXPECT_EQ((locator::config<height, float>()), 480.0f);
}
