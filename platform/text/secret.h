// Secrets held in std::string (passwords, connection strings that carry one): wiped before
// their memory goes back to the allocator, so that no copy lingers in freed heap blocks; and a
// process that has read one writes no core file.
#pragma once

#include <cstddef>
#include <string>
#include <sys/prctl.h>

namespace platform {

// Overwrites `size` bytes with zeros through a volatile pointer, so that the compiler cannot
// drop the writes as dead stores.
inline void wipeBytes(char* data, std::size_t size) {
    volatile char* bytes = data;
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = 0;
}

// Overwrites every byte the string owns, its whole capacity, and empties it.
inline void wipeSecret(std::string& secret) {
    secret.resize(secret.capacity());
    wipeBytes(secret.data(), secret.size());
    secret.clear();
}

// Marks the process as not dumpable, once a password has been read into it: no core file is
// written when it crashes, and other processes of the same user cannot attach to it or read its
// memory. Stays so for the rest of the process; a child started by exec is dumpable again.
inline void keepSecretsOutOfCoreDumps() {
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

} // namespace platform
