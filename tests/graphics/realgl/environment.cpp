/*
 * Holds one GL context and one table of host calls for the whole test program; the table is loaded
 * through the context, so creation comes first.
 */
#include "graphics/realgl/environment.h"

namespace realgl {

namespace {

Context* g_context = nullptr;
Host g_host;

}  // namespace

void Environment::SetUp() {
  g_context = new Context();
  ASSERT_TRUE(g_context->create()) << g_context->error;
  ASSERT_TRUE(g_host.load(*g_context)) << "host entry points missing";
}

void Environment::TearDown() {
  delete g_context;
  g_context = nullptr;
}

Context* context() { return g_context; }
Host& host() { return g_host; }

}  // namespace realgl
