#version 410 core

// The record's image picks the layer of the character texture array.
// Transparent texels are cut out rather than blended, so sprites need no
// sorting and write depth like any opaque surface.

in vec3 sprite_uv;

uniform sampler2DArray u_texture;

out vec4 colour;

void main() {
    // Sampled as the array's state says: nearest for pixel art, and mipmapped
    // and anisotropic for a set marked for filtering.
    vec4 texel = texture(u_texture, sprite_uv);
    if (texel.a < 0.5) {
        discard;
    }
    colour = vec4(texel.rgb, 1.0);
}
