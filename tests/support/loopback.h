// Loopback TCP for the tests: a connection to a port on 127.0.0.1, and a
// port that nothing listens on.
#ifndef DESKRELAY_TESTS_SUPPORT_LOOPBACK_H_
#define DESKRELAY_TESTS_SUPPORT_LOOPBACK_H_

namespace deskrelay::testing {

// A connected socket to 127.0.0.1:port (close-on-exec), or -1 when the
// connection is refused.
int connectTo(int port);

// A loopback TCP port that nothing listens on (9 when none could be had).
int closedLoopbackPort();

}  // namespace deskrelay::testing

#endif  // DESKRELAY_TESTS_SUPPORT_LOOPBACK_H_
