#version 150 core
// The silhouette of the selection mask in "tex": a band up to two pixels wide just outside the
// covered pixels (mask above one half), opaque where a covered pixel is adjacent and fading one
// pixel further out; transparent everywhere else, inside the mask too.

in vec2 texture_coords;

uniform sampler2D tex;

out vec4 colour_out;

const vec3 EDGE_COLOUR = vec3(1.0, 0.62, 0.1);

bool covered(vec2 offset, vec2 texel)
{
    return texture(tex, texture_coords + offset * texel).r > 0.5;
}

void main()
{
    vec2 texel = 1.0 / vec2(textureSize(tex, 0));
    if (covered(vec2(0.0), texel))
    {
        colour_out = vec4(0.0);
        return;
    }
    float edge = 0.0;
    for (int dx = -2; dx <= 2; ++dx)
        for (int dy = -2; dy <= 2; ++dy)
        {
            if (dx == 0 && dy == 0)
                continue;
            if (covered(vec2(dx, dy), texel))
            {
                float d = max(abs(float(dx)), abs(float(dy)));
                edge = max(edge, d <= 1.0 ? 1.0 : 0.5);
            }
        }
    colour_out = vec4(EDGE_COLOUR, edge);
}
