#pragma once
// The names under which the game uses the entity registry and its identifiers.

#include "entt/entt.hpp"

namespace ecs {

using registry_type = entt::registry;
using entity = registry_type::entity_type;

} // namespace ecs
