#pragma once
#include <string>
#include <string_view>

#include "update/updater.hpp"

namespace tessaline {

// `text` as a sentence of its own: the first letter upper case and a full stop at the end.
std::string as_sentence(std::string_view text);

// The message for a failed check.
std::string update_error_message(const UpdateError& error);
// The message for a failed installation of `release`: a failed download names the host that
// was asked, and nothing in it speaks of a check.
std::string install_error_message(const UpdateError& error, const Release& release);
// The message when `version` was put in place and the new program would not start.
std::string not_started_message(const std::string& version, std::string_view error);

}  // namespace tessaline
