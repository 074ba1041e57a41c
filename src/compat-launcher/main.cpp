/*
 * Runs `launch` with the real system calls and exits with its status.
 */
#include <windows.h>

#include "windows_system.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  return korvane::compat_launcher::launch(korvane::compat_launcher::windows_system());
}
