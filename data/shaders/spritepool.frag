#version 410 core

// The record's image picks the layer of the character texture array.
// Transparent texels are cut out rather than blended, so sprites need no
// sorting and write depth like any opaque surface.

in vec3 sprite_uv;

uniform sampler2DArray u_texture;

out vec4 colour;

void main() {
    // The character art has one level sampled nearest: level 0 is all there
    // is, and asking for it spares the sampler its anisotropic path.
    vec4 texel = textureLod(u_texture, sprite_uv, 0.0);
    if (texel.a < 0.5) {
        discard;
    }
    colour = vec4(texel.rgb, 1.0);
}
