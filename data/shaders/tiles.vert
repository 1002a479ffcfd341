#version 410 core
// Level tiles: positions arrive in world space, already merged per image set.

layout(location = 0) in vec3 position;
// (u, v, layer) of the tile's image set.
layout(location = 1) in vec3 texcoord;

uniform mat4 projection_view;
// Nothing sets it: the level is in world space, so it stays the identity.
uniform mat4 model = mat4(1.0);

out vec3 tile_texcoord;

void main() {
    tile_texcoord = texcoord;
    gl_Position = projection_view * model * vec4(position, 1.0);
}
