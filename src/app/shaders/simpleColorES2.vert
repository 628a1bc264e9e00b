attribute highp vec3 vertexPosition;
uniform highp mat4 mvp;

void main()
{
    gl_Position = mvp * vec4(vertexPosition, 1.0);
}
