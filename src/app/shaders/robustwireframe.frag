#version 330 core

uniform struct LightInfo {
    vec4 position;
    vec3 intensity;
} light;

uniform struct LineInfo {
    float width;
    vec4 color;
} line;

uniform vec3 ka;
uniform vec3 kd;
uniform vec3 ks;
uniform float shininess;

in WireframeVertex {
    vec3 position;
    vec3 normal;
    noperspective vec3 edgeDistance;
    flat vec4 edgeA;
    flat vec4 edgeB;
    flat int configuration;
} fs_in;

out vec4 fragColor;

vec3 adsModel(vec3 pos, vec3 n)
{
    vec3 s = normalize(vec3(light.position) - pos);
    vec3 v = normalize(-pos);
    vec3 r = reflect(-s, n);
    float diffuse = max(dot(s, n), 0.0);
    float specular = pow(max(dot(r, v), 0.0), shininess);
    return light.intensity * (ka + kd * diffuse + ks * specular);
}

// Squared distance from the fragment to the line through `origin` along the unit `direction`.
float squaredDistanceToLine(vec2 origin, vec2 direction)
{
    vec2 af = gl_FragCoord.xy - origin;
    float along = dot(af, direction);
    return abs(dot(af, af) - along * along);
}

float edgeDistance()
{
    if (fs_in.configuration == 0)
        return min(fs_in.edgeDistance.x, min(fs_in.edgeDistance.y, fs_in.edgeDistance.z));
    float d = min(squaredDistanceToLine(fs_in.edgeA.xy, fs_in.edgeA.zw),
                  squaredDistanceToLine(fs_in.edgeB.xy, fs_in.edgeB.zw));
    if (fs_in.configuration == 1) {
        vec2 between = fs_in.edgeB.xy - fs_in.edgeA.xy;
        if (dot(between, between) > 0.0)
            d = min(d, squaredDistanceToLine(fs_in.edgeA.xy, normalize(between)));
    }
    return sqrt(d);
}

void main()
{
    vec3 color = adsModel(fs_in.position, normalize(fs_in.normal));
    float d = edgeDistance();
    float mixVal;
    if (d < line.width - 1.0) {
        mixVal = 1.0;
    } else if (d > line.width + 1.0) {
        mixVal = 0.0;
    } else {
        float x = d - (line.width - 1.0);
        mixVal = exp2(-2.0 * (x * x));
    }
    fragColor = mix(vec4(color, 1.0), line.color, mixVal);
}
