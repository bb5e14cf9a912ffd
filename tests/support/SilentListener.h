#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace tallowmere::test {

// A TCP listener on 127.0.0.1 that accepts every connection and never sends
// a byte: a server that has stopped answering. It counts the connections
// it accepted and those the client gave up on (closed).
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    int port() const { return port_; }
    int accepted() const { return accepted_.load(); }
    int givenUp() const { return givenUp_.load(); }

    // A loopback port that nothing listens on: connecting is refused.
    static int closedPort();
    // A PostgreSQL connection string for the port.
    static std::string connectionString(int port);

private:
    void run();

    int port_ = 0;  // set while the listening socket is made
    int listener_ = -1;
    int stop_ = -1;
    std::atomic<int> accepted_{0};
    std::atomic<int> givenUp_{0};
    std::thread thread_;
};

}  // namespace tallowmere::test
