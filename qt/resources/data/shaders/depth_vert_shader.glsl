#version 150 core
// The shadow pass: depth from the sun's side, no colour.

in vec3 position_in;

uniform mat4 model_matrix;
uniform mat4 view_matrix;
uniform mat4 proj_matrix;

void main()
{
    gl_Position = proj_matrix * (view_matrix * (model_matrix * vec4(position_in, 1.0)));
}
