// Peers are the judges of many tests: without one a test fails, naming it, when
// VORN_REQUIRE_PEERS=1 (scripts/test sets it), and is skipped with the reason
// otherwise. For test bodies and SetUp (they return on a missing peer).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/support/testutil.h"

#define REQUIRE_PEER(present, what)                                                  \
    do {                                                                             \
        if (!(present)) {                                                            \
            if (::testutil::PeersRequired()) GTEST_FAIL() << "peer missing: " << (what); \
            GTEST_SKIP() << "peer missing: " << (what);                              \
        }                                                                            \
    } while (0)

// Every tool named must be on PATH.
#define REQUIRE_TOOLS(...)                                                             \
    do {                                                                               \
        const std::string peers_missing_ = ::testutil::MissingTools({__VA_ARGS__});   \
        REQUIRE_PEER(peers_missing_.empty(), peers_missing_);                          \
    } while (0)
