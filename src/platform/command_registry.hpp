#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "lib/json.hpp"

namespace tessaline {

class AppServices;

using Bytes = std::vector<uint8_t>;

// The raw form of a request: the file's bytes and the request headers (names in lower case).
struct RawBody {
    Bytes bytes;
    std::map<std::string, std::string> headers;
};

// A JSON request body as it arrived, read by the command's task (the one strict reader of
// arguments), never by the thread that delivers it.
struct JsonBody {
    std::string text;
};

struct CommandRequest {
    std::string name;
    // Arguments already read (callers inside the process), the body's JSON text, or a raw body.
    std::variant<Json, RawBody, JsonBody> payload = Json::object();
    std::string webview_label;  // the calling web view (always "shell" once past the access check)
};

// What a command answers: JSON (null for commands without a result), raw bytes, or an error text.
struct CommandReply {
    enum class Kind { json, bytes, error };
    Kind kind = Kind::json;
    std::string json_text = "null";
    Bytes bytes;
    std::string error;

    static CommandReply of_json(const Json& v);
    static CommandReply of_bytes(Bytes b);
    static CommandReply of_error(std::string text);
};

using Resolver = std::function<void(CommandReply)>;

// A command's view of its request: arguments taken by key, with the argument errors of the
// bridge ("invalid args `{key}` for command `{name}`: {reason}"). A JSON body is parsed here
// once; text that is not JSON throws Error. A key given twice anywhere inside an argument
// makes that argument unreadable.
class CommandArgs {
public:
    explicit CommandArgs(const CommandRequest& request);
    CommandArgs(const CommandArgs&) = delete;
    CommandArgs& operator=(const CommandArgs&) = delete;

    // Reads the value of `key` with `read` (one of the json.hpp readers or a record reader).
    template <class F>
    auto get(const std::string& key, F&& read) const -> decltype(read(std::declval<const Json&>())) {
        const Json& v = lookup(key);
        try {
            return read(v);
        } catch (const JsonReadError& e) {
            throw_invalid(key, e.what());
        }
    }
    const RawBody& raw_body(const std::string& key) const;
    const std::string& name() const { return m_request.name; }

private:
    const Json& lookup(const std::string& key) const;
    [[noreturn]] void throw_invalid(const std::string& key, const std::string& reason) const;
    const CommandRequest& m_request;
    const Json* m_args = nullptr;  // null for a raw body
    Json m_parsed;
    std::map<std::string, std::string> m_repeated;  // argument -> first key given twice inside it
};

// A command body: its result (JSON or bytes), or an Error whose text is the answer.
using CommandResult = std::variant<Json, Bytes>;
using CommandBody = std::function<CommandResult(AppServices&, const CommandArgs&)>;

struct CommandEntry {
    std::string name;
    std::vector<std::string> keys;  // argument keys in the order the body takes them
    CommandBody body;
};

// The table of the core's commands. Each subsystem adds its own entries at start-up.
class CommandRegistry {
public:
    void add(std::string name, std::vector<std::string> keys, CommandBody body);
    const CommandEntry* find(const std::string& name) const;  // exact, case-sensitive
    std::vector<std::string> names() const;

private:
    std::map<std::string, CommandEntry> m_entries;
};

// Starts the named command as a task on the command pool and returns at once. False when the
// name is unknown; the bridge then answers "Command {name} not found".
bool dispatch_command(AppServices& app, CommandRequest request, Resolver resolve);
std::string command_not_found_text(const std::string& name);

// Runs one command to its answer on the calling thread (the task body; tests call it directly).
CommandReply run_command(AppServices& app, const CommandEntry& entry, const CommandRequest& request);

}  // namespace tessaline
