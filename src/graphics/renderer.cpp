#include "graphics/renderer.h"

#include "util/helpers.h"
#include "util/logging.h"

#include <cpptoml.h>
#include <fmt/format.h>
#include <glm/gtc/matrix_transform.hpp>

#include <cstdint>
#include <sstream>
#include <stdexcept>

namespace graphics {

std::vector<graphics::Surface> loadLevel(const graphics::Imagesets& imagesets, const std::string& config_file) {
    generators::SurfacesGen generator(imagesets);

    const std::string text = helpers::readToString(config_file);
    std::shared_ptr<cpptoml::table> root;
    try {
        std::istringstream stream(text);
        cpptoml::parser parser(stream);
        root = parser.parse();
    } catch (const cpptoml::parse_exception& e) {
        spdlog::error("({}:{}:{}) Parsing failed: {}", SOURCE_LOCATION, e.what());
        throw std::runtime_error("Unrecoverable error");
    }

    const auto surfaces = root->get_table_array("surface");
    if (!surfaces) {
        spdlog::error("({}:{}:{}) Parsing failed: {}", SOURCE_LOCATION,
                      fmt::format("'{}' has no array of tables 'surface'", config_file));
        throw std::runtime_error("Unrecoverable error");
    }

    std::size_t number = 0;
    for (const auto& surface : *surfaces) {
        ++number;
        // Integers read as doubles too; anything else empties the option.
        const auto position = surface->get_array_of<double>("position");
        const auto rotate = surface->get_array_of<double>("rotate");
        const auto hasThree = [](const cpptoml::option<std::vector<double>>& values) {
            return values && values->size() >= 3;
        };
        if (!hasThree(position) || !hasThree(rotate)) {
            const char* key = hasThree(position) ? "rotate" : "position";
            spdlog::error("({}:{}:{}) Parsing failed: {}", SOURCE_LOCATION,
                          fmt::format("surface {}: '{}' needs three numbers", number, key));
            throw std::runtime_error("Unrecoverable error");
        }
        const std::string imageset = surface->get_as<std::string>("imageset").value_or("");
        // Missing, not an array, or holding anything but arrays: no rows.
        const auto tiles = surface->get_array_of<cpptoml::array>("tiles");

        // Local points turn about Z, then Y, then X, then move to the position.
        const std::vector<double>& p = *position;
        const std::vector<double>& r = *rotate;
        glm::mat4 transform(1.0f);
        transform = glm::translate(
            transform, glm::vec3(static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])));
        transform = glm::rotate(transform, glm::radians(static_cast<float>(r[0])), glm::vec3(1.0f, 0.0f, 0.0f));
        transform = glm::rotate(transform, glm::radians(static_cast<float>(r[1])), glm::vec3(0.0f, 1.0f, 0.0f));
        transform = glm::rotate(transform, glm::radians(static_cast<float>(r[2])), glm::vec3(0.0f, 0.0f, 1.0f));
        const auto toWorld = [&transform](const glm::vec4& local) { return transform * local; };

        const std::size_t rows = tiles ? tiles->size() : 0;
        generator.newSurface(entt::hashed_string{imageset.c_str()}, static_cast<float>(rows));
        if (tiles) {
            for (const auto& row : *tiles) {
                // A row with anything but integers adds no tiles, yet still
                // takes its place so the rows below keep theirs.
                const auto cells = row->get_array_of<std::int64_t>();
                generator.addRow(cells ? *cells : std::vector<std::int64_t>{}, toWorld);
            }
        }
    }
    return generator.complete();
}

void unloadLevel(std::vector<graphics::Surface>& surfaces) {
    for (auto& surface : surfaces) {
        surface.unload();
    }
    surfaces.clear();
}

} // namespace graphics
