#version 150 core
// A diffuse base under a microfacet highlight, lit by the sun and a constant sky term.
// "roughness" sets the width of the highlight (GGX distribution, Smith visibility) and
// "fresnel_scale" the weight of the Schlick Fresnel reflection, which the diffuse base loses.
// Colours are linear; textures are decoded from sRGB and the result encoded for the display.

in vec3 pos_cs;
in vec3 normal_cs;
in vec2 texture_coords;

uniform mat4 proj_matrix;
uniform vec4 diffuse_colour;
uniform int have_shading_normals;
uniform int have_texture;
uniform sampler2D diffuse_tex;
uniform vec4 sundir; // eye space, unit length, w = 0
uniform float roughness;
uniform float fresnel_scale;

#if SHADOW_MAPPING
in vec3 shadow_coords;
uniform int have_depth_texture;
uniform sampler2D depth_tex;
#endif

out vec4 colour_out;

const float PI = 3.14159265;
const float SUN_STRENGTH = 2.6;
const float SKY_AMBIENT = 0.22;
const float F0 = 0.04; // normal-incidence reflectance of a dielectric

#if SHADOW_MAPPING
// The fraction of a 3 x 3 texel neighbourhood of the shadow map that sees the sun.
float sunVisibility()
{
    if (have_depth_texture == 0)
        return 1.0;
    if (any(lessThan(shadow_coords, vec3(0.0))) || any(greaterThan(shadow_coords, vec3(1.0))))
        return 1.0;
    vec2 texel = 1.0 / vec2(textureSize(depth_tex, 0));
    float bias = 0.0015;
    float lit = 0.0;
    for (int dx = -1; dx <= 1; ++dx)
        for (int dy = -1; dy <= 1; ++dy)
        {
            float occluder = texture(depth_tex, shadow_coords.xy + vec2(dx, dy) * texel).r;
            lit += (shadow_coords.z - bias <= occluder) ? 1.0 : 0.0;
        }
    return lit / 9.0;
}
#endif

void main()
{
    // Towards the eye: along +z for an orthographic projection, whose last row is (0, 0, 0, 1).
    vec3 V = proj_matrix[2][3] == 0.0 ? vec3(0.0, 0.0, 1.0) : normalize(-pos_cs);
    vec3 N;
    if (have_shading_normals != 0)
        N = normalize(normal_cs);
    else
        N = normalize(cross(dFdx(pos_cs), dFdy(pos_cs)));
    // Both sides of a surface are lit as its front.
    if (dot(N, V) < 0.0)
        N = -N;

    vec3 albedo = diffuse_colour.rgb;
    if (have_texture != 0)
        albedo *= pow(texture(diffuse_tex, texture_coords).rgb, vec3(2.2));

    vec3 L = sundir.xyz;
    float n_dot_l = max(dot(N, L), 0.0);
    float n_dot_v = max(dot(N, V), 1e-4);
    vec3 H = normalize(L + V);
    float n_dot_h = max(dot(N, H), 0.0);
    float v_dot_h = max(dot(V, H), 0.0);

    float alpha = max(roughness * roughness, 1e-3);
    float alpha2 = alpha * alpha;
    float d_denom = n_dot_h * n_dot_h * (alpha2 - 1.0) + 1.0;
    float D = alpha2 / (PI * d_denom * d_denom);
    float k = alpha * 0.5;
    float visibility = 0.25 / ((n_dot_l * (1.0 - k) + k) * (n_dot_v * (1.0 - k) + k));
    float fresnel_h = fresnel_scale * (F0 + (1.0 - F0) * pow(1.0 - v_dot_h, 5.0));
    float fresnel_v = fresnel_scale * (F0 + (1.0 - F0) * pow(1.0 - n_dot_v, 5.0));

    float sun = SUN_STRENGTH * n_dot_l;
#if SHADOW_MAPPING
    sun *= sunVisibility();
#endif

    vec3 diffuse = albedo * (1.0 - fresnel_v) * (SKY_AMBIENT + sun / PI);
    vec3 specular = vec3(fresnel_h * D * visibility * sun + fresnel_v * SKY_AMBIENT);
    colour_out = vec4(pow(max(diffuse + specular, vec3(0.0)), vec3(1.0 / 2.2)), 1.0);
}
