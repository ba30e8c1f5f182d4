#pragma once
// The dialogs on the display tests' fixture, in real time (the display
// windows' clients wait for the replies still on their way when they go),
// with every prompt answered from a script.

#include <gtest/gtest.h>

#include <QWidget>

#include <memory>
#include <string>

#include "common/src/prompter_fake.h"
#include "display/display_fixture.h"
#include "tethra/display/glwidget.h"
#include "tethra/logic/appoptions.h"

namespace dialogs_test {

using namespace vekt;
using namespace vekt::tethra;

class DialogsTest : public display_test::DisplayTest {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    clock_drive_stop();
    GLWidget::resetProcessState(0);  // no OpenGL here, whatever the machine has
    prompts = std::make_unique<ScriptedPrompter>();
  }
  void TearDown() override {
    prompts.reset();
    GLWidget::resetProcessState();
    DisplayTest::TearDown();
  }

  options_t& options() { return *app_options(); }

  template <typename T>
  T* child(QWidget* parent, const char* name) {
    T* widget = parent->findChild<T*>(QString::fromUtf8(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }

  std::unique_ptr<ScriptedPrompter> prompts;
};

inline std::string text_of(const string_t& s) { return std::string(s.text, s.length); }

}  // namespace dialogs_test
