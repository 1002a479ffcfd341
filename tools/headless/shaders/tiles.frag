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

void main() {
    ivec3 size = textureSize(texture_albedo, 0);
    vec2 texels = tile_texcoord.xy * vec2(size.xy);
    vec2 dx = dFdx(texels);
    vec2 dy = dFdy(texels);
    float rho = max(dot(dx, dx), dot(dy, dy));
    int levels = textureQueryLevels(texture_albedo);
    int level = clamp(int(0.5 * log2(max(rho, 1.0)) + 0.5), 0, levels - 1);
    ivec2 level_size = textureSize(texture_albedo, level).xy;
    ivec2 texel = clamp(ivec2(floor(tile_texcoord.xy * vec2(level_size))), ivec2(0), level_size - 1);
    colour = texelFetch(texture_albedo, ivec3(texel, int(tile_texcoord.z + 0.5)), level);
    // Tiles are drawn without blending: a transparent texel is cut out.
    if (colour.a < 0.5) {
        discard;
    }
}
