/*
 * Tests the sprite rendering system with a real resource service, built from a one-pool buffer
 * file, and a renderer that records submissions. Each run is expected to submit one sprite buffer
 * in normal mode. The buffer holds a record per entity with both a sprite and a position, in the
 * view's order, capped at the buffer's size. A pool of the wrong type makes the run throw before
 * anything is submitted.
 */
#include "ecs/systems/sprite_render.h"

#include "app/buffer_pools.h"
#include "common/log_capture.h"
#include "common/temp_dir.h"
#include "ecs/types.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

using ecs::components::position;
using ecs::components::sprite;
using testing_support::LogCapture;
using testing_support::MountedSources;
using testing_support::TempDir;

namespace {

// Keeps what the sprite rendering system submits, as the renderer would until it draws.
class RecordingRenderer : public services::Renderer {
public:
    // One submit call: its mode, its type and the buffer handle moved in.
    struct Submission {
        RenderMode mode;
        Type type;
        resources::Handle handle;
    };

    void loadScene(const std::string&) override {}
    void unloadScene() override {}
    void submit(RenderMode mode, Type type, resources::Handle&& handle) override {
        submissions.push_back({mode, type, std::move(handle)});
    }

    std::vector<Submission> submissions;
};

// The resource service set up from a buffer-pool file, as the start-up does.
class SpriteRender : public ::testing::Test {
protected:
    // Writes the pool file into a temporary directory and mounts that directory as the only
    // source. It then sets up types, buffers and init in that order, and finally registers the
    // recorder as the renderer.
    void setUpPools(const std::string& buffers_toml) {
        dir.write("buffers.toml", buffers_toml);
        sources = std::make_unique<MountedSources>(std::vector<std::string>{dir.path()});
        entt::service_locator<services::Resources>::set<services::Resources>();
        setupTypes();
        setupBuffers("buffers.toml");
        entt::service_locator<services::Resources>::ref().init("static");
        entt::service_locator<services::Renderer>::set(renderer);
    }

    // Clears both services so the next test starts with neither registered.
    void TearDown() override {
        entt::service_locator<services::Renderer>::reset();
        entt::service_locator<services::Resources>::reset();
    }

    // One static pool named sprites with a single buffer of 64 elements aligned to 16; only the
    // type varies between tests.
    static std::string pool(const char* type) {
        return std::string(R"([[buffer-pool]]
id = "sprites"
lifecycle = "static"
type = ")") + type + R"("
requests = "static"
buffers = 1
  [buffer-pool.buffer]
  alignment = 16
  size = 64
  units = "elements"
)";
    }

    TempDir dir;
    std::unique_ptr<MountedSources> sources;
    std::shared_ptr<RecordingRenderer> renderer = std::make_shared<RecordingRenderer>();
    ecs::registry_type registry;
};

} // namespace

TEST_F(SpriteRender, SubmitsOneRecordPerEntityInViewOrder) {
    setUpPools(pool("sprite"));
    LogCapture log;
    std::vector<ecs::entity> entities;
    for (int i = 0; i < 5; ++i) {
        const auto e = registry.create();
        registry.assign<position>(e, glm::vec3(float(i), float(2 * i), float(-i)));
        registry.assign<sprite>(e, float(3 * i));
        entities.push_back(e);
    }
    // Not drawn: a sprite without a position, and a position without a sprite.
    registry.assign<sprite>(registry.create(), 99.0f);
    registry.assign<position>(registry.create(), glm::vec3(9.0f));

    std::vector<ecs::entity> view_order;
    // The order the registry's own view yields, which the submitted records must follow.
    registry.view<sprite, position>().each([&](ecs::entity e, sprite&, position&) { view_order.push_back(e); });

    ecs::systems::sprite_render system;
    system.run(registry);

    ASSERT_EQ(renderer->submissions.size(), 1u);
    const auto& submission = renderer->submissions[0];
    EXPECT_EQ(submission.mode, services::Renderer::RenderMode::Normal);
    EXPECT_EQ(submission.type, services::Renderer::Type::Sprites);
    const resources::MemoryBuffer& buffer = submission.handle.mem_buffer<graphics::Sprite>();
    ASSERT_EQ(buffer.count, view_order.size());
    const auto* records = static_cast<const graphics::Sprite*>(buffer.data);
    for (std::size_t i = 0; i < view_order.size(); ++i) {
        EXPECT_EQ(records[i].position, registry.get<position>(view_order[i]).position);
        EXPECT_EQ(records[i].image, registry.get<sprite>(view_order[i]).image);
    }
    EXPECT_EQ(log.messages().size(), 1u);
    // The run logs a single line, which names the static buffer it found.
    EXPECT_EQ(log.messages()[0].rfind("Found static buffer: ", 0), 0u);
}

TEST_F(SpriteRender, AnEmptyViewStillSubmitsAnEmptyBuffer) {
    setUpPools(pool("sprite"));
    ecs::systems::sprite_render system;
    system.run(registry);
    ASSERT_EQ(renderer->submissions.size(), 1u);
    // Even with no entity the run submits, with a count of 0.
    EXPECT_EQ(renderer->submissions[0].handle.mem_buffer<graphics::Sprite>().count, 0u);
}

TEST_F(SpriteRender, RecordsBeyondTheBufferAreNotWritten) {
    setUpPools(pool("sprite"));
    for (int i = 0; i < 70; ++i) {
        const auto e = registry.create();
        registry.assign<position>(e, glm::vec3(0.0f));
        registry.assign<sprite>(e, 0.0f);
    }
    ecs::systems::sprite_render system;
    system.run(registry);
    // Seventy entities go into a 64-element buffer, so the count stops at the buffer's size, 64.
    EXPECT_EQ(renderer->submissions.at(0).handle.mem_buffer<graphics::Sprite>().count, 64u);
}

TEST_F(SpriteRender, APoolOfAnotherTypeStopsTheRunBeforeAnyEntity) {
    setUpPools(pool("invalid-type"));
    registry.assign<sprite>(registry.create(), 0.0f);
    LogCapture log;
    ecs::systems::sprite_render system;
    // The pool's type is not sprite, so the lookup fails with one error line, and the exception
    // leaves the renderer untouched.
    EXPECT_THROW(system.run(registry), std::runtime_error);
    EXPECT_TRUE(renderer->submissions.empty());
    const auto errors = log.messages(spdlog::level::err);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Requested resource [0] does not exist");
}
