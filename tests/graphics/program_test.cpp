// Programs on the v2.0 back end: upload with reflected uniforms and
// attributes, compile and link failures, shared parameters, samplers and
// attribute arrays at draw time.

#include "graphics/graphics_fixture.h"
#include "vekt/graphics/shadertexts.h"

using namespace vekt;

namespace graphics_test {
namespace {

// Starts a device on a fake 2.1 driver whose reflection lists are set by hand. The lists are read
// when a program is uploaded, at its first draw or programInstance call, and not by create, so a
// test can still replace them after SetUp.
class ProgramTest : public GraphicsTest {
 protected:
  void SetUp() override {
    GraphicsTest::SetUp();
    // Each row is name, type, array length and location. Location -1 marks a built-in, which has
    // no location to send a value to.
    gl().uniforms = {{"gl_ModelViewProjectionMatrix", gl::FLOAT_MAT4, 1, -1},
                     {"texture0", gl::SAMPLER_2D, 1, 0},
                     {"Tethra_Timer", gl::FLOAT, 1, 1},
                     {"weights", gl::FLOAT_VEC4, 2, 2},
                     {"flags", gl::INT, 1, 3},
                     {"rotation", gl::FLOAT_MAT4, 1, 4},
                     {"odd", 0x8DC1, 1, 5}};  // a sampler-array type outside the kind table
    gl().attribs = {{"gl_Vertex", gl::FLOAT_VEC4, 1, -1},
                    {"gl_Color", gl::FLOAT_VEC4, 1, -1},
                    {"gl_MultiTexCoord0", gl::FLOAT_VEC4, 1, -1}};
    device = start_gl("2.1 Fake", "");
    program.create(shadertext_vertex, shadertext_highlight);
  }
  // One frame with `draws` quad draws on the program, unit 0 sampling `texture`.
  void frame(int draws, Texture* texture = nullptr) {
    // The texture pointer is written and touched before every draw, so texture0 counts as changed
    // each time, while the other uniforms change only when a test sets them.
    ASSERT_TRUE(device->beginFrame());
    for (int i = 0; i < draws; ++i) {
      device->program = &program;
      set_texture("texture0", texture);
      quad.draw(device);
    }
    device->endFrame();
  }
  void set_texture(const char* name, Texture* texture) {
    ScopeParameter* p = device->scope.get(strview_make(name), 8, 8);
    // The block holds the pointer itself, not the texture, so the texture has to live until the
    // draws are done. Null is stored the same way when a frame has no texture.
    std::memcpy(p->data, &texture, sizeof texture);
    scopeparameter_touch(p);
  }
  void set_float(const char* name, float value) {
    ScopeParameter* p = device->scope.get(strview_make(name), 4, 4);
    std::memcpy(p->data, &value, sizeof value);
    // The value is written straight into the block, so the touch is what marks it as changed;
    // without it a program that has already sent the parameter would not send it again.
    scopeparameter_touch(p);
  }
  // One point drawn with the program from a stream of `format`.
  void draw_point(VertexBuffer* buffer, VertexFormat* format) {
    device->program = &program;
    device->addStream(buffer, format);
    DrawCall call;
    call.mode = gl::POINTS;
    call.count = 1;
    device->draw(call);
  }

  // The base TearDown stops and deletes the device before the members below are destroyed, so the
  // program and the quad outlive the device that drew with them.
  GraphicsDevice* device = nullptr;
  Program program;
  Quad quad;
};

TEST_F(ProgramTest, UploadReflectsUniformsAndAttributesIntoTheScope) {
  ProgramInstance* pi = device->programInstance(&program);
  ASSERT_NE(pi, nullptr);
  EXPECT_TRUE(pi->linked);
  // The built-in matrix has no location and the unknown type is not recorded.
  ASSERT_EQ(pi->uniforms.count, 5u);
  EXPECT_TRUE(log.contains("Unhandled GL shader uniform type: 0x8dc1")) << log.get();
  EXPECT_TRUE(log.contains("Processing shader uniform: texture0"));
  EXPECT_TRUE(log.contains("Processing shader attribute: gl_Vertex"));
  struct Expect {
    const char* name;
    int32_t kind;
    // Sizes are in bytes and cover the whole array: weights is 2 vectors of 4 floats, 2 * 16 = 32,
    // and rotation is 16 floats, 64. The rows follow the order of the driver's list.
    uint64_t size;
  } expected[] = {{"texture0", 21, 8}, {"Tethra_Timer", 0, 4}, {"weights", 3, 32}, {"flags", 4, 4}, {"rotation", 14, 64}};
  for (uint64_t i = 0; i < pi->uniforms.count; ++i) {
    SCOPED_TRACE(expected[i].name);
    const ShaderUniform& u = pi->uniforms.data[i];
    // Asking for 0 bytes aligned to 1 finds the parameter without growing it, so the size checked
    // below is the one the upload gave it.
    EXPECT_EQ(u.parameter, device->scope.get(strview_make(expected[i].name), 0, 1));
    EXPECT_EQ(u.kind, expected[i].kind);
    EXPECT_EQ(u.parameter->size, expected[i].size);
  }
  EXPECT_EQ(pi->uniforms.data[0].unit, 0);
  ASSERT_EQ(pi->attributes.count, 3u);
  ElementBinding b;
  // An attribute's parameter holds an ElementBinding. Stream -1 means that no vertex stream feeds
  // it yet, which is its state between upload and draw.
  std::memcpy(&b, pi->attributes.data[0].parameter->data, sizeof b);
  EXPECT_EQ(b.stream, -1);
  EXPECT_EQ(b.kind, 6);
  EXPECT_EQ(b.type, 0x8368);
}

TEST_F(ProgramTest, DrawFeedsTheFixedArraysAndSendsChangedUniformsOnce) {
  TestTexture texture;
  set_float("Tethra_Timer", 0.25f);
  frame(2, &texture);
  EXPECT_EQ(gl().count("glUseProgram("), 2u);
  EXPECT_EQ(gl().count("glUniform1fv(1, 1, 0.25)"), 1u) << "unchanged uniforms are sent once";
  // Nothing has set rotation or weights, yet their initial contents go out once, at the first
  // draw. The second argument is the array length: 1 matrix, but 2 vectors for weights.
  EXPECT_EQ(gl().count("glUniformMatrix4fv(4, 1, 0"), 1u);
  EXPECT_EQ(gl().count("glUniform4fv(2, 2,"), 1u);
  // The integer is not sent; it is reported when its parameter changes.
  EXPECT_TRUE(log.contains("Unhandled ShaderUniform: flags"));
  ASSERT_EQ(gl().draws.size(), 2u);
  for (const fakegl::Draw& d : gl().draws) {
    EXPECT_EQ(d.clientArrays, (std::set<uint32_t>{gl::VERTEX_ARRAY, gl::COLOR_ARRAY, gl::TEXTURE_COORD_ARRAY}));
    EXPECT_NE(d.samplers.at("texture0"), 0u);
  }
  // Stride and offsets follow the quad's format: 3 floats end at byte 12, 4 colour bytes at 16,
  // and 2 more floats at 24.
  EXPECT_TRUE(gl().has("glVertexPointer(3, 0x1406, 24, 0)"));
  EXPECT_TRUE(gl().has("glColorPointer(4, 0x1401, 24, 12)"));
  EXPECT_TRUE(gl().has("glTexCoordPointer(2, 0x1406, 24, 16)"));

  // Clearing the calls makes the counts below cover the second frame alone: the timer was set
  // again and is sent, weights was not and stays unsent.
  gl().calls.clear();
  set_float("Tethra_Timer", 0.5f);
  frame(1, &texture);
  EXPECT_EQ(gl().count("glUniform1fv(1, 1, 0.5)"), 1u);
  EXPECT_EQ(gl().count("glUniform4fv"), 0u);
}

// Uniform values belong to a GL program object, so each program has to keep its own record of what
// it sent. A single changed flag on the shared parameter would be used up by the first program and
// leave the other with a stale value.
TEST_F(ProgramTest, TwoProgramsShareOneParameterAndEachSendsItOnce) {
  Program other;
  other.create(shadertext_vertex, shadertext_highlight_brightness);
  ProgramInstance* a = device->programInstance(&program);
  ProgramInstance* b = device->programInstance(&other);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->uniforms.data[1].parameter, b->uniforms.data[1].parameter);
  // Both programs are uploaded by now, so only calls made by the draws are counted. Draw 0 sends
  // the timer for the first program, draw 1 for the other, and draw 2 sends nothing: 2 in all.
  gl().calls.clear();
  set_float("Tethra_Timer", 2.0f);
  ASSERT_TRUE(device->beginFrame());
  for (int i = 0; i < 3; ++i) {
    device->program = i % 2 ? &other : &program;
    quad.draw(device);
  }
  device->endFrame();
  EXPECT_EQ(gl().count("glUniform1fv(1, 1, 2)"), 2u) << gl().joined();
}

// Each sampler keeps its unit and is bound at every draw: another program's
// draw in between must not leave this one sampling the other's texture.
TEST_F(ProgramTest, SamplersAreBoundAtEveryDrawOnTheirOwnUnits) {
  gl().uniforms = {{"imageA", gl::SAMPLER_2D, 1, 0}, {"maskA", gl::SAMPLER_2D, 1, 1}};
  Program a;
  a.create(shadertext_vertex, "A");
  // The upload has to happen here, while the list still describes program a; the next line
  // replaces it for b.
  ASSERT_NE(device->programInstance(&a), nullptr);
  gl().uniforms = {{"imageB", gl::SAMPLER_2D, 1, 0}};
  Program b;
  b.create(shadertext_vertex, "B");
  ASSERT_NE(device->programInstance(&b), nullptr);

  TestTexture texA, maskA, texB;
  ASSERT_TRUE(device->beginFrame());
  set_texture("imageA", &texA);
  set_texture("maskA", &maskA);
  set_texture("imageB", &texB);
  // imageA and imageB both sit on unit 0. The second draw puts texB there, and the third must bind
  // texA again although no parameter of a has changed since the first.
  for (Program* p : {&a, &b, &a}) {
    device->program = p;
    quad.draw(device);
  }
  device->endFrame();
  ASSERT_EQ(gl().draws.size(), 3u);
  uint32_t nameA = device->textureInstance(&texA)->name;
  uint32_t nameMask = device->textureInstance(&maskA)->name;
  uint32_t nameB = device->textureInstance(&texB)->name;
  EXPECT_EQ(gl().draws[0].samplers.at("imageA"), nameA);
  EXPECT_EQ(gl().draws[0].samplers.at("maskA"), nameMask);
  EXPECT_EQ(gl().draws[1].samplers.at("imageB"), nameB);
  EXPECT_EQ(gl().draws[2].samplers.at("imageA"), nameA);
  EXPECT_EQ(gl().draws[2].samplers.at("maskA"), nameMask);
  EXPECT_EQ(gl().count("glUniform1i(1, 1)"), 1u) << "the mask's unit is set once";
}

TEST_F(ProgramTest, CompileFailureIsLoggedNotRetriedAndNeverDraws) {
  // Makes the fake reject a shader whose source contains this text; here that is the fragment
  // shader, as the logged source shows.
  gl().failSourceContaining = "Tethra_Timer";
  frame(2);
  EXPECT_TRUE(log.contains("Failed to compile shader source:\nuniform sampler2D texture0;")) << log.get();
  EXPECT_TRUE(log.contains("fake info log"));
  EXPECT_EQ(gl().count("glCompileShader"), 2u) << "vertex and fragment once each";
  EXPECT_EQ(gl().count("glDrawArrays"), 0u);
  EXPECT_EQ(gl().count("glUseProgram"), 0u);
  EXPECT_EQ(device->drawCount, 0u);
  size_t skipped = 0;
  // Each search starts one character past the last hit, so this counts every occurrence in the
  // log, and two draws must leave just one.
  for (size_t at = 0; (at = log.get().find("Program not linked", at)) != std::string::npos; ++at) ++skipped;
  EXPECT_EQ(skipped, 1u) << "logged once";

  gl().failSourceContaining.clear();
  // Giving the same Program new texts is what lifts the remembered failure; the device then
  // compiles both shaders again and the draw goes through.
  program.create(shadertext_vertex, shadertext_brightness);
  gl().calls.clear();
  frame(1);
  EXPECT_EQ(gl().count("glCompileShader"), 2u) << "new texts compile again";
  EXPECT_EQ(gl().count("glDrawArrays"), 1u);
}

TEST_F(ProgramTest, LinkFailureLogsBothTextsAndTheProgramLog) {
  gl().linkOk = false;
  frame(1);
  // The vertex text, the fragment text and the info log follow one another in the message with
  // nothing in between.
  EXPECT_TRUE(log.contains(std::string("Failed to link program\n") + shadertext_vertex + shadertext_highlight +
                           "fake info log"))
      << log.get();
  EXPECT_EQ(gl().count("glDrawArrays"), 0u);
}

TEST_F(ProgramTest, GenericAttributesAreEnabledForTheDrawOnly) {
  gl().attribs = {{"gl_Vertex", gl::FLOAT_VEC4, 1, -1}, {"weight", gl::FLOAT, 1, 5}, {"unfed", gl::FLOAT, 1, 6}};
  VertexFormat format;
  format.addElement(strview_make("gl_Vertex"), 3, gl::FLOAT, VERTEX_ELEMENT_Position);
  format.addElement(strview_make("weight"), 1, gl::FLOAT, VERTEX_ELEMENT_Generic);
  VertexBuffer buffer;
  buffer.allocate(64);
  // Fetched before the first draw so that its version can be watched; the upload finds this same
  // parameter by name when it reflects the attribute.
  ScopeParameter* unfed = device->scope.get(strview_make("unfed"), 40, 8);
  ASSERT_TRUE(device->beginFrame());
  int32_t unfed_version = 0;
  for (int i = 0; i < 2; ++i) {
    // The first draw uploads the program, which may itself write the parameter, so the version is
    // taken after it and only the second draw is judged.
    if (i == 1) unfed_version = unfed->version;
    draw_point(&buffer, &format);
  }
  device->endFrame();
  ASSERT_EQ(gl().draws.size(), 2u);
  // Only location 5 is expected: gl_Vertex has location -1 and goes through the fixed vertex
  // array, and no stream supplies unfed.
  for (const fakegl::Draw& d : gl().draws) EXPECT_EQ(d.attribs, std::set<uint32_t>{5});
  // The weight follows 3 position floats, so it starts at byte 12 of a 16-byte vertex.
  EXPECT_TRUE(gl().has("glVertexAttribPointer(5, 1, 0x1406, 0, 16, 12)"));
  EXPECT_EQ(gl().count("glEnableVertexAttribArray"), 2u);
  EXPECT_EQ(gl().count("glDisableVertexAttribArray(5)"), 2u);
  EXPECT_TRUE(gl().enabledAttribs.empty());
  EXPECT_EQ(unfed->version, unfed_version) << "an attribute no stream feeds is not reset";
}

// With no enable cache (a location beyond the driver's count), attributes
// are enabled at every draw and still disabled after it.
TEST_F(ProgramTest, AttributesOutsideTheCacheAreDisabledAfterTheDraw) {
  gl().attribs = {{"weight", gl::FLOAT, 1, 20}};
  VertexFormat format;
  format.addElement(strview_make("weight"), 1, gl::FLOAT, VERTEX_ELEMENT_Generic);
  VertexBuffer buffer;
  buffer.allocate(16);
  ASSERT_TRUE(device->beginFrame());
  // Two draws show that the second enables the attribute anew and does not rely on the first.
  for (int i = 0; i < 2; ++i) draw_point(&buffer, &format);
  device->endFrame();
  EXPECT_EQ(gl().count("glEnableVertexAttribArray(20)"), 2u);
  EXPECT_EQ(gl().count("glDisableVertexAttribArray(20)"), 2u);
  EXPECT_TRUE(gl().enabledAttribs.empty());
}

// A driver that lists no built-in attributes still gets the fixed-function
// arrays from the streams, and no binding stays behind for a later draw.
TEST_F(ProgramTest, BuiltInsTheDriverDoesNotListAreBoundFromTheStreams) {
  gl().attribs = {};
  Program bare;
  bare.create(shadertext_vertex, "bare");
  ASSERT_TRUE(device->beginFrame());
  device->program = &bare;
  quad.draw(device);
  device->endFrame();
  ASSERT_EQ(gl().draws.size(), 1u);
  EXPECT_EQ(gl().draws[0].clientArrays, (std::set<uint32_t>{gl::VERTEX_ARRAY, gl::COLOR_ARRAY, gl::TEXTURE_COORD_ARRAY}));
  ElementBinding b;
  // The binding lives in the scope under the attribute's name even though the driver listed none.
  // The draw pointed it at the quad's stream and has to set it back to -1 afterwards.
  std::memcpy(&b, device->scope.get(strview_make("gl_Vertex"), 40, 8)->data, sizeof b);
  EXPECT_EQ(b.stream, -1);
}

// SetUp creates a program but does not assign it to the device, so this draw runs with none, and
// program 0 selects fixed function in GL.
TEST_F(ProgramTest, WithoutAProgramTheBuffersFeedFixedFunction) {
  ASSERT_TRUE(device->beginFrame());
  quad.draw(device);
  device->endFrame();
  EXPECT_TRUE(gl().has("glUseProgram(0)"));
  ASSERT_EQ(gl().draws.size(), 1u);
  EXPECT_EQ(gl().draws[0].clientArrays, (std::set<uint32_t>{gl::VERTEX_ARRAY, gl::COLOR_ARRAY}))
      << "no unit texture: no texture coordinates";
}

}  // namespace
}  // namespace graphics_test
