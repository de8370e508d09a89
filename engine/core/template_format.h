// Reading and writing templates in the engine's own format: UTF-8 JSON that opens with
// {"format": "tavora-report", "version": 1 or 2, ...} (engine/README.md describes it). These bytes
// are the ".frf" files and what the database keeps for a template.
//
// Writing is deterministic: fixed key order, two-space indentation, numbers in their shortest
// exact form, a final newline. Reading validates everything and throws TemplateFormatError (or
// Error of kind UnavailableKind for a kind whose component is not registered); it never crashes
// on any input.
#pragma once

#include "engine/core/template.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace engine {

inline constexpr const char* kTemplateFormatName = "tavora-report";
// Templates without bands are written as version 1, so that older readers keep reading them;
// a template with any band is version 2 (pages carry "bands"). The reader takes both.
inline constexpr int kTemplateFormatVersion = 2;
inline constexpr int kTemplateFormatVersionWithoutBands = 1;

// Limits the reader enforces (also against hostile input).
inline constexpr std::size_t kMaxTemplateBytes = 256u * 1024 * 1024;
inline constexpr std::size_t kMaxPages = 10000;
inline constexpr std::size_t kMaxObjectsPerPage = 100000; // also per band
inline constexpr std::size_t kMaxBandsPerPage = 1000;
inline constexpr double kMaxLength = 10000; // mm, for paper, positions and sizes

// The bytes of the empty template (no page, empty name): writeTemplate(Template{}).
std::string_view emptyTemplateBytes() noexcept;

std::string writeTemplate(const Template& report); // throws TemplateFormatError on invalid UTF-8
Template readTemplate(std::string_view bytes);

// Whole-file helpers; throw Error of kind Io when the file cannot be read or written.
// Writing creates the file or empties an existing one.
void writeTemplateFile(const Template& report, const std::filesystem::path& path);
Template readTemplateFile(const std::filesystem::path& path);

} // namespace engine
