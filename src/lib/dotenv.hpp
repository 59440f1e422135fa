#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tavrino {

// The variables the program takes from a ".env" file; every other line is skipped, so a file
// cannot redirect connections or change the program's environment beyond these.
bool dotenv_variable_is_read(const std::string& name);

// Finds ".env" in `start` or the nearest of its parents.
std::optional<std::filesystem::path> find_dotenv(const std::filesystem::path& start);

// Loads the nearest ".env" above `start` into the environment without replacing variables that
// are already set. A line that cannot be parsed ends the loading; earlier lines stay loaded.
// Every failure is ignored. Returns the number of variables set.
int load_dotenv(const std::filesystem::path& start);

}  // namespace tavrino
