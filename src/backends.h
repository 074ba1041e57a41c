#pragma once

// The one place that picks the system's implementations. The core declares
// its seams as plain functions and interfaces over them:
//   platform::user_data_protection   (platform/data_protection.h)
//   platform::application_data_folder (platform/app_data.h)
//   startup::SystemBackend           (platform/startup.h)
//   run_on_thread                    (context.h)
// and src/backends.cpp binds each to the Windows code in platform/win32/ or
// to the Linux stand-in in platform/linux/. No other file chooses between
// the two; the build links korvane_backends with korvane_core, so every
// program and test gets the same binding.
//
// The program icon is not chosen here: the Windows one is read from the
// program's resource (platform/win32/program_icon.cpp), the Linux one is
// compiled in with the static configuration.
