#version 410 core

// One instance per sprite record. The records lie in a buffer texture as four
// floats each: world x, y, z of the sprite's bottom centre, then its image.

layout(location = 0) in vec3 corner;
layout(location = 1) in vec2 uv;

uniform samplerBuffer u_tbo_tex;
uniform mat4 projection;
uniform mat4 view;
// 0 (the default): the quad faces the camera square on. Otherwise it stays
// upright along the world's up axis and only turns with the camera's heading.
uniform int billboarding;

out vec3 sprite_uv;

void main() {
    int record = gl_InstanceID * 4;
    vec3 position = vec3(texelFetch(u_tbo_tex, record).r,
                         texelFetch(u_tbo_tex, record + 1).r,
                         texelFetch(u_tbo_tex, record + 2).r);
    float image = texelFetch(u_tbo_tex, record + 3).r;

    // Turn the quad in view space around the sprite's bottom centre.
    vec4 anchor = view * vec4(position, 1.0);
    vec3 up = billboarding == 0 ? vec3(0.0, 1.0, 0.0) : mat3(view) * vec3(0.0, 1.0, 0.0);
    vec3 offset = vec3(corner.x, 0.0, 0.0) + up * corner.y;

    gl_Position = projection * vec4(anchor.xyz + offset, 1.0);
    sprite_uv = vec3(uv, image);
}
