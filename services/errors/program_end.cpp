#include "services/errors/program_end.hpp"

#include <csignal>

namespace molvanex {

std::string SignalReason(int signal_number) {
    // The signals that end the program, by the names kill(1) and the
    // shells use.
    switch (signal_number) {
        case SIGTERM:
            return "terminated by SIGTERM";
        case SIGHUP:
            return "terminated by SIGHUP";
        case SIGQUIT:
            return "terminated by SIGQUIT";
        case SIGINT:
            return "terminated by SIGINT";
        default:
            return "terminated by signal " + std::to_string(signal_number);
    }
}

}  // namespace molvanex
