#version 330 core

uniform vec3 maincolor;
out vec4 fragColor;

void main()
{
    fragColor = vec4(maincolor, 1.0);
}
