#include "fire/appearance.h"

#include <gtest/gtest.h>

#include <thread>

namespace sorvanel_fire::appearance {
namespace {

TEST(Appearance, ForcedLookAndSystemLook) {
  int changes = 0;
  const auto connection = QObject::connect(&Notifier::instance(), &Notifier::changed, [&] { ++changes; });
  force(1);
  EXPECT_EQ(effective(), Look::Dark);
  force(7);
  EXPECT_EQ(effective(), Look::Dark);
  force(0);
  EXPECT_EQ(effective(), Look::Light);
  EXPECT_EQ(changes, 2);  // dark to dark changed nothing
  // Off the main thread nothing changes.
  std::thread([] { force(1); }).join();
  EXPECT_EQ(effective(), Look::Light);
  // Following the system: without an application the system look is light.
  force(2);
  EXPECT_EQ(effective(), Look::Light);
  QObject::disconnect(connection);
}

}  // namespace
}  // namespace sorvanel_fire::appearance
