#version 410 core
// Level tiles: one layer of the image set's texture array per tile.

in vec3 tile_texcoord;

// Set to the texture unit of the surface's image set.
uniform sampler2DArray texture_albedo;

out vec4 colour;

void main() {
    // The mip level is picked here, from how many texels one pixel steps
    // across, instead of by the sampler: the arrays carry the GL's largest
    // anisotropy, and sampling the ground anisotropically costs a software
    // rasteriser some thirty times the rest of the frame. An explicit level
    // samples trilinearly, as an isotropic filter would.
    vec2 texels = tile_texcoord.xy * vec2(textureSize(texture_albedo, 0).xy);
    vec2 dx = dFdx(texels);
    vec2 dy = dFdy(texels);
    float level = 0.5 * log2(max(dot(dx, dx), dot(dy, dy)));
    colour = textureLod(texture_albedo, tile_texcoord, level);
    // Tiles are drawn without blending: a transparent texel is cut out.
    if (colour.a < 0.5) {
        discard;
    }
}
