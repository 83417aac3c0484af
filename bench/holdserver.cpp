// A server of known capacity on loopback, for measuring the search for
// the highest rate: N threads each take a connection, hold it S ms and
// answer, so that it serves at most N / S requests a millisecond; beyond
// that the connections wait in the listen queue and the answers come ever
// later. It ends by itself after its lifetime. The answer is a whole HTTP
// response that closes the connection, so that an HTTP load generator
// (wrk, curl) can be measured against the same capacity as its own client.
//   holdserver serve N MS SECONDS   prints its port on a line, then serves
//   holdserver ask PORT             one request; status 0 when answered
//   holdserver                      the same, to $HOLDSERVER_PORT (for a launcher
//                                   that passes no arguments)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr char kAnswer[] = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: close\r\n\r\nok\n";
constexpr char kAnswered[] = "HTTP/1.1 200 ";

void serveConnections(int listener, int holdMillis) {
  for (;;) {
    int connection = accept(listener, nullptr, nullptr);
    if (connection < 0) continue;
    // The request's bytes do not matter, but all of them must be read: a
    // socket closed with unread input is reset, and the reset can discard
    // the answer before the client reads it. On loopback a request of a
    // few lines arrives in one read.
    char request[4096];
    (void)read(connection, request, sizeof request);
    std::this_thread::sleep_for(std::chrono::milliseconds(holdMillis));
    (void)write(connection, kAnswer, sizeof kAnswer - 1);
    close(connection);
  }
}

int serve(int threads, int holdMillis, int seconds) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(listener, 4096) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    std::perror("holdserver");
    return 2;
  }
  std::printf("%d\n", ntohs(address.sin_port));
  std::fflush(stdout);
  for (int i = 0; i < threads; ++i) std::thread(serveConnections, listener, holdMillis).detach();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  return 0;
}

int ask(int port) {
  int connection = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connection < 0 || connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 1;
  constexpr char request[] = "GET / HTTP/1.0\r\n\r\n";
  if (write(connection, request, sizeof request - 1) != static_cast<ssize_t>(sizeof request - 1)) return 1;
  char answer[sizeof kAnswer];
  size_t got = 0;
  while (got < sizeof answer) {
    ssize_t n = read(connection, answer + got, sizeof answer - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(connection);
  return got >= sizeof kAnswered - 1 && std::memcmp(answer, kAnswered, sizeof kAnswered - 1) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "serve") == 0) {
    return serve(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
  }
  if (argc == 3 && std::strcmp(argv[1], "ask") == 0) return ask(std::atoi(argv[2]));
  const char* port = std::getenv("HOLDSERVER_PORT");
  if (argc == 1 && port != nullptr) return ask(std::atoi(port));
  std::fprintf(stderr, "usage: holdserver serve N MS SECONDS | holdserver ask PORT\n");
  return 2;
}
