#pragma once
#include <string>

#include "columns/catalogue.hpp"
#include "lib/json.hpp"

namespace tessaline {

class AppServices;

// The argument `action` of `column_action`, tagged by `type`.
struct ColumnAction {
    enum class Type { reload, home, back, devtools, set_user_agent };
    Type type = Type::reload;
    UserAgentMode kind = UserAgentMode::mobile;  // set_user_agent only
};
ColumnAction read_column_action(const Json& value);

// Carries out one header button of a column. Throws Error.
void column_action(AppServices& app, const std::string& id, const ColumnAction& action);

}  // namespace tessaline
