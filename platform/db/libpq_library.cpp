#include "platform/db/libpq_library_internal.h"

#include <dlfcn.h>

namespace platform::db::detail {

namespace {

// The SONAME alone, never a path or a list of candidates: the loader finds it as it finds a
// linked library, through the system's search path (the caller's run path, whose entries are
// all absolute or relative to the binary, then the system's folders). Nothing is looked for in
// the working folder.
constexpr const char* kLibpq = "libpq.so.5";

struct Loaded {
    LibpqFunctions functions;
    std::string failure; // empty when loaded
};

Loaded load() {
    Loaded loaded;
    // Never closed: its functions stay in use until the process ends.
    void* handle = ::dlopen(kLibpq, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = ::dlerror();
        loaded.failure = std::string("the PostgreSQL client library cannot be loaded: ") +
                         (reason ? reason : kLibpq);
        return loaded;
    }
#define PLATFORM_DB_LIBPQ_RESOLVE(name)                                                            \
    loaded.functions.name = reinterpret_cast<decltype(&::name)>(::dlsym(handle, #name));           \
    if (!loaded.functions.name && loaded.failure.empty())                                          \
        loaded.failure = std::string(kLibpq) + " has no function " #name;
    PLATFORM_DB_LIBPQ_FUNCTIONS(PLATFORM_DB_LIBPQ_RESOLVE)
#undef PLATFORM_DB_LIBPQ_RESOLVE
    return loaded;
}

const Loaded& loaded() {
    static const Loaded library = load();
    return library;
}

} // namespace

std::string loadLibpq() {
    return loaded().failure;
}

const LibpqFunctions& pq() {
    return loaded().functions;
}

} // namespace platform::db::detail
