#pragma once

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <optional>
#include <string>
#include <typeindex>

// Turns free "--name value" pairs into one JSON object of parameters, typing each value by
// its text: "true"/"false" become booleans, numbers (made of "-", ".", the digits and a
// lower-case "e") become integers when whole and doubles otherwise, anything else stays text. An option declared in `types` is read as
// corvane::pipeline::readDeclaredValue() reads it: typeid(std::string) keeps its value as text, a
// number type takes only a number, and either throws for a value of the wrong kind or none.
// A "--name" followed by another option or by nothing is true. Arguments that are neither
// options nor their values are skipped. Returns null when no option was found.
nlohmann::json parse_common_flags(int argc, char **argv, std::map<std::string, std::optional<std::type_index>> types = {});
