#version 150 core
// Lit surfaces of the OpenGL preview. Shading happens in OpenGL eye space, where "sundir"
// arrives; the engine inserts "#define SHADOW_MAPPING 0|1" after the first line.

in vec3 position_in;
in vec3 normal_in;
in vec2 texture_coords_0_in;

uniform mat4 model_matrix;
uniform mat4 view_matrix;
uniform mat4 proj_matrix;
uniform mat4 normal_matrix;
uniform mat4 texture_matrix;

out vec3 pos_cs;
out vec3 normal_cs;
out vec2 texture_coords;

#if SHADOW_MAPPING
// World space to the light's clip space (-1 to 1 on each axis).
uniform mat4 shadow_texture_matrix;
out vec3 shadow_coords;
#endif

void main()
{
    vec4 pos_ws = model_matrix * vec4(position_in, 1.0);
    vec4 pos_es = view_matrix * pos_ws;
    gl_Position = proj_matrix * pos_es;
    pos_cs = pos_es.xyz;
    normal_cs = (view_matrix * (normal_matrix * vec4(normal_in, 0.0))).xyz;
    texture_coords = (texture_matrix * vec4(texture_coords_0_in, 0.0, 1.0)).xy;
#if SHADOW_MAPPING
    shadow_coords = (shadow_texture_matrix * pos_ws).xyz * 0.5 + 0.5;
#endif
}
