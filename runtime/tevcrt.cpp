// Unit tevcrt: the module's entry point. It runs no start-up code of a C runtime: it
// only counts process attachments around the call of DllMain.
#include "runtime/tevcrt.h"

int32_t ProcessAttachCount = 0;
HMODULE ModuleInstance = nullptr;

// Counts a process attach or detach; a detach that no attach preceded is refused.
static BOOL TrackProcessAttach(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    ++ProcessAttachCount;
    if (instance != nullptr) ModuleInstance = instance;
    return TRUE;
  }
  if (reason == DLL_PROCESS_DETACH) {
    if (ProcessAttachCount <= 0) return FALSE;
    --ProcessAttachCount;
    return TRUE;
  }
  return TRUE;
}

// The counter is raised before DllMain sees a process attach and lowered after it has
// seen the process detach; a detach that no attach preceded is refused.
extern "C" BOOL WINAPI VivEntry(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_DETACH && ProcessAttachCount == 0) return FALSE;
  if (reason == DLL_PROCESS_ATTACH || reason == DLL_THREAD_ATTACH) {
    if (!TrackProcessAttach(instance, reason, reserved)) return FALSE;
  }
  BOOL result = DllMain(instance, reason, reserved);
  if (reason == DLL_PROCESS_ATTACH && !result) {
    TrackProcessAttach(instance, DLL_PROCESS_DETACH, reserved);
    return FALSE;
  }
  if (reason == DLL_PROCESS_DETACH || reason == DLL_THREAD_DETACH) {
    if (!TrackProcessAttach(instance, reason, reserved)) result = FALSE;
  }
  return result;
}
