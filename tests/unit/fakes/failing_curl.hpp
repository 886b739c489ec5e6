#pragma once

namespace tessaline::testing {

// The next `count` HTTP clients cannot be made: libcurl answers no handle, as it does when it
// runs out of memory, and the client's constructor throws its own error. Every other handle is
// libcurl's own.
void fail_next_curl_handles(int count);

}  // namespace tessaline::testing
