// A raised error number on its way to the run's handler.
//
// No service reports failure through a result: a failing service throws a
// TrappedError carrying the error number (1 to 255) and the name of the call
// that failed. The number is what the user sees; the call name exists only for
// diagnostics (it is never shown on the run's screens).
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace molvanex {

using ErrorNumber = std::uint16_t;

class TrappedError : public std::exception {
public:
    TrappedError(ErrorNumber number, std::string call);

    ErrorNumber number() const { return number_; }
    const std::string& call() const { return call_; }
    const char* what() const noexcept override { return what_.c_str(); }

private:
    ErrorNumber number_;
    std::string call_;
    std::string what_;
};

// Raises `number` exactly as a failing service would. 1 to 255 are raised
// unchanged; 0 or anything above 255 raises 5 ("Illegal function call").
[[noreturn]] void RaiseError(unsigned number, std::string call = "RaiseError");

}  // namespace molvanex
