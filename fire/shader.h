// The fire's shader: its OpenGL source text, and C++ twins of the
// functions it is built from, so that tests can check them by value.
#pragma once

#include "fire/motion.h"

namespace sorvanel_fire::shader {

// One triangle over the whole target, from the vertex index alone.
extern const char* const kVertexSource;
// The fire; reads the fourteen floats of `motion::Uniforms` as `u`, writes
// premultiplied colour.
extern const char* const kFragmentSource;

struct Rgb {
  float r = 0;
  float g = 0;
  float b = 0;
};

float fract(float x);
float smoothstep(float edge0, float edge1, float x);
float mix(float a, float b, float t);

// A pseudo-random value in 0..1 for a lattice point.
float hash(motion::Vec2 p);
// Value noise: the hashes of the four lattice points around `p`, mixed with
// smooth weights; 0..1.
float noise(motion::Vec2 p);
// Four octaves of noise, amplitudes 1/2, 1/4, 1/8, 1/16.
float fbm(motion::Vec2 p);
// The signed distance of `p` to a box of half size `b` with corners rounded
// by `r` (negative inside).
float rounded_box(motion::Vec2 p, motion::Vec2 b, float r);
// The fire's colour for a heat of 0..1: deep red, red, orange, yellow,
// white-hot.
Rgb ramp(float heat);

}  // namespace sorvanel_fire::shader
