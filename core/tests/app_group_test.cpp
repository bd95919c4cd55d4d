/*
 * Checks how a program's identity and path are reduced to the group it is shown under, and which
 * bundle or path stands for its icon.
 */
#include "core/icons/paths.h"
#include "core/query/app_group.h"

#include <gtest/gtest.h>

namespace sorvanel_core {
namespace {

TEST(AppGroup, GroupsBundlesVersionedFoldersAndIdentities) {
  struct Case {
    const char* team;
    const char* signing;
    const char* path;
    const char* group;
  };
  // An outer bundle wins over a nested one, and names such as 20.1.0 or 2to3 become *, so updates
  // stay in one group, while v1 is kept. Team and signing name count only when there is no path,
  // and "/" is the last resort.
  const Case cases[] = {
      {"T", "S", "/Applications/Mail.app/Contents/MacOS/Mail", "/Applications/Mail.app"},
      {"", "", "/Applications/Foo.app/Contents/Bar.app/Contents/MacOS/Bar", "/Applications/Foo.app"},
      {"", "", "/usr/local/Cellar/node/20.1.0/bin/node", "/usr/local/Cellar/node/*/bin/node"},
      {"", "", "/opt/tools/2to3", "/opt/tools/*"},
      {"", "", "a//b/", "a//b/"},
      {"", "", "/opt/v1/\xd9\xa1x", "/opt/v1/\xd9\xa1x"},  // a non-ASCII digit stays
      {"", "", "/Applications/Tool.app", "/Applications/Tool.app"},
      {"ABC", "tool", "", "ABC/tool"},
      {"", "", "", "/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(query::AppGroup::of(c.team, c.signing, c.path).text, c.group) << c.path;
  }
}

TEST(IconPaths, BundleAndKey) {
  EXPECT_EQ(icons::bundle_path("/Applications/Example.app/Contents/MacOS/Example"),
            "/Applications/Example.app");
  // A bundle path needs something below the bundle, so the bare .app folder gives none.
  EXPECT_FALSE(icons::bundle_path("/Applications/Example.app"));
  EXPECT_FALSE(icons::bundle_path("/usr/local/bin/tool"));
  EXPECT_EQ(icons::icon_key("/usr/local/bin/tool"), "/usr/local/bin/tool");
  // Of nested bundles the outermost gives the key; a path outside any bundle is its own key.
  EXPECT_EQ(icons::icon_key("/A.app/B.app/x"), "/A.app");
}

}  // namespace
}  // namespace sorvanel_core
