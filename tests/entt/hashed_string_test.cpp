/*
 * Checks the hashed_string hash function and its compile-time literals against run-time texts.
 */
#include "entt/core/hashed_string.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace entt::literals;

TEST(HashedString, IsThirtyTwoBitFnv1a) {
    const struct {
        const char* text;
        entt::hashed_string::hash_type hash;
    } cases[] = {
        {"", 2166136261u}, {"a", 0xe40c292cu}, {"foobar", 0xbf9cf968u},
    };
    // The value is computed both by the static function and by a constructed object, and each must
    // match the 32-bit FNV-1a result. The empty text hashes to the loop's starting value.
    for (const auto& c : cases) {
        EXPECT_EQ(entt::hashed_string::value(c.text), c.hash) << c.text;
        EXPECT_EQ(entt::hashed_string{c.text}.value(), c.hash) << c.text;
    }
}

TEST(HashedString, LiteralsAndRunTimeTextsAgree) {
    static_assert(entt::hashed_string{"sprites"}.value() == "sprites"_hs, "literal hashes are constant");
    const std::string text = "sprites";
    const entt::hashed_string runtime{text.c_str()};
    constexpr entt::hashed_string literal = "sprites";
    EXPECT_EQ(runtime, literal);
    EXPECT_EQ(static_cast<entt::hashed_string::hash_type>(runtime), "sprites"_hs);
    EXPECT_STREQ(runtime.data(), "sprites");
    EXPECT_NE(entt::hashed_string{"static"}, literal);
}
