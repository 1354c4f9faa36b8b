#pragma once
// The headless host: the application's setup and command path with JSON lines in place
// of the web view. Input: {"id":…,"cmd":"name","args":{…}} per line. Output:
// {"id":…,"ok":value} or {"id":…,"error":value} per answer. End of input is an exit request.

#include <istream>
#include <ostream>

namespace kestrova::host {

// Returns the process exit code.
int run_ipc_shell(std::istream& in, std::ostream& out);

}  // namespace kestrova::host
