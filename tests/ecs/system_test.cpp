/*
 * Tests the base_system framework that derived systems build on, using small systems that record
 * each call. A run calls pre and update for every entity in the view of the listed components. It
 * then calls notify with the entities that left, and then those that joined, since the last
 * complete run, and ends with post. The trace normaliser sorts consecutive updates so that the
 * view's own order does not matter. Further tests cover a failing update, the compile-time
 * detection of the optional hooks, and runs without heap use for systems lacking notify.
 */
#include "ecs/system.h"

#include "ecs/allocation_counter.h"
#include "ecs/types.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Mass {
    float kg;
};
struct Marker {};

using Trace = std::vector<std::string>;

// Builds a notify trace line, e.g. added with entities 0 and 3 gives "added 0 3".
std::string join(const std::string& head, const std::vector<ecs::entity>& entities) {
    std::string text = head;
    for (const auto e : entities) text += " " + std::to_string(entt::to_integer(e));
    return text;
}

// Records every call the framework makes, in order.
class recording_system : public ecs::base_system<recording_system, Mass, Marker> {
public:
    Trace trace;
    std::function<void(ecs::entity)> on_update;

    void pre() { trace.push_back("pre"); }
    void update(ecs::entity e, const Mass&, Marker&) {
        trace.push_back("update " + std::to_string(entt::to_integer(e)));
        // Lets a test make an update fail partway through a run.
        if (on_update) on_update(e);
    }
    void notify(ecs::registry_type&, ecs::EntityNotification notification, const std::vector<ecs::entity>& entities) {
        trace.push_back(join(notification == ecs::EntityNotification::ADDED ? "added" : "removed", entities));
    }
    void post() { trace.push_back("post"); }
};

// The view's order is its own business: sort each run of consecutive updates
// so that traces compare by what was called and in which phase.
Trace normalised(Trace trace) {
    // Substring 7 is the number after the seven characters of "update ".
    auto is_update = [](const std::string& s) { return s.rfind("update ", 0) == 0; };
    for (auto it = trace.begin(); it != trace.end();) {
        auto end = std::find_if_not(it, trace.end(), is_update);
        std::sort(it, end, [](const std::string& a, const std::string& b) {
            return std::stoul(a.substr(7)) < std::stoul(b.substr(7));
        });
        // A non-update entry gives an empty run, so the loop steps past it by one; otherwise it
        // resumes after the sorted run. E.g. pre, update 2, update 0, post becomes pre, update 0,
        // update 2, post.
        it = end == it ? it + 1 : end;
    }
    return trace;
}

struct World {
    ecs::registry_type registry;
    std::vector<ecs::entity> entities;

    // Entities 0..count-1, given both components in a scrambled order so the
    // view does not yield them by identifier.
    explicit World(unsigned count) {
        // Creating all identifiers first keeps them at 0..count-1, whatever order the components
        // are then given in.
        for (unsigned i = 0; i < count; ++i) entities.push_back(registry.create());
        std::vector<ecs::entity> order = entities;
        // A fixed seed keeps the scrambled order the same each time the test runs.
        std::shuffle(order.begin(), order.end(), std::mt19937{5});
        for (const auto e : order) join(e);
    }
    void join(ecs::entity e) {
        registry.assign<Mass>(e, 1.0f);
        registry.assign<Marker>(e);
    }
};

TEST(BaseSystem, ReportsJoiningAndLeavingAroundTheWalk) {
    const struct {
        const char* name;
        unsigned entities;
        std::function<void(World&)> between;  // null: the first run is the one checked
        Trace expected;
    } cases[] = {
        {"first run reports every entity as added, ascending, after its update", 5, nullptr,
         {"pre", "update 0", "update 1", "update 2", "update 3", "update 4", "added 0 1 2 3 4", "post"}},
        {"empty view still calls pre and post", 0, nullptr, {"pre", "post"}},
        {"unchanged view reports nothing", 3, [](World&) {}, {"pre", "update 0", "update 1", "update 2", "post"}},
        {"removed is reported before added", 3,
         [](World& w) {
             // Entity 1 leaves, and a new entity, numbered 3, joins.
             w.registry.remove<Marker>(w.entities[1]);
             const auto e = w.registry.create();
             w.join(e);
         },
         {"pre", "update 0", "update 2", "update 3", "removed 1", "added 3", "post"}},
        {"losing and regaining a component in between is reported neither way", 3,
         [](World& w) {
             // Entity 2 is back in the view by the second run, so the framework sees no change.
             w.registry.remove<Mass>(w.entities[2]);
             w.registry.assign<Mass>(w.entities[2], 2.0f);
         },
         {"pre", "update 0", "update 1", "update 2", "post"}},
        {"a recycled index is a new entity", 2,
         [](World& w) {
             // Index 0 comes back with version 1, 0 | 1 << 20 = 1048576, which counts as a
             // different entity.
             w.registry.destroy(w.entities[0]);
             w.join(w.registry.create());
         },
         {"pre", "update 1", "update 1048576", "removed 0", "added 1048576", "post"}},
        {"an empty view reports the whole previous run as removed", 3,
         [](World& w) {
             for (const auto e : w.entities) w.registry.destroy(e);
         },
         {"pre", "removed 0 1 2", "post"}},
        {"several joiners are reported ascending", 1,
         [](World& w) {
             std::vector<ecs::entity> fresh;
             for (int i = 0; i < 4; ++i) fresh.push_back(w.registry.create());
             // Joining in reverse creation order still yields an ascending added line.
             for (auto it = fresh.rbegin(); it != fresh.rend(); ++it) w.join(*it);
         },
         {"pre", "update 0", "update 1", "update 2", "update 3", "update 4", "added 1 2 3 4", "post"}},
        {"joiners in creation order, which the view yields descending, are reported ascending", 1,
         [](World& w) {
             for (int i = 0; i < 4; ++i) w.join(w.registry.create());
         },
         {"pre", "update 0", "update 1", "update 2", "update 3", "update 4", "added 1 2 3 4", "post"}},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World world{c.entities};
        recording_system system;
        // Runs through the ecs::system base, as a caller holding only the base would.
        ecs::system& base = system;
        base.run(world.registry);
        if (c.between) {
            c.between(world);
            // When a case changes the world in between, only the second run's trace is compared.
            system.trace.clear();
            base.run(world.registry);
        }
        EXPECT_EQ(normalised(system.trace), c.expected);
    }
}

TEST(BaseSystem, FailedWalkLeavesTheLastCompleteRunAsReference) {
    World world{3};
    recording_system system;
    system.run(world.registry);

    world.registry.remove<Marker>(world.entities[0]);
    world.join(world.registry.create());
    system.on_update = [](ecs::entity) { throw std::runtime_error("update failed"); };
    system.trace.clear();
    // In this run entity 0 has gone and entity 3 is new, but the run throws before notify.
    EXPECT_THROW(system.run(world.registry), std::runtime_error);
    EXPECT_EQ(system.trace.back().rfind("update", 0), 0u) << "nothing runs after the throw, post included";

    system.on_update = nullptr;
    system.trace.clear();
    system.run(world.registry);
    // The earlier changes are reported now, so the failed run did not become the reference for
    // leaving and joining.
    EXPECT_EQ(normalised(system.trace), (Trace{"pre", "update 1", "update 2", "update 3", "removed 0", "added 3", "post"}));
}

class plain_system : public ecs::base_system<plain_system, Mass, Marker> {
public:
    int updates = 0;
    void update(ecs::entity, Mass& mass, const Marker&) {
        ++updates;
        mass.kg += 1.0f;
    }
};

class framed_system : public ecs::base_system<framed_system, Mass> {
public:
    Trace trace;
    void pre() { trace.push_back("pre"); }
    void update(ecs::entity, Mass&) { trace.push_back("update"); }
    void post() { trace.push_back("post"); }
};

// Whether each optional hook is present is decided at compile time from each system's own members.
static_assert(ecs::detail::has_method__pre<recording_system>::value);
static_assert(ecs::detail::has_method__post<recording_system>::value);
static_assert(ecs::detail::has_method__notify<recording_system>::value);
static_assert(!ecs::detail::has_method__pre<plain_system>::value);
static_assert(!ecs::detail::has_method__post<plain_system>::value);
static_assert(!ecs::detail::has_method__notify<plain_system>::value);
static_assert(ecs::detail::has_method__pre<framed_system>::value);
static_assert(!ecs::detail::has_method__notify<framed_system>::value);

TEST(BaseSystem, SystemWithoutNotifyKeepsAndBuildsNoLists) {
    World world{100};
    plain_system plain;
    recording_system recording;
    plain.run(world.registry);  // the first run may make the view's storages
    recording.run(world.registry);

    {
        testing_support::AllocationCounter counter;
        // A steady run of a system without notify must not touch the heap at all.
        plain.run(world.registry);
        EXPECT_EQ(counter.count(), 0) << "no entity list is built or kept";
    }
    // There were two runs over 100 entities, and each adds 1 to every mass, so 1 becomes 3.
    EXPECT_EQ(plain.updates, 200);
    EXPECT_EQ(world.registry.get<Mass>(world.entities[7]).kg, 3.0f);

    // Reserving first keeps the trace's own growth out of the count.
    recording.trace.reserve(1000);
    testing_support::AllocationCounter counter;
    recording.run(world.registry);
    EXPECT_GT(counter.count(), 0) << "the same walk with notify does keep its list";
}

TEST(BaseSystem, HooksRunAroundAnEmptyView) {
    ecs::registry_type registry;
    framed_system system;
    system.run(registry);
    const auto e = registry.create();
    registry.assign<Mass>(e, 1.0f);
    system.run(registry);
    // The entity created after the first run shows up in the second run, between that run's pre
    // and post.
    EXPECT_EQ(system.trace, (Trace{"pre", "post", "pre", "update", "post"}));
}

} // namespace
