#pragma once
// The program's entry: offers the command line to the OCR worker mode, then to the log
// window mode, and otherwise runs the application.

#include <functional>

namespace kestrova {

// `run_app` builds and runs the application and gives its exit code.
int kestrova_main(int argc, char** argv, const std::function<int()>& run_app);

}  // namespace kestrova
