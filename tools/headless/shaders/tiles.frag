#version 410 core
#extension GL_ARB_texture_query_levels : require
// Level tiles for runs on a software rasteriser (no display, many frames).
//
// Mounted before data/, this file hides the shipped one. A software
// rasteriser pays for the array's anisotropy on every filtered read, so this
// shader does not use the sampler at all: it picks the nearest mip level from
// the texcoord derivatives and fetches one texel of it. The picture is
// coarser than a GPU's, and many times cheaper.

in vec3 tile_texcoord;

uniform sampler2DArray texture_albedo;

out vec4 colour;

// The texel of the given level under this fragment.
ivec2 texelAt(int level) {
    ivec2 size = textureSize(texture_albedo, level).xy;
    return clamp(ivec2(floor(tile_texcoord.xy * vec2(size))), ivec2(0), size - 1);
}

void main() {
    ivec3 size = textureSize(texture_albedo, 0);
    vec2 texels = tile_texcoord.xy * vec2(size.xy);
    vec2 dx = dFdx(texels);
    vec2 dy = dFdy(texels);
    float rho = max(dot(dx, dx), dot(dy, dy));
    int levels = textureQueryLevels(texture_albedo);
    int level = clamp(int(0.5 * log2(max(rho, 1.0)) + 0.5), 0, levels - 1);
    int layer = int(tile_texcoord.z + 0.5);
    colour = texelFetch(texture_albedo, ivec3(texelAt(level), layer), level);
    // The GL's compression of the generated levels may make a texel of an
    // opaque tile transparent; level 0 holds the art as drawn.
    if (colour.a < 0.5 && level > 0) {
        colour = texelFetch(texture_albedo, ivec3(texelAt(0), layer), 0);
    }
    // Tiles are drawn without blending: a transparent texel is cut out.
    if (colour.a < 0.5) {
        discard;
    }
}
