#version 150 core
// Only the depth of the shadow map is written.

void main()
{
}
