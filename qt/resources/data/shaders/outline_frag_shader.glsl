#version 150 core
// Never black, so that every covered pixel of the selection mask counts as inside.

in float facing;

out vec4 colour_out;

void main()
{
    colour_out = vec4(vec3(0.7 + 0.3 * facing), 1.0);
}
