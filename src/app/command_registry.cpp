/*
 * Turns IPC command requests into replies. Handlers are registered by name in CommandRegistry.
 * dispatch_command looks up a request's name and, when it is found, runs the handler on the
 * command pool. run_command then turns the handler's result, or any exception it throws, into a
 * CommandReply. Handlers read their arguments through CommandArgs, which throws Error on a wrong
 * payload kind or a missing key, so argument faults come back as error replies. Queued tasks keep
 * the entry pointer that find returned, so that registry entry must outlive them.
 */
#include "app/command_registry.hpp"

#include <fmt/format.h>

#include "app/app.hpp"
#include "lib/guarded.hpp"
#include "lib/log.hpp"

namespace tessaline {

CommandReply CommandReply::of_json(const Json& v) {
    CommandReply r;
    r.kind = Kind::json;
    // The JSON is serialized once here, so the reply carries compact text rather than the Json
    // value.
    r.json_text = to_compact(v);
    return r;
}

CommandReply CommandReply::of_bytes(Bytes b) {
    CommandReply r;
    r.kind = Kind::bytes;
    r.bytes = std::move(b);
    return r;
}

CommandReply CommandReply::of_error(std::string text) {
    CommandReply r;
    r.kind = Kind::error;
    r.error = std::move(text);
    return r;
}

const Json& CommandArgs::lookup(const std::string& key) const {
    if (std::holds_alternative<RawBody>(m_request.payload))
        throw_invalid(key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                       m_request.name, key));
    const Json& args = std::get<Json>(m_request.payload);
    // A payload that is not a JSON object, such as an array or null, is reported as missing the
    // key, just like an object without it.
    if (args.is_object()) {
        auto it = args.find(key);
        if (it != args.end()) return *it;
    }
    throw_invalid(key, fmt::format("command {} missing required key {}", m_request.name, key));
}

const RawBody& CommandArgs::raw_body(const std::string& key) const {
    if (auto* raw = std::get_if<RawBody>(&m_request.payload)) return *raw;
    throw_invalid(key, fmt::format("command {} expected a raw request body", m_request.name));
}

void CommandArgs::throw_invalid(const std::string& key, const std::string& reason) const {
    throw Error(fmt::format("invalid args `{}` for command `{}`: {}", key, m_request.name, reason));
}

void CommandRegistry::add(std::string name, std::vector<std::string> keys, CommandBody body) {
    auto key = name;
    // `key` is copied before `name` is moved into the entry. Registering the same name again
    // replaces the earlier entry.
    m_entries[key] = CommandEntry{std::move(name), std::move(keys), std::move(body)};
}

const CommandEntry* CommandRegistry::find(const std::string& name) const {
    auto it = m_entries.find(name);
    return it == m_entries.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandRegistry::names() const {
    std::vector<std::string> out;
    for (auto& [name, _] : m_entries) out.push_back(name);
    return out;
}

std::string command_not_found_text(const std::string& name) { return fmt::format("Command {} not found", name); }

CommandReply run_command(App& app, const CommandEntry& entry, const CommandRequest& request) {
    try {
        CommandResult result = contain_failure([&] { return entry.body(app, CommandArgs(request)); });
        if (auto* bytes = std::get_if<Bytes>(&result)) return CommandReply::of_bytes(std::move(*bytes));
        return CommandReply::of_json(std::get<Json>(result));
    } catch (const Error& e) {
        return CommandReply::of_error(e.what());
    } catch (const std::exception& e) {
        // A broken invariant: the task still answers, so the page never reads it as a success
        // and never waits forever.
        log::error(log::lib, "command {} failed inside: {}", entry.name, e.what());
        return CommandReply::of_error(fmt::format("command {} failed: {}", entry.name, e.what()));
    } catch (...) {
        log::error(log::lib, "command {} failed inside", entry.name);
        return CommandReply::of_error(fmt::format("command {} failed", entry.name));
    }
}

bool dispatch_command(App& app, CommandRequest request, Resolver resolve) {
    const CommandEntry* entry = app.commands().find(request.name);
    if (!entry) return false;
    // Only a known name is queued. Returning false lets the caller answer unknown names itself,
    // for example with command_not_found_text. run_command catches every exception, so each queued
    // task reaches resolve with some reply.
    app.command_pool().post([&app, entry, request = std::move(request), resolve = std::move(resolve)] {
        resolve(run_command(app, *entry, request));
    });
    return true;
}

}  // namespace tessaline
