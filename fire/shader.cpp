/*
 * Holds the GLSL that computes the fire for each pixel, and the same helper functions again in
 * C++. The helpers build on one another: `hash` feeds `noise`, `noise` feeds `fbm`, while
 * `rounded_box` gives the distance from the card and `ramp` turns heat into colour. The two copies
 * are separate text, so a change to a constant or formula in one has to be repeated in the other.
 */
#include "fire/shader.h"

#include <algorithm>
#include <cmath>

namespace sorvanel_fire::shader {

// The pixel's y from gl_FragCoord already grows upward, as `center` does.
const char* const kVertexSource = R"(#version 130
void main() {
  vec2 corner = vec2(float((gl_VertexID * 2) & 2), float(gl_VertexID & 2));
  gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
}
)";

// Lengths are divided by `unit` first. `d` is the distance to the card, `dq` the same after
// leaning the flames. Pixels well inside the card or beyond 0.36 leave early, before the costly
// noise. `up` runs from 0 where the outline faces down to 1 where it faces up, and its cube sets
// the flame length: a side has 0.5, so 0.02 + 0.12 * 0.125 = 0.035 before scaling. `w` then blends
// the thin rim (0) into the tall tongues (1). `spill` adds light without adding alpha.
const char* const kFragmentSource = R"(#version 130
uniform float u[14];

float hash(vec2 p) {
  p = fract(p * vec2(123.34, 456.21));
  p += dot(p, p + 45.32);
  return fract(p.x * p.y);
}

float noise(vec2 p) {
  vec2 i = floor(p);
  vec2 f = fract(p);
  vec2 w = f * f * (3.0 - 2.0 * f);
  float a = hash(i);
  float b = hash(i + vec2(1.0, 0.0));
  float c = hash(i + vec2(0.0, 1.0));
  float d = hash(i + vec2(1.0, 1.0));
  return mix(mix(a, b, w.x), mix(c, d, w.x), w.y);
}

float fbm(vec2 p) {
  float sum = 0.0;
  float amplitude = 0.5;
  for (int i = 0; i < 4; ++i) {
    sum += amplitude * noise(p);
    p = p * 2.03 + 1.7;
    amplitude *= 0.5;
  }
  return sum;
}

float rounded_box(vec2 p, vec2 b, float r) {
  vec2 k = abs(p) - b + r;
  return length(max(k, 0.0)) + min(max(k.x, k.y), 0.0) - r;
}

vec3 ramp(float h) {
  vec3 c = mix(vec3(0.5, 0.03, 0.02), vec3(0.95, 0.16, 0.03), smoothstep(0.0, 0.22, h));
  c = mix(c, vec3(1.0, 0.45, 0.05), smoothstep(0.18, 0.45, h));
  c = mix(c, vec3(1.0, 0.8, 0.2), smoothstep(0.5, 0.8, h));
  c = mix(c, vec3(1.0, 0.98, 0.88), smoothstep(0.82, 0.98, h));
  return c;
}

void main() {
  vec2 resolution = vec2(u[0], u[1]);
  vec2 center = vec2(u[2], u[3]);
  vec2 half_size = vec2(u[4], u[5]);
  float radius = u[6];
  float time = u[7];
  float intensity = u[8];
  float unit = u[9];
  float opacity = u[10];
  float lean = u[11];
  float stretch = u[12];
  // Everything below is scaled by the opacity.
  if (opacity <= 0.0) {
    gl_FragColor = vec4(0.0);
    return;
  }

  vec2 pixel = gl_FragCoord.xy;
  vec2 p = (pixel - center) / unit;
  vec2 b = half_size / unit;
  float r = radius / unit;
  float t = time * 0.45;
  float px = 1.0 / unit;
  float d = rounded_box(p, b, r);

  float tongue_lean = lean * (0.55 + 0.9 * noise(vec2(p.x * 9.0 + t * 0.6, t * 0.9 + 20.0)));
  vec2 q = vec2(p.x - tongue_lean * min(max(p.y - b.y, 0.0), 0.3), p.y);
  float dq = rounded_box(q, b, r);
  if (d < -px || dq > 0.36) {
    gl_FragColor = vec4(0.0);
    return;
  }

  const float e = 0.002;
  vec2 gradient = vec2(rounded_box(q + vec2(e, 0.0), b, r) - rounded_box(q - vec2(e, 0.0), b, r),
                       rounded_box(q + vec2(0.0, e), b, r) - rounded_box(q - vec2(0.0, e), b, r));
  float n = gradient.y / max(length(gradient), 1e-6);
  float up = clamp(n / 2.0 + 0.5, 0.0, 1.0);
  float len = mix(0.02, 0.14, up * up * up);
  len *= mix(1.0, 0.45, smoothstep(0.5, 1.05, abs(q.x) / b.x));
  len *= max(intensity, 0.02);
  len *= max(1.0 + stretch, 0.1);
  len *= 1.0 / sqrt(1.0 + lean * lean);
  float w = smoothstep(0.5, 0.8, up);

  float edge = min(min(pixel.x, resolution.x - pixel.x), min(pixel.y, resolution.y - pixel.y));
  float fade = smoothstep(0.0, 0.1 * unit, edge);
  float outside = smoothstep(-px, px, d);
  vec3 spill = vec3(1.0, 0.35, 0.08) * 0.22 * exp(-max(d, 0.0) * mix(30.0, 14.0, w));
  float shown = fade * opacity * outside;

  float reach = w > 0.0 ? 1.84 * len + 0.13 : 0.011;
  if (dq > reach) {
    gl_FragColor = vec4(spill, 0.0) * shown;
    return;
  }

  float amp = clamp(10.0 * max(dq, 0.0), 0.0, 1.0);
  float top = clamp((len - 0.02) / 0.12, 0.0, 1.0);
  vec2 turbulence = vec2(fbm(vec2(q.x * 10.0, q.y * 4.0 - t * 2.0)) - 0.5,
                         fbm(vec2(q.x * 10.0 + 9.0, q.y * 4.0 - t * 2.5)) - 0.5);
  vec2 moved = q + turbulence * vec2(0.04 + 0.18 * top, 0.06) * amp;
  float x = clamp(moved.x, -b.x, b.x);
  float ht = 0.7 * noise(vec2(x * 28.0 + t * 0.5, t * 0.6)) + 0.3 * noise(vec2(x * 57.0 - t * 0.8, t * 0.9 + 4.0));
  float small = smoothstep(0.3, 0.7, noise(vec2(x * 45.0 + t * 0.7, t * 0.8 + 7.0)));
  float tall = len * (0.35 + 0.8 * smoothstep(0.3, 0.7, ht) + 0.45 * small) * (0.85 + 0.3 * noise(vec2(x * 60.0 + t, t * 1.3)));
  float h = max(rounded_box(moved, b, r), 0.0);
  float f = 1.0 - h / tall;
  float heat = clamp(f, 0.0, 1.0) * smoothstep(0.0, 0.16, f);
  float filament = 1.0 - abs(2.0 * fbm(vec2(moved.x * 40.0, moved.y * 5.0 - t * 3.0)) - 1.0);
  float streak = filament * filament * filament;

  vec2 m = q * 12.0 + vec2(0.0, -t * 1.3);
  float bn = 0.65 * noise(m) + 0.35 * noise(m * 2.3 + 3.3);
  float lumps = mix(0.5, smoothstep(0.3, 0.75, bn), 0.45);
  float thickness = mix(1.0, 1.8, clamp((q.y + b.y) / (2.0 * b.y), 0.0, 1.0));
  float fr = 1.0 - max(dq, 0.0) / ((0.0014 + 0.0042 * lumps) * thickness);
  float rim = pow(clamp(fr, 0.0, 1.0), 0.8) * smoothstep(0.0, 0.3, fr);
  heat = mix(rim, heat, w);

  float a = smoothstep(0.0, 0.5, heat);
  float hc = clamp(pow(heat, 1.05) + (streak - 0.25) * 0.6 * smoothstep(0.05, 0.5, heat), 0.0, 1.0);
  hc = min(hc, mix(0.72, 0.88, w));
  vec3 colour = ramp(hc) * (0.9 + streak * 0.4);
  gl_FragColor = vec4(colour * a * 0.85 + spill, a * 0.8) * shown;
}
)";

// Rounds down, not towards zero, so negative input works too: -0.25 gives 0.75.
float fract(float x) { return x - std::floor(x); }

// The edges must differ, or this divides by zero. Values outside them clamp to 0 or 1, and the
// slope is flat at both ends; halfway, t = 0.5 gives 0.25 * 2 = 0.5.
float smoothstep(float edge0, float edge1, float x) {
  const float t = std::clamp((x - edge0) / (edge1 - edge0), 0.0f, 1.0f);
  return t * t * (3 - 2 * t);
}

// Does not clamp `t`; 0 gives `a` and 1 gives `b`.
float mix(float a, float b, float t) { return a * (1 - t) + b * t; }

float hash(motion::Vec2 p) {
  p = {fract(p.x * 123.34f), fract(p.y * 456.21f)};
  // Both components take part in `d` before either changes, as in GLSL's `dot`; adding it to one
  // first would give another value.
  const float d = p.x * (p.x + 45.32f) + p.y * (p.y + 45.32f);
  p = {p.x + d, p.y + d};
  return fract(p.x * p.y);
}

// At a lattice point both weights are 0 and the result is that point's hash. Neighbouring cells
// share their corner hashes, so no seam shows between them.
float noise(motion::Vec2 p) {
  const motion::Vec2 i{std::floor(p.x), std::floor(p.y)};
  const motion::Vec2 f{p.x - i.x, p.y - i.y};
  const motion::Vec2 w{f.x * f.x * (3 - 2 * f.x), f.y * f.y * (3 - 2 * f.y)};
  const float a = hash(i);
  const float b = hash({i.x + 1, i.y});
  const float c = hash({i.x, i.y + 1});
  const float d = hash({i.x + 1, i.y + 1});
  return mix(mix(a, b, w.x), mix(c, d, w.x), w.y);
}

float fbm(motion::Vec2 p) {
  float sum = 0;
  float amplitude = 0.5f;
  for (int i = 0; i < 4; ++i) {
    sum += amplitude * noise(p);
    p = {p.x * 2.03f + 1.7f, p.y * 2.03f + 1.7f};
    amplitude *= 0.5f;
  }
  return sum;
}

// `abs` folds the plane into one quadrant, and `k` is measured from the centre of the corner's
// arc. With `b` {150, 100} and `r` 26, the point {0, 110} has k = {-124, 36}, so 36 - 26 = 10
// outside; the centre has k = {-124, -74}, so -74 - 26 = -100.
float rounded_box(motion::Vec2 p, motion::Vec2 b, float r) {
  const motion::Vec2 k{std::abs(p.x) - b.x + r, std::abs(p.y) - b.y + r};
  const float outer = std::hypot(std::max(k.x, 0.0f), std::max(k.y, 0.0f));
  return outer + std::min(std::max(k.x, k.y), 0.0f) - r;
}

// Each step starts from the colour the previous one left, so the order matters. At 0.45 the second
// step is complete and the later ones have not begun, which gives plain orange. The shader caps
// its heat at 0.88, about a third of the way into the last step.
Rgb ramp(float h) {
  const auto towards = [](Rgb c, Rgb to, float t) {
    return Rgb{mix(c.r, to.r, t), mix(c.g, to.g, t), mix(c.b, to.b, t)};
  };
  Rgb c = towards({0.5f, 0.03f, 0.02f}, {0.95f, 0.16f, 0.03f}, smoothstep(0, 0.22f, h));
  c = towards(c, {1, 0.45f, 0.05f}, smoothstep(0.18f, 0.45f, h));
  c = towards(c, {1, 0.8f, 0.2f}, smoothstep(0.5f, 0.8f, h));
  c = towards(c, {1, 0.98f, 0.88f}, smoothstep(0.82f, 0.98f, h));
  return c;
}

}  // namespace sorvanel_fire::shader
