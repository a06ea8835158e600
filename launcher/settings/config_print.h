#pragma once
// settings.toml as text: the settings document printed by toml++'s TOML formatter, with the
// repairs that make every document read back as it was.

#include <optional>
#include <string>

#include <toml++/toml.h>

namespace config_print {

// The document as TOML text followed by a line break, or nothing when no faithful text was
// found.
std::optional<std::string> Print(const toml::table& root);

}  // namespace config_print
