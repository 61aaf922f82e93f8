#include "services/errors/program_end.hpp"

namespace molvanex {

std::string SignalReason(int signal_number) {
    // The signals that end the program, by the names kill(1) and the shells
    // use, and the numbers POSIX fixes for them (kill -l); the Windows
    // backend ends a closing console window as 15.
    switch (signal_number) {
        case 1:
            return "terminated by SIGHUP";
        case 2:
            return "terminated by SIGINT";
        case 3:
            return "terminated by SIGQUIT";
        case 15:
            return "terminated by SIGTERM";
        default:
            return "terminated by signal " + std::to_string(signal_number);
    }
}

}  // namespace molvanex
