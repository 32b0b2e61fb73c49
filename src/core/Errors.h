#pragma once
#include <stdexcept>
#include <string>

// The one error type the program raises itself; its text is UTF-8 and is what the
// default error report shows.
class LumoraError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A wait that ended because the user asked to stop: not a failure to report, the work
// that waited ends as stopped.
class TCancelledError : public LumoraError
{
public:
    using LumoraError::LumoraError;
};
