// The core's one error type: a message and, where there is one, the error it wraps.
// At the command bridge only the outermost message is shown.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

namespace tavrino {

class Error : public std::runtime_error {
public:
    explicit Error(std::string message) : std::runtime_error(std::move(message)) {}
    Error(std::string message, const Error& cause)
        : std::runtime_error(std::move(message)), cause_(std::make_shared<Error>(cause)) {}

    // The wrapped error, or null.
    const Error* cause() const noexcept { return cause_.get(); }

private:
    std::shared_ptr<Error> cause_;
};

}  // namespace tavrino
