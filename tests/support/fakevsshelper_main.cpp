// The shadow-copy helper's stand-in as a program of its own, for tests that
// need it in another process or under another uid:
//   mivra-fake-vss-helper PORT
// answers on 127.0.0.1:PORT with a copy "copy" and SUCCESS, prints "READY"
// once bound and one line "WORK <body>" per work request, and ends when its
// standard input closes.
#include "support/fakevsshelper.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    TestSupport::FakeVssHelper helper(std::atoi(argv[1]));
    if (!helper.start())
        return 1;
    std::printf("READY\n");
    std::fflush(stdout);
    std::atomic<bool> closed{false};
    std::thread input([&closed] {
        std::string line;
        while (std::getline(std::cin, line)) {
        }
        closed = true;
    });
    int reported = 0;
    while (!closed) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const auto works = helper.works();
        for (; reported < works.size(); ++reported)
            std::printf("WORK %s\n", works.at(reported).body.constData());
        std::fflush(stdout);
    }
    input.join();
    return 0;
}
