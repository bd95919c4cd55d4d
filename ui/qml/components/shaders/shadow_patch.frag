#version 440
// A shadow drawn from the picture of its amounts: the colour times the
// amount, which the picture keeps in sixteen bits, the high byte in red and
// the low one in green (both filter linearly, so their sum does too).

layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    vec4 color;      // premultiplied, as colours arrive
};

layout(binding = 1) uniform sampler2D amounts;

void main() {
    vec2 bytes = texture(amounts, qt_TexCoord0).rg;
    float amount = dot(bytes, vec2(65280.0 / 65535.0, 255.0 / 65535.0));
    fragColor = color * amount * qt_Opacity;
}
