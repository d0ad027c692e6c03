#pragma once

#include <QtGlobal>

// Qt's HTTP client leaves Nagle's algorithm on for its connections and writes
// a request's headers and its body in two writes. The body then waits until
// the server acknowledges the headers, which a server delays by up to 40 ms:
// every POST with a body (an allocation, a small file's upload) costs that
// wait. Qt gives no access to its sockets, so this finds them: every TCP
// socket of the process connected to this peer port that still delays small
// writes sends them at once from now on. Any thread; the number of sockets
// changed. Sockets of other connections to the same port only send sooner.
int send_without_delay_to_port(quint16 peerPort);
