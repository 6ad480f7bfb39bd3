#pragma once
// The local school services for a benchmark, and the client set up to use
// them (benchclient.h).
#include "benchclient.h"
#include "devschool.h"

#include <cstdio>

namespace benchschool {

// Starts the services; says so on stderr when they do not start.
inline bool start(DevSchool &school)
{
    if (school.start())
        return true;
    std::fprintf(stderr, "cannot start the local school services\n");
    return false;
}

} // namespace benchschool
