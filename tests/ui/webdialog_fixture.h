#pragma once
// The dialogs' fixture: the application initialised in a fresh home with
// its icons, a local HTTP server, and ways to read what a dialog shows.

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QtTest/QTest>

#include <memory>
#include <string>

#include "app/app_fixture.h"
#include "common/src/iconset.h"
#include "httpserver.h"
#include "tethra/logic/appoptions.h"
#include "vekt/core/string.h"
#include "vekt/core/time.h"

namespace ui_test {

class WebDialogTest : public app_test::AppFixture {
 protected:
  void SetUp() override {
    app_test::AppFixture::SetUp();
    vekt::iconset_load(&app->iconSet());
    // Made once the application exists: its sockets need the event loop.
    m_server = std::make_unique<TestHttpServer>();
    ASSERT_TRUE(server().listening());
  }
  void TearDown() override {
    if (vekt::clock_is_driven()) vekt::clock_drive_stop();
    m_server.reset();
    app_test::AppFixture::TearDown();
  }

  void setOption(vekt::string_t vekt::tethra::options_t::*member, const QString& text) {
    vekt::string_assign(&(vekt::tethra::app_options()->*member), vekt::strview_make(text.toUtf8().constData()));
  }
  static QString text(QWidget* dialog, const char* name) {
    QLabel* label = dialog->findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->text() : QStringLiteral("<no label %1>").arg(name);
  }
  static QPushButton* button(QWidget* dialog, const char* name) {
    return dialog->findChild<QPushButton*>(QString::fromLatin1(name));
  }
  // Waits on the network, never on time logic: at most 5 s of real time.
  template <typename Done>
  static bool waitFor(Done done) {
    return QTest::qWaitFor(done, 5000);
  }
  // The pixmap a label shows is the icon set's entry.
  bool showsIcon(QWidget* dialog, int entry) {
    QLabel* label = dialog->findChild<QLabel*>(QStringLiteral("labelStatusIcon"));
    const QPixmap* wanted = app->iconSet().entries[entry].pixmap;
    return label && wanted && label->pixmap(Qt::ReturnByValue).cacheKey() == wanted->cacheKey();
  }

  TestHttpServer& server() { return *m_server; }

 private:
  std::unique_ptr<TestHttpServer> m_server;
};

}  // namespace ui_test
