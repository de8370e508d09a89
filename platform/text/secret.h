// Secrets held in std::string (passwords, connection strings that carry one): wiped before
// their memory goes back to the allocator, so that no copy lingers in freed heap blocks.
#pragma once

#include <cstddef>
#include <string>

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

} // namespace platform
