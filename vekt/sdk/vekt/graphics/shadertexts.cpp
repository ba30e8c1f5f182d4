/*
 * Assembles the fragment shaders from string macros that the compiler joins as adjacent literals.
 * Order matters: uniforms come first, then the sample piece that opens main, then the optional
 * highlight, then one output piece that closes main.
 */
#include "vekt/graphics/shadertexts.h"

namespace vekt {

#define VEKT_SAMPLER "uniform sampler2D texture0;\n"
#define VEKT_TIMER "uniform float Tethra_Timer;\n"
#define VEKT_BRIGHTNESS "uniform float Tethra_Brightness;\n"
#define VEKT_SAMPLE \
  "void main()\n{\n    vec4 colour = texture2D(texture0, gl_TexCoord[0].st);\n"
// A component at 0 or 1 lies 0.5 from the middle and passes; 254/255 lies about 0.496 away and
// does not. At timer 0 the weight is 0.5, at 0.25 it is 1 and the colour is fully inverted.
#define VEKT_HIGHLIGHT                                                                         \
  "    vec3 distance = abs(colour.rgb - vec3(0.5));\n"                                         \
  "    if (max(distance.r, max(distance.g, distance.b)) >= 0.5)\n    {\n"                      \
  "        float weight = (sin(Tethra_Timer * 2.0 * 3.14159265358979323846264) + 1.0) * 0.5;\n" \
  "        colour.rgb = mix(colour.rgb, vec3(1.0) - colour.rgb, weight);\n    }\n"
#define VEKT_OUTPUT "    gl_FragColor = gl_Color * colour;\n}\n"
#define VEKT_OUTPUT_BRIGHTNESS \
  "    float b = Tethra_Brightness;\n    gl_FragColor = gl_Color * colour * vec4(b, b, b, 1.0);\n}\n"

const char* const shadertext_vertex =
    "void main()\n{\n"
    "    gl_Position = gl_ModelViewProjectionMatrix * vec4(gl_Vertex.xyz, 1.0);\n"
    "    gl_TexCoord[0] = gl_MultiTexCoord0;\n"
    "    gl_FrontColor = gl_Color;\n}\n";

const char* const shadertext_highlight = VEKT_SAMPLER VEKT_TIMER VEKT_SAMPLE VEKT_HIGHLIGHT VEKT_OUTPUT;
const char* const shadertext_brightness = VEKT_SAMPLER VEKT_BRIGHTNESS VEKT_SAMPLE VEKT_OUTPUT_BRIGHTNESS;
// The highlight tests the sample before brightness scales it, so brightening does not create
// highlighted areas.
const char* const shadertext_highlight_brightness =
    VEKT_SAMPLER VEKT_TIMER VEKT_BRIGHTNESS VEKT_SAMPLE VEKT_HIGHLIGHT VEKT_OUTPUT_BRIGHTNESS;

}  // namespace vekt
