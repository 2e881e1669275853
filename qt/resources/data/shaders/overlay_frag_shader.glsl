#version 150 core
// The overlay's colour and opacity as given. A texture lightens the colour by its own ("screen":
// white gives white, black leaves the colour) and its alpha scales the opacity, so the extracted
// selection edges show in their colour over a dark base and nowhere else.

in vec2 texture_coords;

uniform vec4 diffuse_colour;
uniform int have_texture;
uniform sampler2D diffuse_tex;

out vec4 colour_out;

void main()
{
    vec4 c = diffuse_colour;
    if (have_texture != 0)
    {
        vec4 t = texture(diffuse_tex, texture_coords);
        c = vec4(1.0 - (1.0 - c.rgb) * (1.0 - t.rgb), c.a * t.a);
    }
    colour_out = c;
}
