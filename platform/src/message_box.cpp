// The message box of a platform without a display: the caption and the text go to
// standard error, an observer installed by a test sees them, and the box is "dismissed"
// at once.
#include <stdio.h>

#include <atomic>

#include "plat_internal.h"

#if VIV_FAULT_HOOKS
namespace {

std::atomic<PlatMessageBoxHook> MessageBoxHook{nullptr};

}  // namespace

PLAT_API void PlatSetMessageBoxHook(PlatMessageBoxHook hook) { MessageBoxHook.store(hook); }
#endif

PLAT_API int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  // Win32 shows "Error" for a box without a caption.
  const char* shownCaption = caption != nullptr ? caption : "Error";
  const char* shownText = text != nullptr ? text : "";
  fprintf(stderr, "%s\n%s\n", shownCaption, shownText);
  fflush(stderr);
#if VIV_FAULT_HOOKS
  PlatMessageBoxHook hook = MessageBoxHook.load();
  if (hook != nullptr) hook(shownText, shownCaption, type);
#endif
  return IDOK;
}
