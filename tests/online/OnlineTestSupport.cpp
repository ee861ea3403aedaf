/*
 * Sets and clears the step at which core's atomic writes are made to fail.
 */
#include "OnlineTestSupport.h"

#include "core/Files.h"

namespace nyra::test {

FailAtomicWrites::FailAtomicWrites(const char* step) { core::detail::g_FailAtomicWriteAt = step; }
FailAtomicWrites::~FailAtomicWrites() { core::detail::g_FailAtomicWriteAt = nullptr; }

} // namespace nyra::test
