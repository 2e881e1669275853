#version 150 core
// Transparent surfaces of the OpenGL preview, drawn blended over the opaque ones.

in vec3 position_in;
in vec3 normal_in;

uniform mat4 model_matrix;
uniform mat4 view_matrix;
uniform mat4 proj_matrix;
uniform mat4 normal_matrix;

out vec3 pos_cs;
out vec3 normal_cs;

void main()
{
    vec4 pos_es = view_matrix * (model_matrix * vec4(position_in, 1.0));
    gl_Position = proj_matrix * pos_es;
    pos_cs = pos_es.xyz;
    normal_cs = (view_matrix * (normal_matrix * vec4(normal_in, 0.0))).xyz;
}
