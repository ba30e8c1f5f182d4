#pragma once
// The shader texts the display draws photos with: one vertex text and three
// fragment texts, each paired with the vertex text into a Program. Written
// for the GLSL of OpenGL 2.0 with the fixed-function built-ins, without a
// version line. Every fragment text samples the 2D sampler "texture0" at
// texture coordinate set 0.

namespace vekt {

// Position by the model-view-projection matrix, texture set 0 and the
// vertex colour passed on.
extern const char* const shadertext_vertex;
// Clipping highlight: a sample at either end of the range in red, green or
// blue is blended with its inverse by (sin(Tethra_Timer x 2 pi) + 1) / 2.
extern const char* const shadertext_highlight;
// The sample's colour scaled by Tethra_Brightness (alpha untouched).
extern const char* const shadertext_brightness;
// The highlight, then the brightness.
extern const char* const shadertext_highlight_brightness;

}  // namespace vekt
