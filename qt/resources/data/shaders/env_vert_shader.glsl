#version 150 core
// The environment sphere around the eye; its texture coordinates are the direction's (phi, theta)
// in radians, which the environment material's texture matrix maps onto its image.

in vec3 position_in;
in vec2 texture_coords_0_in;

uniform mat4 model_matrix;
uniform mat4 view_matrix;
uniform mat4 proj_matrix;
uniform mat4 texture_matrix;

out vec2 texture_coords;

void main()
{
    gl_Position = proj_matrix * (view_matrix * (model_matrix * vec4(position_in, 1.0)));
    texture_coords = (texture_matrix * vec4(texture_coords_0_in, 0.0, 1.0)).xy;
}
