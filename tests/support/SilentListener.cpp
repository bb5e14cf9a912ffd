#include "support/SilentListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace tallowmere::test {
namespace {

// A socket bound to a free loopback port, and that port.
int boundSocket(int& port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("no socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        throw std::runtime_error("cannot bind a loopback port");
    }
    port = ntohs(address.sin_port);
    return fd;
}

}  // namespace

SilentListener::SilentListener() : listener_(boundSocket(port_)), stop_(eventfd(0, EFD_CLOEXEC)) {
    if (listen(listener_, 64) != 0) throw std::runtime_error("cannot listen");
    thread_ = std::thread([this] { run(); });
}

SilentListener::~SilentListener() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(stop_, &one, sizeof one);
    thread_.join();
    close(listener_);
    close(stop_);
}

void SilentListener::run() {
    std::vector<int> clients;
    for (;;) {
        std::vector<pollfd> descriptors{{stop_, POLLIN, 0}, {listener_, POLLIN, 0}};
        for (const int client : clients) descriptors.push_back({client, POLLIN, 0});
        if (poll(descriptors.data(), descriptors.size(), -1) < 0) continue;
        if (descriptors[0].revents) break;
        if (descriptors[1].revents & POLLIN) {
            const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                clients.push_back(client);
                ++accepted_;
            }
        }
        for (std::size_t index = 2; index < descriptors.size(); ++index) {
            if (!descriptors[index].revents) continue;
            char buffer[512];
            // What the client sends is read and dropped; nothing comes back.
            if (read(descriptors[index].fd, buffer, sizeof buffer) > 0) continue;
            close(descriptors[index].fd);
            std::erase(clients, descriptors[index].fd);
            ++givenUp_;
        }
    }
    for (const int client : clients) close(client);
}

int SilentListener::closedPort() {
    int port = 0;
    close(boundSocket(port));
    return port;
}

std::string SilentListener::connectionString(int port) {
    return "postgresql://tallowmere@127.0.0.1:" + std::to_string(port) + "/cloud";
}

}  // namespace tallowmere::test
