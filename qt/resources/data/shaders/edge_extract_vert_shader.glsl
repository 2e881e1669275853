#version 150 core
// A quad over the whole selection texture (the model matrix maps the unit quad onto clip space).

in vec3 position_in;
in vec2 texture_coords_0_in;

uniform mat4 model_matrix;

out vec2 texture_coords;

void main()
{
    gl_Position = model_matrix * vec4(position_in, 1.0);
    texture_coords = texture_coords_0_in;
}
