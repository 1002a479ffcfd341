#version 410 core
// Sprites for runs on a software rasteriser (no display, many frames).
//
// Mounted before data/, this file hides the shipped one. The character art is
// one nearest-sampled level, so a fetch of the texel under the fragment draws
// the same picture without the sampler, whose anisotropic path a software
// rasteriser takes on every read.

in vec3 sprite_uv;

uniform sampler2DArray u_texture;

out vec4 colour;

void main() {
    ivec2 size = textureSize(u_texture, 0).xy;
    ivec2 texel = clamp(ivec2(floor(sprite_uv.xy * vec2(size))), ivec2(0), size - 1);
    vec4 texel_colour = texelFetch(u_texture, ivec3(texel, int(sprite_uv.z + 0.5)), 0);
    if (texel_colour.a < 0.5) {
        discard;
    }
    colour = vec4(texel_colour.rgb, 1.0);
}
