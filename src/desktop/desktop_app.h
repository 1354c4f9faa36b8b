#pragma once
// The normal application: context, single instance, setup, the window and its event loop.

namespace kestrova::platform {

// Builds and runs the application until it exits; gives the exit code. A second start
// while one runs ends here with 0 before any setup.
int run_desktop_app(int argc, char** argv);

}  // namespace kestrova::platform
