#pragma once
// The level's tiled surfaces and the builder that merges them.
//
// A level surface is a grid of 1 x 1 tiles in its local XY plane, placed in
// the world by its own transform. loadLevel (graphics/renderer.h) feeds every
// row of every surface to a SurfacesGen, which transforms the tiles into world
// space once and gathers all tiles of one image set into one mesh, so the
// level costs one draw call per image set. A Surface is a plain value like
// its mesh: only unload releases its GL objects.

#include "entt/core/hashed_string.hpp"
#include "graphics/imagesets.h"
#include "graphics/mesh.h"
#include "graphics/shader.h"
#include "util/logging.h"

#include <glm/glm.hpp>

#include <map>
#include <utility>
#include <vector>

namespace graphics {

// The merged tiles of one image set.
struct Surface {
    graphics::mesh mesh;
    // The image set's unit, which is also its place in the imageset file.
    int texture_unit;

    Surface(graphics::mesh mesh, int texture_unit) : mesh{std::move(mesh)}, texture_unit{texture_unit} {}

    // The tiles program is current with its projection-view set; u_tileset is
    // its "texture_albedo" sampler.
    void draw(const graphics::uniform& u_tileset) const {
        u_tileset.set(texture_unit);
        mesh.bind();
        mesh.draw();
    }

    void unload() { mesh.unload(); }
};

namespace generators {

// Lives only while a level loads. Call newSurface before the rows of each
// surface, then addRow once per row from the top, then complete once.
class SurfacesGen {
public:
    // The tiles gathered so far for one image set.
    struct TempSurface {
        std::vector<glm::vec3> vertices;            // world space, six per tile
        std::vector<glm::vec3> textureCoordinates;  // (u, v, layer), in step with vertices
    };

    explicit SurfacesGen(const graphics::Imagesets& imagesets) : imagesets{imagesets} {}

    // Throws std::out_of_range when no image set has this id.
    void newSurface(const entt::hashed_string& id, float num_rows) {
        imageset_idx = imagesets.get(id.value());
        row = num_rows;
    }

    // One row of cells, left to right; each cell value is the layer of its
    // tile. vertexTransform maps a local point (x, y, 0, 1) into the world.
    template<typename Cell, typename Transform>
    void addRow(std::vector<Cell> cells, Transform vertexTransform) {
        TempSurface& surface = surface_map[imageset_idx];
        float col = 0.0f;
        for (const Cell& cell : cells) {
            const auto layer = static_cast<float>(cell);
            // Two counter-clockwise triangles seen from local +Z; v grows
            // downwards so the image's top row sits on the tile's top edge.
            const glm::vec3 corners[6] = {
                {col, row, 0.0f},
                {col, row - 1.0f, 0.0f},
                {col + 1.0f, row - 1.0f, 0.0f},
                {col + 1.0f, row - 1.0f, 0.0f},
                {col + 1.0f, row, 0.0f},
                {col, row, 0.0f},
            };
            const glm::vec3 uvs[6] = {
                {0.0f, 0.0f, layer}, {0.0f, 1.0f, layer}, {1.0f, 1.0f, layer},
                {1.0f, 1.0f, layer}, {1.0f, 0.0f, layer}, {0.0f, 0.0f, layer},
            };
            for (int i = 0; i < 6; ++i) {
                surface.vertices.push_back(glm::vec3(vertexTransform(glm::vec4(corners[i], 1.0f))));
                surface.textureCoordinates.push_back(uvs[i]);
            }
            col += 1.0f;
        }
        row -= 1.0f;
    }

    // Uploads the gathered tiles, one surface per image set in ascending
    // texture unit.
    std::vector<graphics::Surface> complete() {
        std::vector<graphics::Surface> surfaces;
        surfaces.reserve(surface_map.size());
        for (const auto& [unit, gathered] : surface_map) {
            graphics::mesh tiles;
            tiles.bind();
            tiles.addBuffer(gathered.vertices, true);
            tiles.addBuffer(gathered.textureCoordinates, false);
            surfaces.emplace_back(tiles, unit);
        }
        spdlog::info("({}:{}:{}) Loaded {} combined surfaces", SOURCE_LOCATION, surfaces.size());
        return surfaces;
    }

private:
    const graphics::Imagesets& imagesets;
    std::map<int, TempSurface> surface_map;
    int imageset_idx = 0;
    float row = 0.0f;
};

} // namespace generators

} // namespace graphics
