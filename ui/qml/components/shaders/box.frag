#version 440
// A rounded rectangle with its own radius at each corner, filled with a
// vertical two-stop gradient and edged with a border drawn over the fill.

layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    vec2 size;          // the box's size in points
    vec4 radii;         // top-left, top-right, bottom-right, bottom-left
    vec4 topColor;      // the fill at topStop and above
    vec4 bottomColor;   // the fill at bottomStop and below
    float topStop;      // fractions of the height
    float bottomStop;
    vec4 borderColor;
    float borderWidth;
    vec2 origin;        // the shaded part of the box: its top-left corner
    vec2 extent;        // and its size
};

// Signed distance from p (relative to the centre) to a box of half size b
// whose corners have the radii r (tl, tr, br, bl); y grows downwards.
float roundedBox(vec2 p, vec2 b, vec4 r) {
    float radius = p.x < 0.0 ? (p.y < 0.0 ? r.x : r.w) : (p.y < 0.0 ? r.y : r.z);
    radius = min(radius, min(b.x, b.y));
    vec2 q = abs(p) - b + radius;
    return min(max(q.x, q.y), 0.0) + length(max(q, 0.0)) - radius;
}

void main() {
    vec2 inBox = origin + qt_TexCoord0 * extent;
    vec2 p = inBox - size * 0.5;
    float d = roundedBox(p, size * 0.5, radii);
    float outer = clamp(0.5 - d, 0.0, 1.0);
    float inner = clamp(0.5 - (d + borderWidth), 0.0, 1.0);
    float t = clamp((inBox.y / size.y - topStop) / max(bottomStop - topStop, 0.0001), 0.0, 1.0);
    // Colours arrive premultiplied, so the gradient mixes premultiplied too.
    vec4 fill = mix(topColor, bottomColor, t) * outer;
    vec4 border = borderColor * (outer - inner);
    fragColor = (border + fill * (1.0 - border.a)) * qt_Opacity;
}
