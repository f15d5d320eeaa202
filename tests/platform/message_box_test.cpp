// The message box: caption and text on standard error, the observer told, IDOK back.
#include <string>

#include <gtest/gtest.h>

#include "viv_platform_hooks.h"
#include "winapi_subset.h"

namespace {

struct Seen {
  int calls;
  std::string text;
  std::string caption;
  unsigned type;
};
Seen g_seen;

void Observe(const char* text, const char* caption, unsigned type) {
  ++g_seen.calls;
  g_seen.text = text;
  g_seen.caption = caption;
  g_seen.type = type;
}

TEST(MessageBoxTest, WritesToStandardErrorTellsTheObserverAndReturnsOk) {
  g_seen = Seen{};
  PlatSetMessageBoxHook(Observe);
  testing::internal::CaptureStderr();
  int answer = MessageBoxA(nullptr, "line one\nline two", "Can't load file driver", MB_OK | MB_ICONEXCLAMATION);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer, IDOK);
  EXPECT_NE(err.find("Can't load file driver"), std::string::npos);
  EXPECT_NE(err.find("line one\nline two"), std::string::npos);
  EXPECT_EQ(g_seen.calls, 1);
  EXPECT_EQ(g_seen.text, "line one\nline two");
  EXPECT_EQ(g_seen.caption, "Can't load file driver");
  EXPECT_EQ(g_seen.type, 0x30u);

  // No caption shows Win32's default one; a removed observer hears nothing.
  testing::internal::CaptureStderr();
  EXPECT_EQ(MessageBoxA(nullptr, nullptr, nullptr, 0), IDOK);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_seen.caption, "Error");
  EXPECT_EQ(g_seen.text, "");
  PlatSetMessageBoxHook(nullptr);
  testing::internal::CaptureStderr();
  MessageBoxA(nullptr, "unheard", "x", 0);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_seen.calls, 2);
}

}  // namespace
