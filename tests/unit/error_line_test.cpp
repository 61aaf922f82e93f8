// The end's line on standard error: written whole where there is room, and
// never waited for beyond its patience where there is none (a pipe nobody
// reads, as a stalled terminal is).
#include "platform/posix/error_line.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include "platform/unique_fd.hpp"

namespace molvanex {
namespace {

// Standard error is the write end of a fresh pipe while the object lives.
class ErrorsIntoAPipe {
public:
    ErrorsIntoAPipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        read_ = UniqueFd(fds[0]);
        UniqueFd write_end(fds[1]);
        saved_ = UniqueFd(::dup(STDERR_FILENO));
        ::dup2(write_end.get(), STDERR_FILENO);
    }
    ~ErrorsIntoAPipe() { ::dup2(saved_.get(), STDERR_FILENO); }

    // Fills the pipe until it takes no more.
    void Fill() {
        const int flags = ::fcntl(STDERR_FILENO, F_GETFL);
        ::fcntl(STDERR_FILENO, F_SETFL, flags | O_NONBLOCK);
        const std::string block(4096, 'f');
        while (::write(STDERR_FILENO, block.data(), block.size()) > 0) {
        }
        ::fcntl(STDERR_FILENO, F_SETFL, flags);
    }
    // What waits in the pipe.
    std::string Drain() {
        ::fcntl(read_.get(), F_SETFL, O_NONBLOCK);
        std::string got;
        char buffer[4096];
        for (ssize_t n; (n = ::read(read_.get(), buffer, sizeof buffer)) > 0;)
            got.append(buffer, static_cast<std::size_t>(n));
        return got;
    }

private:
    UniqueFd read_;
    UniqueFd saved_;
};

TEST(ErrorLine, IsWrittenWholeWhereThereIsRoom) {
    ErrorsIntoAPipe errors;
    WriteErrorLine("molvanex: ZIRVO.BIN: cannot create: Permission denied\n");
    EXPECT_EQ(errors.Drain(), "molvanex: ZIRVO.BIN: cannot create: Permission denied\n");
}

// A full pipe never takes the line: the call returns (the test would hang
// otherwise) and nothing of the line is in the pipe.
TEST(ErrorLine, IsDroppedWhereNothingIsTakenAndNeverHoldsTheEndUp) {
    ErrorsIntoAPipe errors;
    errors.Fill();
    WriteErrorLine("molvanex: terminated by SIGTERM\n", std::chrono::milliseconds(20));
    EXPECT_EQ(errors.Drain().find("molvanex"), std::string::npos);
}

}  // namespace
}  // namespace molvanex
