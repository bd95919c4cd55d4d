#version 440
// The blurred shadow of a rounded box, outside it (a drop shadow, never
// drawn under the box itself) or inside it (an inset shadow). The blur is a
// Gaussian with the deviation `sigma`, integrated in closed form along x and
// sampled along y.
//
// Built as it stands it takes the kind of shadow from its parameters. Built
// with DROP or INSET, and with SHARP or BLURRED, it draws one kind alone:
// renderers that run both sides of a branch on every pixel then skip the
// sums a kind has no use for.

layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    vec2 size;       // the item's size in points
    vec4 box;        // the box casting the shadow in the item: x, y, width, height
    float radius;    // the box's corner radius
    vec2 offset;
    float sigma;
    float spread;
    vec4 color;      // premultiplied, as colours arrive
    float inset;     // 1 for an inset shadow
};

const float pi = 3.141592653589793;

float roundedBox(vec2 p, vec2 b, float r) {
    r = min(r, min(b.x, b.y));
    vec2 q = abs(p) - b + r;
    return min(max(q.x, q.y), 0.0) + length(max(q, 0.0)) - r;
}

float gaussian(float x, float s) { return exp(-(x * x) / (2.0 * s * s)) / (sqrt(2.0 * pi) * s); }

vec2 erf2(vec2 x) {
    vec2 s = sign(x), a = abs(x);
    x = 1.0 + (0.278393 + (0.230389 + 0.078108 * (a * a)) * a) * a;
    x *= x;
    return s - s / (x * x);
}

float shadowX(float x, float y, float s, float corner, vec2 halfSize) {
    float delta = min(halfSize.y - corner - abs(y), 0.0);
    float curved = halfSize.x - corner + sqrt(max(0.0, corner * corner - delta * delta));
    vec2 integral = 0.5 + 0.5 * erf2((x + vec2(-curved, curved)) * (sqrt(0.5) / s));
    return integral.y - integral.x;
}

// How much of the box (centre c, half size h, radius r) covers p, blurred.
float coverage(vec2 p, vec2 c, vec2 h, float r) {
    r = max(min(r, min(h.x, h.y)), 0.0);
#if defined(SHARP)
    return clamp(0.5 - roundedBox(p - c, h, r), 0.0, 1.0);
#else
#if !defined(BLURRED)
    if (sigma < 0.05) return clamp(0.5 - roundedBox(p - c, h, r), 0.0, 1.0);
#endif
    p -= c;
    float low = p.y - h.y;
    float high = p.y + h.y;
    float start = clamp(-3.0 * sigma, low, high);
    float end = clamp(3.0 * sigma, low, high);
    float step = (end - start) / 6.0;
    float y = start + step * 0.5;
    float value = 0.0;
    for (int i = 0; i < 6; i++) {
        value += shadowX(p.x, p.y - y, sigma, r, h) * gaussian(y, sigma) * step;
        y += step;
    }
    return value;
#endif
}

void main() {
    vec2 p = qt_TexCoord0 * size;
    vec2 half_ = box.zw * 0.5;
    vec2 centre = box.xy + half_;
    float inside = clamp(0.5 - roundedBox(p - centre, half_, radius), 0.0, 1.0);
#if defined(INSET)
    float amount = inside * (1.0 - coverage(p, centre + offset, half_ - spread, radius - spread));
#elif defined(DROP)
    float amount = (1.0 - inside) * coverage(p, centre + offset, half_ + spread, radius + spread);
#else
    float amount;
    if (inset > 0.5) {
        amount = inside * (1.0 - coverage(p, centre + offset, half_ - spread, radius - spread));
    } else {
        amount = (1.0 - inside) * coverage(p, centre + offset, half_ + spread, radius + spread);
    }
#endif
    fragColor = color * amount * qt_Opacity;
}
