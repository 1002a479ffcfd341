/*
 * Tests the entity registry and its component storages. An identifier holds a 20-bit index below a
 * version counted in steps of 1 << 20. The tests cover creation order, aggregate construction,
 * views over every mix of components and recycling of freed indices with raised versions. They
 * also cover the capacity limit, moves, storage lookups by full identifier, destruction during a
 * walk, and a long random churn checked against a plain map.
 */
#include "entt/entt.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

struct Position {
    float x, y, z;
};

struct Velocity {
    float dz;
};

struct Tag {};

struct Animation {
    float base_image;
    float max_frames;
    float speed;
    float current_frame;
    std::int64_t start_time;
};

// Collects every entity a view yields, failing the test if one comes twice.
template<typename... Component>
std::set<entt::entity> visited(entt::registry& registry) {
    std::set<entt::entity> result;
    registry.view<Component...>().each([&result](entt::entity e, Component&...) {
        EXPECT_TRUE(result.insert(e).second) << "visited twice: " << entt::to_integer(e);
    });
    return result;
}

// While nothing has been destroyed, identifiers start at 0 and rise by one; null is never valid.
TEST(Registry, HandsOutConsecutiveIdentifiersFromZero) {
    entt::registry registry;
    for (std::uint32_t expected = 0; expected < 5; ++expected) {
        const auto e = registry.create();
        EXPECT_EQ(entt::to_integer(e), expected);
        EXPECT_TRUE(registry.valid(e));
    }
    EXPECT_FALSE(registry.valid(entt::null));
    EXPECT_EQ(registry.alive(), 5u);
}

TEST(Registry, AssignBuildsAggregatesInFieldOrder) {
    entt::registry registry;
    const auto e = registry.create();

    // Components are built from the arguments in field order, as braces would build an aggregate.
    registry.assign<Position>(e, 1.0f, 2.0f, 3.0f);
    registry.assign<Animation>(e, 6.0f, 3.0f, 0.2f, 0.0f, std::int64_t{42});
    registry.assign<Tag>(e);

    const auto& position = registry.get<Position>(e);
    EXPECT_EQ(position.x, 1.0f);
    EXPECT_EQ(position.y, 2.0f);
    EXPECT_EQ(position.z, 3.0f);
    const auto& animation = registry.get<Animation>(e);
    EXPECT_EQ(animation.base_image, 6.0f);
    EXPECT_EQ(animation.max_frames, 3.0f);
    EXPECT_EQ(animation.speed, 0.2f);
    EXPECT_EQ(animation.current_frame, 0.0f);
    EXPECT_EQ(animation.start_time, 42);
    EXPECT_TRUE((registry.has<Position, Animation, Tag>(e)));
    EXPECT_FALSE(registry.has<Velocity>(e));
}

// Every mix of three components, one entity per mix; each view must yield
// exactly the entities that have all of its components, with their own values.
TEST(Registry, ViewsYieldExactlyTheEntitiesWithAllComponents) {
    // Bit flags for the three components; mixes 0..7 cover every combination, including none.
    constexpr unsigned has_position = 1, has_velocity = 2, has_tag = 4;
    entt::registry registry;
    std::map<entt::entity, unsigned> mixes;
    for (unsigned round = 0; round < 3; ++round) {
        for (unsigned mix = 0; mix < 8; ++mix) {
            const auto e = registry.create();
            // Each component's values derive from the identifier, so a view callback can check
            // them without a lookup table.
            const auto value = static_cast<float>(entt::to_integer(e));
            if (mix & has_position) registry.assign<Position>(e, value, 0.0f, -value);
            if (mix & has_velocity) registry.assign<Velocity>(e, 10.0f * value);
            if (mix & has_tag) registry.assign<Tag>(e);
            mixes[e] = mix;
        }
    }
    auto expected = [&mixes](unsigned required) {
        std::set<entt::entity> result;
        for (const auto& [e, mix] : mixes) {
            if ((mix & required) == required) result.insert(e);
        }
        return result;
    };

    EXPECT_EQ((visited<Position, Velocity>(registry)), expected(has_position | has_velocity));
    // Swapping a view's component order must not change which entities it yields.
    EXPECT_EQ((visited<Velocity, Position>(registry)), expected(has_position | has_velocity));
    EXPECT_EQ((visited<Velocity, Tag>(registry)), expected(has_velocity | has_tag));
    EXPECT_EQ((visited<Tag, Position>(registry)), expected(has_position | has_tag));
    EXPECT_EQ((visited<Position>(registry)), expected(has_position));
    EXPECT_EQ((visited<Tag>(registry)), expected(has_tag));

    registry.view<Position, Velocity>().each([](entt::entity e, Position& position, Velocity& velocity) {
        const auto value = static_cast<float>(entt::to_integer(e));
        EXPECT_EQ(position.x, value);
        EXPECT_EQ(position.z, -value);
        EXPECT_EQ(velocity.dz, 10.0f * value);
        position.y = velocity.dz;
    });
    for (const auto e : expected(has_position | has_velocity)) {
        EXPECT_EQ(registry.get<Position>(e).y, registry.get<Velocity>(e).dz) << "writes through the view are kept";
    }

    std::size_t without_entity = 0;
    // A callback without the entity parameter is also accepted and visits as many entities.
    registry.view<Position, Tag>().each([&without_entity](Position&, Tag&) { ++without_entity; });
    EXPECT_EQ(without_entity, expected(has_position | has_tag).size());
}

TEST(Registry, EntityMissingOneComponentIsNotVisited) {
    entt::registry registry;
    const auto both = registry.create();
    const auto lost = registry.create();
    for (const auto e : {both, lost}) {
        registry.assign<Position>(e, 0.0f, 0.0f, 0.0f);
        registry.assign<Tag>(e);
    }
    // Removing one component drops the entity from views needing it but leaves its other
    // components.
    registry.remove<Tag>(lost);

    EXPECT_EQ((visited<Position, Tag>(registry)), std::set<entt::entity>{both});
    EXPECT_EQ((visited<Tag, Position>(registry)), std::set<entt::entity>{both});
    EXPECT_TRUE(registry.has<Position>(lost));
}

TEST(Registry, RecycledIndexGetsNewIdentifier) {
    entt::registry registry;
    const auto first = registry.create();
    const auto second = registry.create();
    registry.assign<Position>(first, 1.0f, 1.0f, 1.0f);
    registry.assign<Tag>(first);

    registry.destroy(first);
    EXPECT_FALSE(registry.valid(first));
    EXPECT_TRUE(registry.valid(second));
    EXPECT_TRUE((visited<Position, Tag>(registry)).empty());

    // Index 0 returns with version 1, 0 | 1 << 20, so the old identifier stays invalid.
    const auto recycled = registry.create();
    EXPECT_NE(recycled, first);
    EXPECT_EQ(entt::to_integer(recycled) & 0xFFFFFu, entt::to_integer(first) & 0xFFFFFu) << "the slot is reused";
    EXPECT_TRUE(registry.valid(recycled));
    EXPECT_FALSE(registry.valid(first));
    EXPECT_FALSE(registry.has<Position>(recycled)) << "a recycled slot starts without components";

    // Slots come back in the reverse order of their destruction, each with
    // its own raised version; fresh indices follow once they are used up.
    registry.destroy(second);
    // Destroying second, then recycled, leaves recycled's slot at the head of the free list, so
    // the last destroyed comes back first.
    registry.destroy(recycled);
    const auto again = registry.create();
    // Index 0 at version 2: recycled plus 1 << 20.
    EXPECT_EQ(entt::to_integer(again), entt::to_integer(recycled) + (1u << 20));
    const auto then = registry.create();
    EXPECT_EQ(entt::to_integer(then), entt::to_integer(second) + (1u << 20));
    // With the free slots used up, creation moves to the next fresh index, 2.
    EXPECT_EQ(entt::to_integer(registry.create()), 2u);
}

// Every index that an identifier holds, and one more, is asked for. The
// index of null ends the free list and is never handed out; every other one
// names one live entity, and past them creation is refused.
TEST(Registry, RefusesCreationPastItsIdentifiersAndKeepsTheFreeListSound) {
    // Index 0xFFFFF belongs to null, so 0xFFFFE is the largest index handed out, and 0xFFFFF, i.e.
    // 1048575, entities can live at once.
    constexpr std::uint32_t largest_index = 0xFFFFEu;
    constexpr std::size_t max_entities = largest_index + 1u;
    entt::registry registry;
    std::vector<entt::entity> created;
    created.reserve(std::size_t{1} << 20);
    std::size_t refused = 0;
    // (1 << 20) + 1 = 1048577 attempts: 1048575 succeed and the last two are refused.
    for (std::uint32_t attempt = 0; attempt <= (1u << 20); ++attempt) {
        try {
            created.push_back(registry.create());
        } catch (const std::length_error& e) {
            EXPECT_STREQ(e.what(), "Entity registry is full: 1048575 entities are alive");
            ++refused;
        }
    }
    ASSERT_EQ(created.size(), max_entities);
    EXPECT_EQ(refused, 2u);
    EXPECT_EQ(registry.alive(), max_entities);
    for (std::size_t i = 0; i < created.size(); ++i) {
        // Creation from an empty free list hands out indices in order, each at version 0, so an
        // identifier equals its place in the list.
        if (entt::to_integer(created[i]) != i || !registry.valid(created[i])) {
            FAIL() << "entity " << i << " is " << entt::to_integer(created[i]);
        }
    }
    EXPECT_FALSE(registry.valid(entt::null));

    // Components and views reach the entity with the largest index.
    const entt::entity first = created.front();
    entt::entity largest = created.back();
    EXPECT_EQ(entt::to_integer(largest), largest_index);
    registry.assign<Position>(first, 0.0f, 0.0f, 0.0f);
    registry.assign<Position>(largest, 1.0f, 1.0f, 1.0f);
    // The storage reaches both the smallest and the largest index.
    EXPECT_EQ(visited<Position>(registry), (std::set<entt::entity>{first, largest}));

    // Freed slots, the largest among them, come back in the reverse order of
    // their destruction with their versions raised; then creation is refused
    // again.
    const entt::entity middle = created[0x80000u];
    // Destroyed in the order first, largest, middle, they come back as middle, largest, first.
    for (const auto e : {first, largest, middle}) {
        registry.destroy(e);
    }
    EXPECT_EQ(registry.alive(), max_entities - 3u);
    // Both entities holding a Position are among the destroyed, so the view is empty.
    EXPECT_EQ(visited<Position>(registry), std::set<entt::entity>{});
    for (const auto e : {middle, largest, first}) {
        const auto recycled = registry.create();
        // Each returns at version 1, its old identifier plus 1 << 20.
        EXPECT_EQ(entt::to_integer(recycled), entt::to_integer(e) + (1u << 20));
        EXPECT_TRUE(registry.valid(recycled));
        EXPECT_FALSE(registry.valid(e));
    }
    // Every slot is live again, so the free list is empty and the fresh indices are spent.
    EXPECT_THROW(registry.create(), std::length_error);
    EXPECT_EQ(registry.alive(), max_entities);

    // Through every version of the largest index, no identifier is null's.
    largest = entt::entity{largest_index | (1u << 20)};
    // largest now names the identifier the recycling loop gave the largest index, at version 1.
    registry.assign<Position>(largest, 2.0f, 2.0f, 2.0f);
    // 4096 destroy-and-create cycles on one slot bring the version back to 1, so the version takes
    // 4096 values.
    for (std::uint32_t life = 0; life < 4096u; ++life) {
        registry.destroy(largest);
        largest = registry.create();
        ASSERT_NE(largest, entt::null);
        ASSERT_EQ(entt::to_integer(largest) & 0xFFFFFu, largest_index);
    }
    EXPECT_EQ(entt::to_integer(largest), largest_index | (1u << 20)) << "the version wraps and comes round";
    registry.assign<Position>(largest, 3.0f, 3.0f, 3.0f);
    EXPECT_EQ(visited<Position>(registry), std::set<entt::entity>{largest});
    EXPECT_EQ(registry.alive(), max_entities);
}

// A moved-from registry holds nothing: no entity, no component, no free slot
// of the registry it handed its own to.
TEST(Registry, MovedFromRegistryIsEmptyAndUsable) {
    entt::registry source;
    std::vector<entt::entity> kept;
    for (int i = 0; i < 6; ++i) {
        const auto e = source.create();
        source.assign<Position>(e, static_cast<float>(i), 0.0f, 0.0f);
        kept.push_back(e);
    }
    // Destroying 1 and then 4 makes the free list return 4 first, then 1.
    for (const auto e : {kept[1], kept[4]}) {
        source.destroy(e);
    }
    // The live entities are now 0, 2, 3 and 5.
    kept = {kept[0], kept[2], kept[3], kept[5]};

    const auto expectEmptyAndUsable = [](entt::registry& registry) {
        EXPECT_EQ(registry.alive(), 0u);
        EXPECT_EQ(visited<Position>(registry), std::set<entt::entity>{});
        const auto fresh = registry.create();
        // Creation starts at index 0, so nothing of the old free list remains.
        EXPECT_EQ(entt::to_integer(fresh), 0u);
        registry.assign<Position>(fresh, 9.0f, 9.0f, 9.0f);
        EXPECT_EQ(visited<Position>(registry), std::set<entt::entity>{fresh});
        EXPECT_EQ(entt::to_integer(registry.create()), 1u);
        EXPECT_EQ(registry.alive(), 2u);
    };
    const auto expectHolds = [&kept](entt::registry& registry) {
        EXPECT_EQ(registry.alive(), kept.size());
        EXPECT_EQ(visited<Position>(registry), std::set<entt::entity>(kept.begin(), kept.end()));
        // kept[1] is entity 2, which was made with x = 2.
        EXPECT_EQ(registry.get<Position>(kept[1]).x, 2.0f);
        // The freed slots go with the entities.
        EXPECT_EQ(entt::to_integer(registry.create()), 4u | (1u << 20));
        EXPECT_EQ(entt::to_integer(registry.create()), 1u | (1u << 20));
        // After both freed slots come back at version 1, creation resumes at the next fresh index,
        // 6.
        EXPECT_EQ(entt::to_integer(registry.create()), 6u);
    };

    entt::registry moved{std::move(source)};
    expectEmptyAndUsable(source);

    entt::registry assigned;
    assigned.assign<Velocity>(assigned.create(), 1.0f);
    // Move assignment replaces the target's own entity and its Velocity, as expectHolds counts
    // only the four moved entities.
    assigned = std::move(moved);
    expectEmptyAndUsable(moved);
    expectHolds(assigned);
}

// A storage is also used on its own, without the registry's validity checks:
// an older version of a stored index must not be taken for the stored one.
TEST(Storage, TellsVersionsOfOneIndexApart) {
    // Index 5 at version 0 and at version 1.
    const auto old_version = entt::entity{5u};
    const auto new_version = entt::entity{5u | (1u << 20)};
    entt::storage<Position> pool;
    pool.emplace(new_version, 1.0f, 2.0f, 3.0f);

    EXPECT_TRUE(pool.contains(new_version));
    // contains and try_get compare the whole identifier, version included, not just the index.
    EXPECT_FALSE(pool.contains(old_version));
    EXPECT_EQ(pool.try_get(old_version), nullptr);
    EXPECT_EQ(pool.try_get(new_version), &pool.get(new_version));

    entt::storage<Tag> tags;
    tags.emplace(new_version);
    // The storage of an empty type keeps the same rule.
    EXPECT_FALSE(tags.contains(old_version));
    EXPECT_EQ(tags.try_get(old_version), nullptr);
}

TEST(Registry, ViewToleratesDestroyingTheVisitedEntity) {
    entt::registry registry;
    for (int i = 0; i < 10; ++i) {
        const auto e = registry.create();
        registry.assign<Position>(e, 0.0f, 0.0f, 0.0f);
        registry.assign<Velocity>(e, 1.0f);
    }
    std::set<entt::entity> seen;
    registry.view<Position, Velocity>().each([&](entt::entity e, Position&, Velocity&) {
        EXPECT_TRUE(seen.insert(e).second);
        // Destroying the entity being visited must neither skip nor repeat any other.
        registry.destroy(e);
    });
    EXPECT_EQ(seen.size(), 10u);
    EXPECT_EQ(registry.alive(), 0u);
}

// Random churn against a plain model: after every batch the two-component
// view must yield exactly the model's entities with the model's values.
TEST(Registry, ViewsStayCorrectAfterManyInsertsAndRemovals) {
    struct Entry {
        std::optional<Position> position;
        std::optional<Velocity> velocity;
    };
    entt::registry registry;
    std::map<entt::entity, Entry> model;
    std::mt19937 random{1234};
    // Seven equally likely operations: 0 creates, 1 destroys, 2 adds a Position and 3 adds or
    // removes one, 4 and 5 add a Velocity and 6 adds or removes one.
    std::uniform_int_distribution<int> operation{0, 6};
    auto pick = [&]() {
        auto it = model.begin();
        // Picks uniformly over the model's entries, so it needs at least one entry.
        std::advance(it, std::uniform_int_distribution<std::size_t>{0, model.size() - 1}(random));
        return it;
    };

    for (int batch = 0; batch < 200; ++batch) {
        for (int step = 0; step < 100; ++step) {
            const int op = operation(random);
            // An empty model forces a creation, as pick needs an entry.
            if (op == 0 || model.empty()) {
                model[registry.create()] = {};
                continue;
            }
            auto it = pick();
            const auto e = it->first;
            auto& entry = it->second;
            // The value is unique to this step, e.g. batch 3 step 7 gives 307, so stale component
            // values would show.
            const float value = static_cast<float>(batch * 100 + step);
            switch (op) {
            case 1:
                registry.destroy(e);
                model.erase(it);
                break;
            case 2:
            case 3:
                if (!entry.position) {
                    entry.position = Position{value, -value, 0.5f};
                    registry.assign<Position>(e, value, -value, 0.5f);
                } else if (op == 3) {
                    registry.remove<Position>(e);
                    entry.position.reset();
                }
                break;
            default:
                if (!entry.velocity) {
                    entry.velocity = Velocity{value};
                    registry.assign<Velocity>(e, value);
                } else if (op == 6) {
                    registry.remove<Velocity>(e);
                    entry.velocity.reset();
                }
                break;
            }
        }

        std::set<entt::entity> expected;
        for (const auto& [e, entry] : model) {
            ASSERT_TRUE(registry.valid(e));
            if (entry.position && entry.velocity) expected.insert(e);
        }
        std::set<entt::entity> seen;
        // Values must be those last assigned, not left over from an earlier life of the slot.
        registry.view<Position, Velocity>().each([&](entt::entity e, Position& position, Velocity& velocity) {
            seen.insert(e);
            const auto& entry = model.at(e);
            EXPECT_EQ(position.x, entry.position->x);
            EXPECT_EQ(position.y, entry.position->y);
            EXPECT_EQ(velocity.dz, entry.velocity->dz);
        });
        ASSERT_EQ(seen, expected) << "after batch " << batch;
        // Destroyed entities must leave the alive count in step with the model.
        ASSERT_EQ(registry.alive(), model.size());
    }
}

} // namespace
