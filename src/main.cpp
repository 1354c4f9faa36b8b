// The desktop executable: the run modes, then the application window.

#include "core/entry.h"
#include "platform/desktop_app.h"

int main(int argc, char** argv) {
  return kestrova::kestrova_main(argc, argv, [argc, argv] { return kestrova::platform::run_desktop_app(argc, argv); });
}
