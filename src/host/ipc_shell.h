#pragma once
// The headless host: the application's setup and command path with JSON lines in place
// of the web view. Input: {"id":…,"cmd":"name","args":{…}} per line. Output:
// {"id":…,"ok":value} or {"id":…,"error":value} per answer, each call answered exactly once
// on a line of its own. End of input is an exit request.

#include <cstddef>
#include <istream>
#include <ostream>

namespace kestrova::host {

// Longest request line: room for a 64 MiB photo as tagged base64 (about 85.4 MiB) and its
// call around it. A longer line is answered with an error and skipped; serving goes on.
inline constexpr std::size_t kMaxRequestLineBytes = 96u << 20;

// Returns the process exit code.
int run_ipc_shell(std::istream& in, std::ostream& out);

}  // namespace kestrova::host
