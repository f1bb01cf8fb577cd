/*
 * Parses JSON while a parser callback records the keys of each object still open, so that a key
 * repeated within one object can be reported once parsing has finished. It also writes values as
 * compact JSON and rewrites every "/" as "\/". The callback shares a stack of key sets and the
 * first duplicate found with the enclosing call through captured references. The duplicate is
 * thrown only after Json::parse returns, so a syntax error anywhere wins over a repeated key.
 */
#include "core/foundation/StrictJson.h"

#include <optional>
#include <set>
#include <vector>

namespace morvanta {

nlohmann::json parseJsonRejectingDuplicateKeys(std::string_view text) {
    using Json = nlohmann::json;
    // One key set per object still open, innermost last, so {"a":{"x":1},"b":{"x":2}} is accepted:
    // each "x" lands in its own set.
    std::vector<std::set<std::string>> openObjects;
    std::optional<std::string> duplicate;
    Json::parser_callback_t watch = [&](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
            case Json::parse_event_t::object_start:
                openObjects.emplace_back();
                break;
            case Json::parse_event_t::object_end:
                if (!openObjects.empty()) openObjects.pop_back();
                break;
            case Json::parse_event_t::key:
                if (!openObjects.empty() && parsed.is_string() &&
                    !openObjects.back().insert(parsed.get<std::string>()).second && !duplicate) {
                    duplicate = parsed.get<std::string>();
                }
                break;
            default:
                break;
        }
        // Returning true keeps every parsed value in the result.
        return true;
    };
    Json document = Json::parse(text.begin(), text.end(), watch);
    if (duplicate) {
        throw DuplicateJsonKeyError(*duplicate);
    }
    return document;
}

std::string compactSortedJsonEscapingSlashes(const nlohmann::json& value) {
    // nlohmann::json keeps object keys sorted.
    return escapingJsonSlashes(
        value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict));
}

std::string escapingJsonSlashes(std::string_view json) {
    std::string out;
    out.reserve(json.size() + 16);
    // "a/b" gives "a", then "\/", and then the tail "b" with no slash left, so the result is
    // "a\/b".
    for (;;) {
        const auto slash = json.find('/');
        out.append(json.substr(0, slash));
        if (slash == std::string_view::npos) {
            return out;
        }
        out.append("\\/");
        json.remove_prefix(slash + 1);
    }
}

}  // namespace morvanta
