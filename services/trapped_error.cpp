/*
 * Builds the exception that carries a raised error number, and throws it, clamping numbers outside
 * 1..255.
 */
#include "services/trapped_error.hpp"

#include "services/error_numbers.hpp"

namespace molvanex {

// what() reads, e.g., "error 5 in RaiseError".
TrappedError::TrappedError(ErrorNumber number, std::string call)
    : number_(number), call_(std::move(call)),
      what_("error " + std::to_string(number) + " in " + call_) {}

void RaiseError(unsigned number, std::string call) {
    if (number == 0 || number > 255) number = err::kIllegalFunctionCall;
    throw TrappedError(static_cast<ErrorNumber>(number), std::move(call));
}

}  // namespace molvanex
