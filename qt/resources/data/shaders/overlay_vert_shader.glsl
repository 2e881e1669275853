#version 150 core
// Overlays drawn over the view: the model matrix takes the mesh straight to clip space.

in vec3 position_in;
in vec2 texture_coords_0_in;

uniform mat4 model_matrix;
uniform mat4 texture_matrix;

out vec2 texture_coords;

void main()
{
    gl_Position = model_matrix * vec4(position_in, 1.0);
    texture_coords = (texture_matrix * vec4(texture_coords_0_in, 0.0, 1.0)).xy;
}
