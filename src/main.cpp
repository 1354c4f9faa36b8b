// The desktop executable: the run modes, then the application window.

#include "app/entry.h"
#include "desktop/desktop_app.h"

int main(int argc, char** argv) {
  return kestrova::kestrova_main(argc, argv, [argc, argv] { return kestrova::platform::run_desktop_app(argc, argv); });
}
