#version 330 core
// Single-pass wireframe: hands every fragment what it needs to know its distance
// in pixels to the triangle's edges. When all three corners are in front of the
// eye the distances are interpolated from the corners. When some corners lie
// behind the eye their projections are meaningless, so the visible corners and
// the screen directions of the edges leaving them are passed instead and the
// fragment stage measures the distance to those lines itself.

layout(triangles) in;
layout(triangle_strip, max_vertices = 3) out;

in EyeSpaceVertex {
    vec3 position;
    vec3 normal;
} gs_in[];

out WireframeVertex {
    vec3 position;
    vec3 normal;
    noperspective vec3 edgeDistance;
    flat vec4 edgeA;
    flat vec4 edgeB;
    flat int configuration;
} gs_out;

uniform mat4 viewportMatrix;

vec2 toViewport(vec4 p)
{
    return vec2(viewportMatrix * (p / p.w));
}

// Screen direction of the edge from the visible corner `from` toward the corner
// `to` behind the eye: a point of the edge still in front of the eye projects
// onto the same screen line.
vec2 directionToward(vec4 from, vec4 to)
{
    float t = 0.5 * from.w / (from.w - to.w);
    vec4 inFront = mix(from, to, t);
    return normalize(toViewport(inFront) - toViewport(from));
}

void emitCorner(int i, vec3 distances, vec4 a, vec4 b, int configuration)
{
    gs_out.position = gs_in[i].position;
    gs_out.normal = gs_in[i].normal;
    gs_out.edgeDistance = distances;
    gs_out.edgeA = a;
    gs_out.edgeB = b;
    gs_out.configuration = configuration;
    gl_Position = gl_in[i].gl_Position;
    EmitVertex();
}

void main()
{
    // Bit i set: corner i is behind the eye.
    int behind = 0;
    for (int i = 0; i < 3; ++i) {
        if (gl_in[i].gl_Position.w <= 0.0)
            behind |= (1 << i);
    }
    if (behind == 7)
        return;

    if (behind == 0) {
        vec2 p0 = toViewport(gl_in[0].gl_Position);
        vec2 p1 = toViewport(gl_in[1].gl_Position);
        vec2 p2 = toViewport(gl_in[2].gl_Position);
        float a = length(p1 - p2);
        float b = length(p2 - p0);
        float c = length(p1 - p0);
        // Heights of the triangle over each side, from the law of cosines.
        float alpha = acos(clamp((b * b + c * c - a * a) / (2.0 * b * c), -1.0, 1.0));
        float beta = acos(clamp((a * a + c * c - b * b) / (2.0 * a * c), -1.0, 1.0));
        float ha = abs(c * sin(beta));
        float hb = abs(c * sin(alpha));
        float hc = abs(b * sin(alpha));
        vec4 none = vec4(0.0);
        emitCorner(0, vec3(ha, 0.0, 0.0), none, none, 0);
        emitCorner(1, vec3(0.0, hb, 0.0), none, none, 0);
        emitCorner(2, vec3(0.0, 0.0, hc), none, none, 0);
        EndPrimitive();
        return;
    }

    vec4 a;
    vec4 b;
    int configuration;
    if (behind == 1 || behind == 2 || behind == 4) {
        // One corner k behind: two edges run from the visible corners toward it,
        // and the third joins the visible corners.
        int k = behind == 1 ? 0 : (behind == 2 ? 1 : 2);
        int i = (k + 1) % 3;
        int j = (k + 2) % 3;
        vec4 pi = gl_in[i].gl_Position;
        vec4 pj = gl_in[j].gl_Position;
        vec4 pk = gl_in[k].gl_Position;
        a = vec4(toViewport(pi), directionToward(pi, pk));
        b = vec4(toViewport(pj), directionToward(pj, pk));
        configuration = 1;
    } else {
        // Two corners behind: only the two edges leaving the visible corner show.
        int i = behind == 6 ? 0 : (behind == 5 ? 1 : 2);
        int j = (i + 1) % 3;
        int k = (i + 2) % 3;
        vec4 pi = gl_in[i].gl_Position;
        a = vec4(toViewport(pi), directionToward(pi, gl_in[j].gl_Position));
        b = vec4(toViewport(pi), directionToward(pi, gl_in[k].gl_Position));
        configuration = 2;
    }
    emitCorner(0, vec3(0.0), a, b, configuration);
    emitCorner(1, vec3(0.0), a, b, configuration);
    emitCorner(2, vec3(0.0), a, b, configuration);
    EndPrimitive();
}
