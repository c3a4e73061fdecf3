#pragma once
// The windows of a test program shown on a real X server: a virtual screen of the program's own,
// started before the program's application is made, on Qt's xcb platform (whatever platform the
// suite's environment names). What a window manager and a user see there (sizes, placement, cut
// texts, clicks a modal dialog blocks) is what the tests check.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include <cstdlib>
#include <memory>
#include <string>

#include "common/tests/support/VirtualScreen.h"

namespace window_test {

class ScreenEnvironment : public ::testing::Environment {
 public:
  explicit ScreenEnvironment(std::string size) : size_(std::move(size)) {}
  void SetUp() override {
    screen_ = std::make_unique<VirtualScreen>(size_);
    ASSERT_TRUE(screen_->Ready()) << "no virtual screen: /usr/bin/Xvfb did not start (tools/setup.sh installs xvfb)";
  }

 private:
  std::string size_;
  std::unique_ptr<VirtualScreen> screen_;  // ends with the program
};

// Registers the screen (size as Xvfb takes it, "1024x768x24") for every test of the program; call it
// from a namespace-scope initialiser of the test file.
inline bool TestsOnVirtualScreen(const std::string& size) {
  ::testing::AddGlobalTestEnvironment(new ScreenEnvironment(size));
  return true;
}

// The same, when the environment asks for it (ZELT_TEST_ON_SCREEN=1): a window test program that runs
// offscreen in the suite, run again on a screen for the cases a user must see there.
inline bool TestsOnVirtualScreenWhenAsked(const std::string& size) {
  const char* asked = std::getenv("ZELT_TEST_ON_SCREEN");
  return asked && std::string(asked) == "1" && TestsOnVirtualScreen(size);
}

// With ZELT_SCREENSHOT_DIR set, saves what the screen shows of `window` (and of the windows over it)
// as <dir>/<name>.png: pictures of the windows for the documentation.
inline void ScreenShot(const QRect& area, const std::string& name) {
  const char* dir = std::getenv("ZELT_SCREENSHOT_DIR");
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!dir || !*dir || !screen) return;
  screen->grabWindow(0, area.x(), area.y(), area.width(), area.height())
      .save(QString::fromStdString(std::string(dir) + "/" + name + ".png"));
}
inline void ScreenShot(const QWidget& window, const std::string& name) { ScreenShot(window.frameGeometry(), name); }

}  // namespace window_test
