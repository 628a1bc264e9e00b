uniform highp vec3 maincolor;

void main()
{
    gl_FragColor = vec4(maincolor, 1.0);
}
