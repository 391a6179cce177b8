// Loopback TCP for the tests: a connection to a port on 127.0.0.1, a port
// for a server to bind, and a port that refuses every connection.
#ifndef DESKRELAY_TESTS_SUPPORT_LOOPBACK_H_
#define DESKRELAY_TESTS_SUPPORT_LOOPBACK_H_

namespace deskrelay::testing {

// A connected socket to 127.0.0.1:port (close-on-exec), or -1 when the
// connection is refused.
int connectTo(int port);

// A loopback TCP port that nothing holds at this moment, for a server the
// test starts to bind (9 when none could be had). Another process may take
// it meanwhile: never use it as a port that refuses.
int freeLoopbackPort();

// A loopback TCP port that refuses every connection for the rest of the
// process: bound, never listened on, and kept, so that no other test's
// server can be handed it while a test counts on the refusal (9 when none
// could be had).
int closedLoopbackPort();

}  // namespace deskrelay::testing

#endif  // DESKRELAY_TESTS_SUPPORT_LOOPBACK_H_
