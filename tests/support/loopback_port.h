// Ports on 127.0.0.1 for the servers that tests start.
#pragma once

namespace testsupport {

// A TCP port on 127.0.0.1 that nothing listens on now (the system's choice). Throws when there
// is none.
int freeLoopbackPort();

// True when something accepts TCP connections on 127.0.0.1 at `port`.
bool acceptsOnLoopback(int port);

} // namespace testsupport
