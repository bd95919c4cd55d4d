// The entry of the test programs that open windows: each run gets a private
// X server, a private home folder and a Qt application on the xcb platform.
// Listing the tests needs none of them.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QGuiApplication>
#include <QTemporaryDir>
#include <cstring>

#include "fire/tests/xvfb.h"

namespace {

// Mesa unloads its software GL driver when the last GL display closes, and
// the leak checker then sees the driver's own allocations, held by its
// globals, as lost. Pinned in memory, the driver keeps them reachable.
void pin_software_gl_driver() {
#if defined(__SANITIZE_ADDRESS__)
  for (const char* path : {"/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", "/usr/lib/dri/swrast_dri.so"}) {
    if (::dlopen(path, RTLD_LAZY | RTLD_NODELETE) != nullptr) return;
  }
#endif
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--gtest_list_tests") == 0) return RUN_ALL_TESTS();
  }
  QTemporaryDir home;
  if (!home.isValid()) return 2;
  sorvanel_fire::testing::use_private_home(home.path().toStdString());
  sorvanel_fire::testing::Xvfb server;
  ::setenv("DISPLAY", server.display().c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  ::setenv("QSG_RHI_BACKEND", "opengl", 1);
  ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  ::unsetenv("WAYLAND_DISPLAY");
  pin_software_gl_driver();
  // The flame's render thread draws into textures the windows show.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  int result = 0;
  {
    QGuiApplication app(argc, argv);
    result = RUN_ALL_TESTS();
  }
  return result;
}
