/*
 * Keeps the fixed table of kind names and titles, and a process-wide count of registrations per
 * kind that decides which kinds are available besides the basic three. A registration object adds
 * one to its kind's count when built and takes it away when destroyed. The registry object itself
 * has no state: the counts and the mutex that guards them live at file scope.
 */
#include "engine/core/object_kinds.h"

#include <array>
#include <mutex>

namespace engine {

namespace {

struct KindInfo {
    const char* name;
    const char* title;
};

// Indexed by the enum value, so the entries must stand in ObjectKind order. A forgotten last entry
// would still compile and leave null pointers.
constexpr std::array<KindInfo, kObjectKindCount> kKinds{{
    {"text", "Text"},
    {"line", "Line"},
    {"picture", "Picture"},
    {"richtext", "Rich text"},
    {"checkbox", "Check box"},
    {"shape", "Shape"},
    {"barcode", "Barcode"},
    {"chart", "Chart"},
    {"roundrect", "Rounded rectangle"},
    {"crosstab", "Cross-tab"},
}};

std::mutex registryMutex;
std::array<int, kObjectKindCount> registrationCounts{};

} // namespace

const char* objectKindName(ObjectKind kind) noexcept {
    return kKinds[static_cast<std::size_t>(kind)].name;
}

const char* objectKindTitle(ObjectKind kind) noexcept {
    return kKinds[static_cast<std::size_t>(kind)].title;
}

// On false, `kind` keeps the value the caller gave it.
bool objectKindFromName(const std::string& name, ObjectKind& kind) noexcept {
    for (std::size_t i = 0; i < kKinds.size(); ++i) {
        if (name == kKinds[i].name) {
            kind = static_cast<ObjectKind>(i);
            return true;
        }
    }
    return false;
}

bool isBasicObjectKind(ObjectKind kind) noexcept {
    return kind == ObjectKind::Text || kind == ObjectKind::Line || kind == ObjectKind::Picture;
}

ObjectKindRegistry& ObjectKindRegistry::instance() {
    static ObjectKindRegistry registry;
    return registry;
}

bool ObjectKindRegistry::isAvailable(ObjectKind kind) const {
    if (isBasicObjectKind(kind))
        return true;
    std::lock_guard lock(registryMutex);
    // Two holders make the count 2, so the kind stays available until both are gone.
    return registrationCounts[static_cast<std::size_t>(kind)] > 0;
}

std::vector<ObjectKind> ObjectKindRegistry::availableKinds() const {
    std::vector<ObjectKind> kinds;
    for (int i = 0; i < kObjectKindCount; ++i) {
        // isAvailable takes the mutex itself, and std::mutex is not recursive: holding it around
        // this loop would deadlock.
        if (isAvailable(static_cast<ObjectKind>(i)))
            kinds.push_back(static_cast<ObjectKind>(i));
    }
    return kinds;
}

void ObjectKindRegistry::add(ObjectKind kind) {
    std::lock_guard lock(registryMutex);
    ++registrationCounts[static_cast<std::size_t>(kind)];
}

void ObjectKindRegistry::remove(ObjectKind kind) {
    std::lock_guard lock(registryMutex);
    --registrationCounts[static_cast<std::size_t>(kind)];
}

ObjectKindRegistration::ObjectKindRegistration(ObjectKind kind) : kind_(kind) {
    ObjectKindRegistry::instance().add(kind);
}

ObjectKindRegistration::~ObjectKindRegistration() {
    ObjectKindRegistry::instance().remove(kind_);
}

// Held by pointer because a registration can be neither copied nor moved, which a growing vector
// of plain objects would need.
AllObjectKindsRegistration::AllObjectKindsRegistration() {
    for (int kind = 0; kind < kObjectKindCount; ++kind)
        registrations_.push_back(
            std::make_unique<ObjectKindRegistration>(static_cast<ObjectKind>(kind)));
}

AllObjectKindsRegistration::~AllObjectKindsRegistration() = default;

} // namespace engine
