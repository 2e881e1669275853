#version 150 core
// A glass-like look: the colour at its own opacity where the surface faces the eye, more opaque
// and brighter towards grazing angles, as Fresnel reflection makes a pane look at its rim.

in vec3 pos_cs;
in vec3 normal_cs;

uniform mat4 proj_matrix;
uniform vec4 colour; // linear RGB and opacity
uniform int have_shading_normals;

out vec4 colour_out;

void main()
{
    vec3 V = proj_matrix[2][3] == 0.0 ? vec3(0.0, 0.0, 1.0) : normalize(-pos_cs);
    vec3 N;
    if (have_shading_normals != 0)
        N = normalize(normal_cs);
    else
        N = normalize(cross(dFdx(pos_cs), dFdy(pos_cs)));
    float facing = abs(dot(N, V));
    float rim = pow(1.0 - facing, 5.0);
    vec3 rgb = mix(colour.rgb, vec3(1.0), 0.5 * rim);
    float a = mix(colour.a, 1.0, rim);
    colour_out = vec4(pow(rgb, vec3(1.0 / 2.2)), a);
}
