#version 150 core
// The selection mask and the wireframe lines: the surface in a light grey, slightly brighter
// where it faces the eye.

in vec3 position_in;
in vec3 normal_in;

uniform mat4 model_matrix;
uniform mat4 view_matrix;
uniform mat4 proj_matrix;
uniform mat4 normal_matrix;

out float facing;

void main()
{
    gl_Position = proj_matrix * (view_matrix * (model_matrix * vec4(position_in, 1.0)));
    vec3 n = (view_matrix * (normal_matrix * vec4(normal_in, 0.0))).xyz;
    // A mesh without normals reads (0, 0, 0) here.
    facing = length(n) > 0.0 ? abs(normalize(n).z) : 0.0;
}
