// The message box: caption and text on standard error, the observer told, IDOK back.
#include <string>

#include <gtest/gtest.h>

#include "viv_platform_hooks.h"
#include "winapi_subset.h"

namespace {

// Records what the message box observer was told, so that the test can compare it with the
// arguments of MessageBoxA and with the captured standard error. The observer is installed, used
// for two boxes and then removed before a third.
struct Seen {
  int calls;
  std::string text;
  std::string caption;
  unsigned type;
};
// A global, because the hook is a plain function with no context argument.
Seen Shown;

void Observe(const char* text, const char* caption, unsigned type) {
  ++Shown.calls;
  Shown.text = text;
  Shown.caption = caption;
  Shown.type = type;
}

TEST(MessageBoxTest, WritesToStandardErrorTellsTheObserverAndReturnsOk) {
  Shown = Seen{};
  PlatSetMessageBoxHook(Observe);
  testing::internal::CaptureStderr();
  int answer = MessageBoxA(nullptr, "line one\nline two", "Can't load file driver", MB_OK | MB_ICONEXCLAMATION);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer, IDOK);
  EXPECT_NE(err.find("Can't load file driver"), std::string::npos);
  EXPECT_NE(err.find("line one\nline two"), std::string::npos);
  EXPECT_EQ(Shown.calls, 1);
  EXPECT_EQ(Shown.text, "line one\nline two");
  EXPECT_EQ(Shown.caption, "Can't load file driver");
  // MB_OK is 0 and MB_ICONEXCLAMATION is 0x30, so the type arrives unchanged.
  EXPECT_EQ(Shown.type, 0x30u);

  // No caption shows Win32's default one; a removed observer hears nothing.
  testing::internal::CaptureStderr();
  EXPECT_EQ(MessageBoxA(nullptr, nullptr, nullptr, 0), IDOK);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(Shown.caption, "Error");
  // Null text reaches the observer as an empty string, which Observe needs to fill a std::string.
  EXPECT_EQ(Shown.text, "");
  PlatSetMessageBoxHook(nullptr);
  testing::internal::CaptureStderr();
  MessageBoxA(nullptr, "unheard", "x", 0);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(Shown.calls, 2);
}

}  // namespace
