#pragma once
// The subset of an entity-component toolkit that the engine uses: hashed
// names, the service locator, the keyed value store and the registry.

#include "entt/core/hashed_string.hpp"
#include "entt/core/monostate.hpp"
#include "entt/entity/registry.hpp"
#include "entt/locator/locator.hpp"
