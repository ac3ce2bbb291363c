// The Qt layer's tests run inside one QGuiApplication on the offscreen platform.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQuickWindow>

#include "tests/support/TestHome.h"

int main(int argc, char** argv) {
  ob::testing::TestHome home;  // before Qt reads HOME or the XDG folders
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Images are drawn by the software renderer, the same on every machine.
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  QGuiApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
