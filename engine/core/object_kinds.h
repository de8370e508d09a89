// The object kinds a template can hold, and which of them are available.
//
// Text, line and picture are always available. The other seven become available while a host
// holds a registration object for them (the stand-in for a report object component placed on the
// host's form): loading a template that uses an unavailable kind fails, and the designer offers
// only the available ones. Registrations are counted, so two holders of the same kind are fine.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace engine {

// The order is that of ObjectContent (template.h).
enum class ObjectKind {
    Text,
    Line,
    Picture,
    RichText,
    CheckBox,
    Shape,
    Barcode,
    Chart,
    RoundRect,
    CrossTab,
};

inline constexpr int kObjectKindCount = 10;

// Name used in the template format: "text", "line", "picture", "richtext", "checkbox", "shape",
// "barcode", "chart", "roundrect", "crosstab".
const char* objectKindName(ObjectKind kind) noexcept;
// English name for lists: "Text", "Line", "Picture", "Rich text", "Check box", ...
const char* objectKindTitle(ObjectKind kind) noexcept;
// The kind of a format name (exact match), or false when there is none.
bool objectKindFromName(const std::string& name, ObjectKind& kind) noexcept;
// Text, line and picture need no registration.
bool isBasicObjectKind(ObjectKind kind) noexcept;

// Process-wide, thread-safe.
class ObjectKindRegistry {
public:
    static ObjectKindRegistry& instance();

    bool isAvailable(ObjectKind kind) const;
    // Available kinds in ObjectKind order: the basic three first.
    std::vector<ObjectKind> availableKinds() const;

private:
    friend class ObjectKindRegistration;
    ObjectKindRegistry() = default;
    void add(ObjectKind kind);
    void remove(ObjectKind kind);
};

// Makes a kind available for as long as it lives. Registering a basic kind changes nothing.
class ObjectKindRegistration {
public:
    explicit ObjectKindRegistration(ObjectKind kind);
    ~ObjectKindRegistration();
    ObjectKindRegistration(const ObjectKindRegistration&) = delete;
    ObjectKindRegistration& operator=(const ObjectKindRegistration&) = delete;

private:
    ObjectKind kind_;
};

// Every object kind available for as long as it lives: for tools and tests that read any
// template.
class AllObjectKindsRegistration {
public:
    AllObjectKindsRegistration();
    ~AllObjectKindsRegistration();
    AllObjectKindsRegistration(const AllObjectKindsRegistration&) = delete;
    AllObjectKindsRegistration& operator=(const AllObjectKindsRegistration&) = delete;

private:
    std::vector<std::unique_ptr<ObjectKindRegistration>> registrations_;
};

} // namespace engine
