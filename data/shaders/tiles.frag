#version 410 core
// Level tiles: one layer of the image set's texture array per tile.

in vec3 tile_texcoord;

// Set to the texture unit of the surface's image set.
uniform sampler2DArray texture_albedo;

out vec4 colour;

void main() {
    // The sampler picks the level and filters as the array's state says:
    // mipmaps with the GL's largest anisotropy keep the ground sharp where
    // it recedes at a grazing angle.
    colour = texture(texture_albedo, tile_texcoord);
    // Tiles are drawn without blending: a transparent texel is cut out.
    if (colour.a < 0.5) {
        discard;
    }
}
