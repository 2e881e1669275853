#version 150 core
// The environment's image (display-encoded) scaled by the material's linear colour.

in vec2 texture_coords;

uniform vec4 diffuse_colour;
uniform int have_texture;
uniform sampler2D diffuse_tex;

out vec4 colour_out;

void main()
{
    vec3 linear = diffuse_colour.rgb;
    if (have_texture != 0)
        linear *= pow(texture(diffuse_tex, texture_coords).rgb, vec3(2.2));
    colour_out = vec4(pow(linear, vec3(1.0 / 2.2)), 1.0);
}
